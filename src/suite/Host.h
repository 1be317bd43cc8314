#pragma once

#include "suite/RecordEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The suite's session components. Every call may throw suite::CallFailed.
namespace suite {

class HostUserSettings
{
public:
    virtual ~HostUserSettings() = default;
    virtual void LoadFile(const std::string &path) = 0;
    virtual void SelectUser(const std::string &userName) = 0;
    virtual std::string LoginName() = 0;
    virtual std::string UserName() = 0;
    virtual std::string UserId() = 0;
    // Level of the user for the match code; below 2 may not insert.
    virtual int32_t GetAccessRight(const std::string &userName, const std::string &matchCode, int16_t flag) = 0;
    // Shows the user selection titled `title`; returns the chosen recipient.
    virtual std::string SelectUsers(std::string &current, const std::string &title, const std::string &filter,
                                    int16_t multi, int16_t showAll, int16_t groupsToo) = 0;
    virtual bool SelectionCancelled() = 0;
};

class HostPatient
{
public:
    virtual ~HostPatient() = default;
    virtual std::string PatientNumber() = 0;
    virtual std::string CaseNumber(int32_t patientId) = 0;
};

class HostPatientRecord
{
public:
    virtual ~HostPatientRecord() = default;
    // Text of a master-data field of the current patient (name in any letter case).
    virtual std::string FieldText(const std::string &fieldName) = 0;
};

// The list operations return n, the number of entries written to the lists;
// callers read positions 0 to n, and position n never exists.
class HostGroupCatalog
{
public:
    virtual ~HostGroupCatalog() = default;
    virtual int16_t ListGroups(int32_t &patientId, std::vector<std::string> &groups, int16_t flag) = 0;
    virtual int16_t ListSubGroups(int32_t &patientId, const std::string &group, std::vector<std::string> &subGroups,
                                  int16_t flag) = 0;
    virtual int32_t ListTitles(int32_t &patientId, const std::string &group, const std::string &subGroup,
                               std::vector<std::string> &titles, std::vector<std::string> &matchCodes, bool all) = 0;
    virtual int32_t RefreshCatalog() = 0;
};

class HostWorkflow
{
public:
    virtual ~HostWorkflow() = default;
    virtual void Prepare() = 0;
    virtual int32_t CreateEvent(RecordEventValues &values) = 0;
};

class HostSession
{
public:
    virtual ~HostSession() = default;
    virtual void SetDataRoot(const std::string &path) = 0;
    virtual void SetProgramPath(const std::string &path) = 0;
    virtual void SetInteractiveSignIn(bool interactive) = 0;
    virtual void SetStartFlag(bool flag) = 0;
    virtual bool SignIn(const std::string &userName, const std::string &password) = 0;
    // The password of the last successful sign-in, "" when there is none to remember.
    virtual std::string Password() = 0;
    virtual int32_t SelectPatient(int32_t patientId, const std::string &a, const std::string &b) = 0;
    virtual void SignOut() = 0;
    virtual void Reset() = 0;
    virtual HostPatient &Patient() = 0;
    virtual HostPatientRecord &PatientRecord() = 0;
    virtual HostGroupCatalog &GroupCatalog() = 0;
    virtual HostUserSettings &UserSettings() = 0;
    virtual HostWorkflow &Workflow() = 0;
};

// Creates the two objects the program makes itself.
class HostFactory
{
public:
    virtual ~HostFactory() = default;
    virtual std::unique_ptr<HostSession> CreateSession() = 0;
    virtual std::unique_ptr<HostUserSettings> CreateUserSettings() = 0;
};

} // namespace suite
