/*
 * Plays the host side of the suite from values that a test sets in public members. FakeSession
 * owns the other fakes and hands out references to them, so a change made by the test is seen by
 * code that already holds one. Failure flags make chosen calls throw CallFailed, while call lists
 * record what was asked. A successful sign-in is the one place where the session writes into
 * another fake: it updates the login name in the user settings. The session and the user settings
 * keep separate call lists, so the order between the two can't be read from them.
 */
#pragma once

#include "suite/CallFailed.h"
#include "suite/Host.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A scripted, in-memory suite for cases that need a failure or a call record
// the file-backed suite cannot show. Prefer the file-backed suite elsewhere.
namespace fakes {

class FakeUserSettings : public suite::HostUserSettings
{
public:
    std::string loginName = "anna", userName = "Anna Arzt", userId = "AA";
    // Codes missing here get defaultRight, so a test lists only the exceptions.
    std::map<std::string, int32_t> rights; // match code -> level
    int32_t defaultRight = 3;
    bool failAccessRight = false;
    bool failUserName = false;
    bool failUserId = false;
    std::optional<std::string> selectAnswer = std::string("bernd"); // nullopt: cancelled
    bool failSelectionCancelled = false;
    bool cancelled = false;
    std::vector<std::string> calls;
    std::vector<std::string> selectTitles;

