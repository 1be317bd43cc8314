#pragma once

#include "suite/Host.h"
#include "suite/Prompts.h"
#include "suite/files/Definitions.h"
#include "suite/files/Paths.h"

#include <memory>
#include <string>

// The file-backed suite: every session component reads the practice's data
// root, in the files described in docs/data-root.md.
namespace suite {

// Sessions and user-settings objects over the files of a data root.
//
// Signing in: SignIn checks the password against the user's Argon2id hash
// (a hash beyond users::HashLimits signs nobody in and is never computed).
// With interactive sign-in on it asks through SuitePrompts instead (up to
// MaxSignInAttempts tries); the user may type another login name there, and
// is then signed in as that user. An interactive sign-in records the login
// as "LastUser" in the registry store, so the next start is that user's, and
// Password() reports the password typed; UserSettings().LoginName() tells
// the caller whose it is.
//
// Until a sign-in succeeds, everything that reveals patient data or writes
// events (SelectPatient, Patient, PatientRecord, GroupCatalog's lists,
// Workflow) throws CallFailed. SelectPatient also throws for a patient
// without a master-data file (or a number below 1); PatientNumber throws
// while no patient is selected, CaseNumber for an unknown patient. Signed in
// but with no patient selected, FieldText gives "" (the dialog only shows
// the name).
//
// SelectUsers returns the chosen user's login name; the filter and the three
// switches are ignored, every user of [USERS] LOGINS is offered.
//
// A user-settings object made by CreateUserSettings that was never given a
// user through SelectUser reports the user who last signed in through any
// session of this process ("" when none has), and reads that session's users
// file unless LoadFile named another.
class FileHostFactory : public HostFactory
{
public:
    explicit FileHostFactory(SuitePrompts &prompts) : m_prompts(prompts) {}
    std::unique_ptr<HostSession> CreateSession() override;
    std::unique_ptr<HostUserSettings> CreateUserSettings() override;

    static constexpr int MaxSignInAttempts = 3;

private:
    SuitePrompts &m_prompts;
};

} // namespace suite
