/*
 * Implements the suite's session over the files of a data root. A session holds the state that
 * counts, namely data root, signed-in user, password and current patient, and its components reach
 * it through a reference back to the session. SetDataRoot has to come before SignIn, and a
 * successful SignIn before patients, catalogue lists or events can be used; the components check
 * this by calling RequireSignIn first. The catalogue and the event store are loaded on first use
 * and dropped when the data root changes. User settings also work without a session, through the
 * process-wide last sign-in.
 */
#include "suite/files/FileSuite.h"

#include "suite/CallFailed.h"
#include "suite/files/Catalog.h"
#include "suite/files/EventStore.h"
#include "suite/files/SignInMemo.h"
#include "suite/files/Text.h"
#include "suite/files/Users.h"
#include "support/Profile.h"
#include "support/RegistryWrite.h"
#include "support/Standardprozeduren.h"
#include "support/TextUtil.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace suite {

namespace {

constexpr const char *PatientSection = "STAMMDATEN";
// Where the suite keeps the workstation's last user.
constexpr const char *QtxKey = "Software\\Norvex Software\\QTX";

// Pairs a login with the users file it belongs to, because a login means something only within one
// data root.
struct SignedInUser
{
    std::string usersFile;
    std::string login;
};

// The user who last signed in through any session of this process: what a
// fresh user-settings object reports (the program's re-login asks it).
std::optional<SignedInUser> &LastSignIn()
{
    // One value shared by every session and user-settings object of the process. Accept writes it
    // and SignOut leaves it alone, so it still names the user after the session has ended.
    static std::optional<SignedInUser> last;
    return last;
}

// The bytes are overwritten before clear(), which by itself only resets the length and leaves the
// text in memory. sodium_memzero is used because a compiler may drop an ordinary overwrite of
// memory that is not read again.
void Wipe(std::string &secret)
{
    if (!secret.empty())
        sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// Caps a size at the largest value of Int instead of letting it wrap: 40000 entries counted as
// int16_t give 32767, not a negative number.
template <typename Int>
Int CountOf(std::size_t size)
{
    return static_cast<Int>(std::min<std::size_t>(size, static_cast<std::size_t>(std::numeric_limits<Int>::max())));
}

// Answers questions about one user. Which user and which users file are meant is worked out anew
// at each call: SelectUser goes before the signed-in user, and LoadFile before the file of the
// sign-in. The two sources are functions rather than values, so an object that lives as long as
// its session follows each sign-in and sign-out.
class FileUserSettings : public HostUserSettings
{
public:
    using SignedInSource = std::function<std::optional<SignedInUser>()>;
    using FileSource = std::function<std::string()>;

    FileUserSettings(SuitePrompts &prompts, SignedInSource signedIn, FileSource defaultFile)
        : m_prompts(prompts), m_signedIn(std::move(signedIn)), m_defaultFile(std::move(defaultFile))
    {
    }

    void LoadFile(const std::string &path) override { m_usersFile = path; }
    void SelectUser(const std::string &userName) override { m_selected = support::text::TrimSpaceTab(userName); }

    // Prefers the login as the users file has it. A selected login that the file does not know is
    // returned as selected, whereas UserName and UserId then give "".
    std::string LoginName() override
    {
        auto current = Current();
        if (!current)
            return {};
        auto user = users::UserFile(current->usersFile).Find(current->login);
        return user ? user->login : current->login;
    }
    std::string UserName() override
    {
        auto user = CurrentUser();
        return user ? user->name : std::string();
    }
    std::string UserId() override
    {
        auto user = CurrentUser();
        return user ? user->id : std::string();
    }

    // Rights belong to a login. Asked with the display name of the user this
    // object stands for (what the dialog passes), that user's own login is
    // meant, not the first user who happens to carry the same name.
    int32_t GetAccessRight(const std::string &userName, const std::string &matchCode, int16_t) override
    {
        users::UserFile file(UsersFile());
        std::optional<users::User> user;
        // The name is compared with display name and login of the own user, letter case and outer
        // blanks ignored; the file is searched only if neither fits. With two users called Meier,
        // logins m1 and m2, an object standing for m2 asked about Meier thus answers with the
        // rights of m2.
        if (auto own = CurrentUser();
            own && (text::EqualsNoCase(support::text::TrimSpaceTab(own->name), support::text::TrimSpaceTab(userName))
                    || text::EqualsNoCase(own->login, support::text::TrimSpaceTab(userName))))
            user = own;
        else
            user = file.FindByNameOrLogin(userName);
        // A user who is not found has access right 0.
        return user ? file.AccessRight(*user, matchCode) : 0;
    }

    // The filter and the three switches of the suite's selection are not
    // needed here: the dialog always offers every user of the practice.
    std::string SelectUsers(std::string &current, const std::string &title, const std::string &, int16_t, int16_t,
                            int16_t) override
    {
        users::UserFile file(UsersFile());
        std::vector<std::pair<std::string, std::string>> list;
        // A login from the list for which Find yields no user is left out of the offer.
        for (const auto &login : file.Logins())
            if (auto user = file.Find(login))
                list.emplace_back(user->login, user->name);
        auto answer = m_prompts.AskRecipient(title, list);
        // The flag tells the caller of SelectionCancelled why the result is empty. On cancelling,
        // `current` keeps its old value.
        m_cancelled = !answer.has_value();
        if (!answer)
            return {};
        current = *answer;
        return *answer;
    }
    bool SelectionCancelled() override { return m_cancelled; }

private:
    // The file named by LoadFile comes first, then that of the signed-in user; the default is
    // asked for only when nobody is signed in.
    std::string UsersFile() const
    {
        if (!m_usersFile.empty())
            return m_usersFile;
        if (auto signedIn = m_signedIn())
            return signedIn->usersFile;
        return m_defaultFile();
    }
    // A selected login is used whether or not anybody is signed in. Otherwise the signed-in user
    // counts, looked up in the file named by LoadFile if there is one. No value means that there
    // is neither.
    std::optional<SignedInUser> Current() const
    {
        if (m_selected)
            return SignedInUser{UsersFile(), *m_selected};
        auto signedIn = m_signedIn();
        if (signedIn && !m_usersFile.empty())
            signedIn->usersFile = m_usersFile;
        return signedIn;
    }
    std::optional<users::User> CurrentUser() const
    {
        auto current = Current();
        if (!current)
            return std::nullopt;
        return users::UserFile(current->usersFile).Find(current->login);
    }

    SuitePrompts &m_prompts;
    SignedInSource m_signedIn;
    FileSource m_defaultFile;
    std::string m_usersFile;
    // Without a value, SelectUser was not called and the signed-in user is meant.
    std::optional<std::string> m_selected;
    bool m_cancelled = false;
};

// Declared ahead because the components refer to the session while the session contains them by
// value. Their methods that use it are defined after the class.
class FileSession;

// Keeps no patient of its own: the number is taken from the session at each call and so follows
// the latest SelectPatient.
class FilePatient : public HostPatient
{
public:
    explicit FilePatient(FileSession &session) : m_session(session) {}
    std::string PatientNumber() override;
    std::string CaseNumber(int32_t patientId) override;

private:
    FileSession &m_session;
};

class FilePatientRecord : public HostPatientRecord
{
public:
    explicit FilePatientRecord(FileSession &session) : m_session(session) {}
    std::string FieldText(const std::string &fieldName) override;

private:
    FileSession &m_session;
};

// Answers the lists from a parsed copy of the catalogue file. The copy is made on first use and
// stays until Forget or RefreshCatalog, so changes to the file do not show in between.
class FileCatalog : public HostGroupCatalog
{
public:
    explicit FileCatalog(FileSession &session) : m_session(session) {}
    int16_t ListGroups(int32_t &patientId, std::vector<std::string> &groups, int16_t flag) override;
    int16_t ListSubGroups(int32_t &patientId, const std::string &group, std::vector<std::string> &subGroups,
                          int16_t flag) override;
    int32_t ListTitles(int32_t &patientId, const std::string &group, const std::string &subGroup,
                       std::vector<std::string> &titles, std::vector<std::string> &matchCodes, bool all) override;
    int32_t RefreshCatalog() override;

    void Forget() { m_groups.reset(); }

private:
    const std::vector<CatalogGroup> &Groups();
    const CatalogGroup *Find(const std::string &name);

    FileSession &m_session;
    // No value means not read yet; an empty vector means read, with no groups found. Only the
    // first makes Groups() read the file.
    std::optional<std::vector<CatalogGroup>> m_groups;
};

// Keeps the event store open between events, so that only the first one after a sign-in or a
// change of data root pays for the opening.
class FileWorkflow : public HostWorkflow
{
public:
    explicit FileWorkflow(FileSession &session) : m_session(session) {}
    void Prepare() override;
    int32_t CreateEvent(RecordEventValues &values) override;

    void Close() { m_store.Close(); }

private:
    FileSession &m_session;
    EventStore m_store;
};

class FileSession : public HostSession
{
public:
    // The components receive *this while the session is still being built, so their constructors
    // may only store the reference. The lambdas likewise run later and then see the data root and
    // user of that moment.
    explicit FileSession(SuitePrompts &prompts)
        : m_prompts(prompts),
          m_userSettings(
              prompts, [this] { return SignedIn(); }, [this] { return UsersFileOf(m_dataRoot); }),
          m_patient(*this), m_record(*this), m_catalog(*this), m_workflow(*this)
    {
    }
    ~FileSession() override { Wipe(m_password); }

    void SetDataRoot(const std::string &path) override
    {
        std::string root(support::text::TrimSpaceTab(path));
        // Trailing separators go, so that "/data/" and "/data" count as the same root and keep
        // catalogue and store. A lone "/" stays, as the loop stops at one character.
        while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
            root.pop_back();
        if (root != m_dataRoot) {
            // Both still hold contents of the old root; without this, lists and events would go on
            // using its files.
            m_catalog.Forget();
            m_workflow.Close();
        }
        m_dataRoot = root;
    }
    void SetProgramPath(const std::string &path) override { m_programPath = path; }
    void SetInteractiveSignIn(bool interactive) override { m_interactive = interactive; }
    void SetStartFlag(bool flag) override { m_startFlag = flag; }

    bool SignIn(const std::string &userName, const std::string &password) override
    {
        // Starting signed out means that a failed attempt leaves nobody signed in, even if
        // somebody was before.
        SignOut();
        if (m_dataRoot.empty())
            return false;
        users::UserFile file(UsersFileOf(m_dataRoot));
        // Without prompts there is a single try with the given password, and LastUser is not
        // written. An unknown login or an empty password ends it before any hash is checked.
        if (!m_interactive) {
            auto user = file.Find(userName);
            if (!user || password.empty() || !CheckPassword(file, *user, password))
                return false;
            Accept(*user, password);
            return true;
        }
        // The second argument of AskSignIn is false on the first try and true on later ones, which
        // follow a refused answer. Cancelling ends the sign-in at once, whatever tries are left.
        for (int attempt = 0; attempt < FileHostFactory::MaxSignInAttempts; ++attempt) {
            auto answer = m_prompts.AskSignIn(std::string(support::text::TrimSpaceTab(userName)), attempt > 0);
            if (!answer)
                return false;
            auto user = file.Find(answer->user);
            bool ok = user && !answer->password.empty() && CheckPassword(file, *user, answer->password);
            if (ok) {
                // Whoever signs in here is the workstation's user from now on,
                // also for the next start; the caller learns the login from
                // UserSettings().LoginName() and remembers the password under it.
                Accept(*user, answer->password);
                support::WriteRegistryString(support::Hive::CurrentUser, QtxKey, "LastUser", user->login);
            }
            // Wiped after each answer, right or wrong. It has to follow Accept, which copies the
            // password into the session.
            Wipe(answer->password);
            if (ok)
                return true;
        }
        return false;
    }
    std::string Password() override { return m_password; }

    // The full Argon2id check, skipped when this computer verified the same
    // password against the same stored hash before.
    static bool CheckPassword(const users::UserFile &file, const users::User &user, const std::string &password)
    {
        std::string hash = file.HashOf(user);
        // Comes before any computation, because an Argon2 hash text carries its own cost settings
        // and excessive ones would tie up memory and time.
        if (!users::HashWithinLimits(hash)) {
            sodium_memzero(hash.data(), hash.size());
            return false;
        }
        const SignInMemo memo(LocalMemoFolder());
        // The memo is asked first. Only after it fails does the full check run, and only a
        // password that passed it is noted, so a wrong one cannot enter the memo from here.
        bool ok = memo.Remembers(user.login, hash, password);
        if (!ok && file.CheckPassword(user, password)) {
            ok = true;
            memo.Note(user.login, hash, password);
        }
        sodium_memzero(hash.data(), hash.size());
        return ok;
    }

    // An empty result is allowed: SignInMemo then neither remembers nor notes anything, and each
    // sign-in runs the full check.
    static std::string LocalMemoFolder()
    {
        std::string base = support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, true, false);
        return base.empty() ? std::string() : base + "/QTXDATA";
    }

    // Only a patient with a master-data file can be made current: a number
    // without one (or below 1) names nobody, and filing for it would create
    // a record for nobody.
    int32_t SelectPatient(int32_t patientId, const std::string &, const std::string &) override
    {
        RequireSignIn();
        // Cleared before the check, so a refused number leaves no patient selected. Otherwise the
        // previous patient would stay current and later calls would read or file for the wrong
        // person.
        m_patientId.reset();
        if (!KnowsPatient(m_dataRoot, patientId))
            throw CallFailed("Patient " + std::to_string(patientId) + " ist nicht bekannt.");
        m_patientId = patientId;
        return 1;
    }
    // Static and free of session state, so that CaseNumber can test a number that is not selected.
    // With the error_code overload an unreachable folder counts as an unknown patient instead of
    // throwing a filesystem error.
    static bool KnowsPatient(const std::string &dataRoot, int32_t patientId)
    {
        std::error_code ec;
        return patientId > 0 && !dataRoot.empty()
               && std::filesystem::is_regular_file(PatientFileOf(dataRoot, patientId), ec);
    }
    // Ends user, password, patient and event store together. Data root and catalogue copy stay, so
    // the next SignIn can follow directly.
    void SignOut() override
    {
        m_user.reset();
        Wipe(m_password);
        m_patientId.reset();
        m_workflow.Close();
    }
    // Goes beyond SignOut by clearing both switches and the catalogue copy. Data root and program
    // path are kept.
    void Reset() override
    {
        SignOut();
        m_interactive = false;
        m_startFlag = false;
        m_catalog.Forget();
    }

    HostPatient &Patient() override { return m_patient; }
    HostPatientRecord &PatientRecord() override { return m_record; }
    HostGroupCatalog &GroupCatalog() override { return m_catalog; }
    HostUserSettings &UserSettings() override { return m_userSettings; }
    HostWorkflow &Workflow() override { return m_workflow; }

    void RequireSignIn() const
    {
        if (!m_user)
            throw CallFailed("Die Sitzung ist nicht angemeldet.");
    }
    const std::string &DataRoot() const { return m_dataRoot; }
    const std::optional<int32_t> &CurrentPatient() const { return m_patientId; }

private:
    // The users file is derived from the data root at the time of the call, not stored at sign-in.
    std::optional<SignedInUser> SignedIn() const
    {
        if (!m_user)
            return std::nullopt;
        return SignedInUser{UsersFileOf(m_dataRoot), m_user->login};
    }
    // Both ways of signing in end here. Setting m_user is what lets RequireSignIn pass; LastSignIn
    // informs the user-settings objects that belong to no session.
    void Accept(const users::User &user, const std::string &password)
    {
        m_user = user;
        m_password = password;
        LastSignIn() = SignedInUser{UsersFileOf(m_dataRoot), user.login};
    }

    SuitePrompts &m_prompts;
    std::string m_dataRoot;
    std::string m_programPath;
    bool m_interactive = false;
    bool m_startFlag = false;
    std::optional<users::User> m_user;
    std::string m_password;
    std::optional<int32_t> m_patientId;

    // The components stand after the plain members, so they are built later and destroyed earlier
    // than the state they refer to.
    FileUserSettings m_userSettings;
    FilePatient m_patient;
    FilePatientRecord m_record;
    FileCatalog m_catalog;
    FileWorkflow m_workflow;
};

// A field name that cannot be a key of the patient file reads as "".
bool IsUsableFieldName(const std::string &name)
{
    if (name.empty())
        return false;
    // These characters have a meaning in the syntax of the file: '=' ends a key, brackets enclose
    // a section name, ';' starts a comment. The bytes are taken as unsigned because a signed 0xFC
    // would be -4, count as below the blank, and rule out names with umlauts.
    for (unsigned char c : name)
        if (c < ' ' || c == '=' || c == '[' || c == ']' || c == ';')
            return false;
    return true;
}

std::string ReadPatientField(const std::string &dataRoot, int32_t patientId, const std::string &field)
{
    std::string name(support::text::TrimSpaceTab(field));
    if (!IsUsableFieldName(name))
        return {};
    return support::ReadProfileString(PatientFileOf(dataRoot, patientId), PatientSection, name);
}

std::string FilePatient::PatientNumber()
{
    m_session.RequireSignIn();
    const auto &id = m_session.CurrentPatient();
    if (!id)
        throw CallFailed("Es ist kein Patient ausgewählt.");
    return std::to_string(*id);
}

// Works on the number passed in, so it needs no selected patient and leaves the selection as it
// is.
std::string FilePatient::CaseNumber(int32_t patientId)
{
    m_session.RequireSignIn();
    if (!FileSession::KnowsPatient(m_session.DataRoot(), patientId))
        throw CallFailed("Patient " + std::to_string(patientId) + " ist nicht bekannt.");
    return ReadPatientField(m_session.DataRoot(), patientId, "PatientFallNr");
}

std::string FilePatientRecord::FieldText(const std::string &fieldName)
{
    m_session.RequireSignIn();
    const auto &id = m_session.CurrentPatient();
    return id ? ReadPatientField(m_session.DataRoot(), *id, fieldName) : std::string();
}

// RefreshCatalog sets m_groups even if the file cannot be read, so the dereference holds. The
// reference is valid only until the next refresh or Forget.
const std::vector<CatalogGroup> &FileCatalog::Groups()
{
    if (!m_groups)
        RefreshCatalog();
    return *m_groups;
}

// Compares exactly, letter case included, and takes the first of several groups with the same
// name. The pointer leads into the cached copy and ends with it.
const CatalogGroup *FileCatalog::Find(const std::string &name)
{
    for (const auto &group : Groups())
        if (group.name == name)
            return &group;
    return nullptr;
}

int16_t FileCatalog::ListGroups(int32_t &, std::vector<std::string> &groups, int16_t)
{
    m_session.RequireSignIn();
    groups.clear();
    for (const auto &group : Groups()) {
        // Stops at 32767 names, so the list is not longer than the count that is returned.
        if (groups.size() >= static_cast<std::size_t>(std::numeric_limits<int16_t>::max()))
            break;
        groups.push_back(group.name);
    }
    return CountOf<int16_t>(groups.size());
}

int16_t FileCatalog::ListSubGroups(int32_t &, const std::string &group, std::vector<std::string> &subGroups,
                                   int16_t)
{
    m_session.RequireSignIn();
    subGroups.clear();
    // The end of the range is capped like the result, so both agree. An unknown group leaves the
    // list empty and gives 0.
    if (const CatalogGroup *g = Find(group))
        subGroups.assign(g->subGroups.begin(),
                         g->subGroups.begin() + CountOf<int16_t>(g->subGroups.size()));
    return CountOf<int16_t>(subGroups.size());
}

int32_t FileCatalog::ListTitles(int32_t &, const std::string &group, const std::string &subGroup,
                                std::vector<std::string> &titles, std::vector<std::string> &matchCodes, bool all)
{
    m_session.RequireSignIn();
    titles.clear();
    matchCodes.clear();
    // Fills both lists in step: entry i of matchCodes belongs to entry i of titles.
    auto add = [&](const CatalogTitle &t) {
        if (titles.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
            return;
        titles.push_back(t.title);
        matchCodes.push_back(t.matchCode);
    };
    if (all) {
        // Every title of the catalogue, whatever its group and sub-heading,
        // each title with its match code once, in catalogue order.
        std::vector<std::pair<std::string, std::string>> seen;
        // Title and match code together form the key. "Befund" with code B1 in two groups appears
        // once; with B1 in one and B2 in the other it appears twice.
        for (const auto &g : Groups())
            for (const auto &t : g.titles) {
                std::pair<std::string, std::string> key{t.title, t.matchCode};
                if (std::find(seen.begin(), seen.end(), key) != seen.end())
                    continue;
                seen.push_back(key);
                add(t);
            }
    } else if (const CatalogGroup *g = Find(group)) {
        // An exact comparison, so an empty subGroup picks just those titles whose own subGroup is
        // empty.
        for (const auto &t : g->titles)
            if (t.subGroup == subGroup)
                add(t);
    }
    return CountOf<int32_t>(titles.size());
}

// Reads the file anew even if a copy exists and returns the number of groups. An empty data root
// or an unreadable file gives an empty catalogue, which is kept like any other, so later lists do
// not retry the file.
int32_t FileCatalog::RefreshCatalog()
{
    std::string content;
    std::string path = CatalogFileOf(m_session.DataRoot());
    m_groups = (!path.empty() && text::ReadWholeFile(path, content)) ? ParseCatalog(content)
                                                                     : std::vector<CatalogGroup>{};
    return CountOf<int32_t>(m_groups->size());
}

// May be called repeatedly: a store already open at the right path is left as it is. For another
// path Open closes the old file first.
void FileWorkflow::Prepare()
{
    m_session.RequireSignIn();
    std::string path = EventStoreFileOf(m_session.DataRoot());
    if (m_store.IsOpen() && m_store.Path() == path)
        return;
    std::string error;
    if (!m_store.Open(path, error))
        throw CallFailed("Ereignisspeicher nicht verfügbar: " + error);
}

int32_t FileWorkflow::CreateEvent(RecordEventValues &values)
{
    // Opens the store if need be and checks the sign-in, so a caller may skip its own Prepare.
    Prepare();
    std::string error;
    int64_t id = m_store.Insert(values, std::chrono::system_clock::now(), error);
    if (id <= 0)
        throw CallFailed("Ereignis nicht gespeichert: " + error);
    // Store ids have 64 bits, the interface 32. An id above 2147483647 is reported as 2147483647,
    // while the row keeps its real one.
    return static_cast<int32_t>(std::min<int64_t>(id, std::numeric_limits<int32_t>::max()));
}

} // namespace

std::unique_ptr<HostSession> FileHostFactory::CreateSession()
{
    // The session holds m_prompts by reference, so the prompts must outlive it.
    return std::make_unique<FileSession>(m_prompts);
}

std::unique_ptr<HostUserSettings> FileHostFactory::CreateUserSettings()
{
    // Both sources read the process-wide sign-in, not a session, so the object may outlive the
    // session that signed in. Before the first sign-in there is no user and the file is "".
    return std::make_unique<FileUserSettings>(
        m_prompts, [] { return LastSignIn(); },
        [] { return LastSignIn() ? LastSignIn()->usersFile : std::string(); });
}

} // namespace suite