    void LoadFile(const std::string &p) override { calls.push_back("LoadFile " + p); }
    void SelectUser(const std::string &u) override { calls.push_back("SelectUser " + u); }
    std::string LoginName() override { return loginName; }
    std::string UserName() override
    {
        if (failUserName)
            throw suite::CallFailed("user");
        return userName;
    }
    std::string UserId() override
    {
        if (failUserId)
            throw suite::CallFailed("user");
        return userId;
    }
    int32_t GetAccessRight(const std::string &u, const std::string &m, int16_t) override
    {
        // Recorded before the failure check, so a refused call leaves a trace as well. The user
        // goes into the record but doesn't affect the level, which depends on the match code
        // alone.
        calls.push_back("GetAccessRight " + u + " " + m);
        if (failAccessRight)
            throw suite::CallFailed("rights");
        auto it = rights.find(m);
        return it == rights.end() ? defaultRight : it->second;
    }
    std::string SelectUsers(std::string &, const std::string &title, const std::string &, int16_t, int16_t,
                            int16_t) override
    {
        selectTitles.push_back(title);
        // Kept for the SelectionCancelled call that follows. The returned text can't tell a cancel
        // from an empty choice, since both give "".
        cancelled = !selectAnswer.has_value();
        return selectAnswer.value_or("");
    }
    bool SelectionCancelled() override
    {
        if (failSelectionCancelled)
            throw suite::CallFailed("selection");
        return cancelled;
    }
};

class FakePatient : public suite::HostPatient
{
public:
    std::string number = "P-1500";
    std::string caseNumber = "F-77";
    // Makes both numbers fail together.
    bool failing = false;
    std::string PatientNumber() override
    {
        if (failing)
            throw suite::CallFailed("patient");
        return number;
    }
    std::string CaseNumber(int32_t) override
    {
        if (failing)
            throw suite::CallFailed("patient");
        return caseNumber;
    }
};

class FakePatientRecord : public suite::HostPatientRecord
{
public:
    std::map<std::string, std::string> fields; // keys in upper case
    bool failing = false;
    std::vector<std::string> asked;
    std::string FieldText(const std::string &name) override
    {
        // Holds the name as the caller spelled it, before conversion to upper case, and also when
        // the call then fails.
        asked.push_back(name);
        if (failing)
            throw suite::CallFailed("record");
        std::string key = name;
        // Makes the lookup ignore case: "Name" and "NAME" both find the key "NAME", while a key
        // stored in lower case is never found. The unsigned char parameter matters because toupper
        // is undefined for negative values. An unknown field gives an empty text, not an error.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};

struct FakeTitle
{
    std::string title, match;
};

class FakeCatalog : public suite::HostGroupCatalog
{
public:
    std::vector<std::string> groups;
    std::map<std::string, std::vector<std::string>> subGroups;                   // group -> sub-headings
    std::map<std::pair<std::string, std::string>, std::vector<FakeTitle>> titles; // (group, sub) -> titles
    std::vector<std::string> extraMatchCodes; // appended to the match codes of every ListTitles (length mismatch cases)
    // Makes the two lists differ in length: with three titles, ListTitles fills three titles and
    // two match codes and still returns 3.
    bool dropLastMatchCode = false;
    bool failGroups = false, failSubGroups = false, failTitles = false;
    int refreshes = 0;
    std::vector<bool> allFlags;

    int16_t ListGroups(int32_t &, std::vector<std::string> &out, int16_t) override
    {
        if (failGroups)
            throw suite::CallFailed("catalog");
        // Replaces whatever the caller had in the list. When failGroups is set, the throw comes
        // first and the list stays as it was.
        out = groups;
        return static_cast<int16_t>(out.size());
    }
    int16_t ListSubGroups(int32_t &, const std::string &g, std::vector<std::string> &out, int16_t) override
    {
        if (failSubGroups)
            throw suite::CallFailed("catalog");
        auto it = subGroups.find(g);
        // An unknown group isn't an error; it gives an empty list and a count of 0.
        out = it == subGroups.end() ? std::vector<std::string>{} : it->second;
        return static_cast<int16_t>(out.size());
    }
    int32_t ListTitles(int32_t &, const std::string &g, const std::string &s, std::vector<std::string> &t,
                       std::vector<std::string> &m, bool all) override
    {
        // Only recorded; the flag doesn't filter the titles returned.
        allFlags.push_back(all);
        if (failTitles)
            throw suite::CallFailed("catalog");
        t.clear();
        m.clear();
        // Titles directly under a group need an entry whose sub-heading is the same text the
        // caller passes, since the pair must match exactly.
        auto it = titles.find({g, s});
        if (it != titles.end())
            for (auto &ft : it->second) {
                t.push_back(ft.title);
                m.push_back(ft.match);
            }
        if (dropLastMatchCode && !m.empty())
            m.pop_back();
        return static_cast<int32_t>(t.size());
    }
    // Returns the running count, so the first refresh gives 1 and the second 2.
    int32_t RefreshCatalog() override { return ++refreshes; }
};

class FakeWorkflow : public suite::HostWorkflow
{
public:
    int prepares = 0;
    std::vector<suite::RecordEventValues> events;
    bool failCreate = false;
    void Prepare() override { ++prepares; }
    int32_t CreateEvent(suite::RecordEventValues &v) override
    {
        if (failCreate)
            throw suite::CallFailed("workflow");
        // Stores a copy, so later changes to the caller's values don't alter the record. The
        // result is the event's number counted from 1; a failed create records nothing and uses up
        // no number.
        events.push_back(v);
        return static_cast<int32_t>(events.size());
    }
};

class FakeSession : public suite::HostSession
{
public:
    FakeUserSettings users;
    FakePatient patient;
    FakePatientRecord record;
    FakeCatalog catalog;
    FakeWorkflow workflow;

    std::vector<std::string> calls;
    std::deque<bool> signInAnswers;          // scripted results; empty: compare with acceptedPassword
    std::string acceptedPassword = "geheim";
    bool interactive = false;
    std::string interactivePassword = "geheim"; // what the user types when asked
    std::string reportedPassword;
    std::string signInAs; // the login typed at an interactive sign-in; "" = the one asked for
    int32_t selectedPatient = 0;

    void SetDataRoot(const std::string &p) override { calls.push_back("SetDataRoot " + p); }
    void SetProgramPath(const std::string &p) override { calls.push_back("SetProgramPath " + p); }
    // Stays in force for later sign-ins until it is set again; SignOut and Reset don't clear it.
    void SetInteractiveSignIn(bool b) override
    {
        interactive = b;
        calls.push_back(std::string("SetInteractiveSignIn ") + (b ? "true" : "false"));
    }
    void SetStartFlag(bool b) override { calls.push_back(std::string("SetStartFlag ") + (b ? "true" : "false")); }
    bool SignIn(const std::string &user, const std::string &pw) override
    {
        // Notes the user and the mode but not the password.
        calls.push_back("SignIn " + user + (interactive ? " interactive" : " silent"));
        bool ok;
        // Interactive sign-in ignores the password passed in and uses the one the user is scripted
        // to type.
        std::string used = interactive ? interactivePassword : pw;
        // A scripted result wins over the password comparison. With true queued, even a password
        // other than acceptedPassword signs in and is then reported by Password.
        if (!signInAnswers.empty()) {
            ok = signInAnswers.front();
            signInAnswers.pop_front();
        } else {
            ok = used == acceptedPassword;
        }
        // A failed attempt also wipes the password left from an earlier success, whereas the login
        // name keeps its last value.
        reportedPassword = ok ? used : std::string();
        // The session's user settings name whoever signed in; asked, the
        // user may type another login (signInAs).
        if (ok)
            users.loginName = interactive && !signInAs.empty() ? signInAs : user;
        return ok;
    }
    std::string Password() override { return reportedPassword; }
    // Records the id and always returns 1. The numbers given by patient don't follow it; a test
    // sets those itself.
    int32_t SelectPatient(int32_t id, const std::string &, const std::string &) override
    {
        selectedPatient = id;
        calls.push_back("SelectPatient " + std::to_string(id));
        return 1;
    }
    // Only recorded, like Reset: password, login name and selected patient stay readable
    // afterwards.
    void SignOut() override { calls.push_back("SignOut"); }
    void Reset() override { calls.push_back("Reset"); }
    suite::HostPatient &Patient() override { return patient; }
    suite::HostPatientRecord &PatientRecord() override { return record; }
    suite::HostGroupCatalog &GroupCatalog() override { return catalog; }
    suite::HostUserSettings &UserSettings() override { return users; }
    suite::HostWorkflow &Workflow() override { return workflow; }
};

} // namespace fakes
