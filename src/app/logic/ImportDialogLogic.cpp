#include "app/logic/ImportDialogLogic.h"

#include "app/logic/RememberedPassword.h"
#include "import/Filing.h"
#include "import/ImportCommand.h"
#include "import/Inbox.h"
#include "suite/CallFailed.h"
#include "suite/files/Text.h"
#include "suite/files/Users.h"
#include "support/Profile.h"
#include "support/Registry.h"
#include "support/TextUtil.h"

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace app {

namespace {

constexpr const char *LoginKey = "Software\\Norvex Software\\LOGIN";
constexpr const char *QtxKey = "Software\\Norvex Software\\QTX";
constexpr const char *RememberedTitles = "FIRSTINSERTMATCHES";
// A title chosen in a group without sub-headings is remembered under the
// empty key, as the suite's own programs keep it. Earlier versions of this
// program kept it under this key instead; it is read as long as the empty
// key has not been written yet, so nothing remembered is lost.
constexpr const char *FormerNoSubHeadingKey = "_OHNE_UEBERSCHRIFT_";
constexpr size_t MemoLimit = 250;

// Most statements of the handlers are guarded one by one: a failing call is
// skipped and the handler goes on with the next statement. Returns whether
// the statement ran to its end.
template<typename Statement>
bool Try(Statement &&statement)
{
    try {
        statement();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The original procedures trim the space character only.
std::string TrimSpaces(std::string_view text)
{
    return std::string(support::text::TrimSpaces(text));
}

// A whole number with an optional sign, blanks around it allowed; anything
// else ("12a", "1.5", "", out of range) is no number.
// Something exists under this exact path, and its name is one a document may
// have (not hidden, no pattern), as FileExists judges names.
bool NamesAnEntry(const std::string &path, bool regularOnly)
{
    if (path.empty() || path.find_first_of("*?") != std::string::npos)
        return false;
    const size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name.front() == '.')
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return !regularOnly || S_ISREG(st.st_mode);
    // A folder on the way that may not be searched: whether the file is there
    // cannot be told, so it is named as given and OK says it may not be read.
    return !regularOnly && errno == EACCES;
}

// The document the command line names. An argument that names an existing
// entry is taken exactly as given, so "Befund "neu".pdf" or a name ending in
// a blank stays that file; only when the exact text names nothing are the
// quotes removed and the blanks at both ends trimmed. A folder, device or
// pipe is kept as well, so that the filing can refuse it by its name.
std::string DocumentOfCommandLine(const std::string &commandLine)
{
    if (NamesAnEntry(commandLine, false))
        return commandLine;
    std::string document;
    for (char ch : commandLine)
        if (ch != '"')
            document.push_back(ch);
    if (support::FileExists(document))
        return document;
    return NamesAnEntry(document, false) ? document : std::string();
}

bool ReadWholeNumber(const std::string &text, int32_t &value)
{
    std::string t = TrimSpaces(text);
    if (!t.empty() && t.front() == '+')
        t.erase(0, 1);
    if (t.empty())
        return false;
    int32_t parsed = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (error != std::errc() || end != t.data() + t.size())
        return false;
    value = parsed;
    return true;
}

// Login names are compared without regard to letter case.
bool SameLogin(const std::string &a, const std::string &b)
{
    return suite::text::EqualsNoCase(a, b);
}

// The user name goes into file names and INI keys: only a plain login (the
// characters the admin command allows) names a user; anything else, such as
// "../x", names nobody.
std::string PlainLoginOrNothing(const std::string &name)
{
    return suite::users::IsValidLoginName(name) ? name : std::string();
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t CharacterCount(const std::string &text)
{
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// A password copy that is wiped when it goes out of scope.
struct Secret
{
    std::string text;
    ~Secret()
    {
        if (!text.empty())
            sodium_memzero(text.data(), text.size());
    }
};

} // namespace

struct ImportDialogLogic::Private
{
    Variant variant;
    DialogControls &c;
    Platform &platform;
    suite::HostFactory &factory;
    import::DialogState state;
    std::unique_ptr<suite::HostSession> session;
    std::unique_ptr<suite::HostUserSettings> userSettings;        // the dialog's own
    std::unique_ptr<suite::HostUserSettings> programUserSettings; // program-wide, asked at re-login only
    std::string commandLine;
    // The user whose profile the last load read: a patient is kept across
    // loads only for the same user.
    std::string loadedUser;
    // The title, group and sub-heading the current match code was taken
    // with; the code holds only while the dialog shows exactly these (the
    // title may differ by blanks around it, which are filed as typed).
    std::string matchTitle;
    std::string matchGroup;
    std::string matchSubHeading;
    // The user who signed in at the last re-login. The reload is that user's,
    // whatever the registry store says afterwards: it may not have taken
    // "LastUser" (read-only, UTF-16, another writer in between).
    std::string reloginUser;
    // The password that user just typed: the reload signs in with it, so the
    // user is not asked a second time while the dialog still shows the
    // previous user (nothing is remembered for a user new on this computer).
    Secret reloginPassword;
    import::ShownDocument *shown = nullptr;

    // Several documents in one run, from the command line or the inbox.
    struct Done
    {
        std::string name;   // as the summary shows it
        std::string result; // German, after the name
        bool filed = false;
    };
    struct Batch
    {
        bool active = false;
        bool fromInbox = false;
        std::string host;
        std::vector<std::string> waiting; // command-line documents not shown yet
        size_t total = 0;                 // command line: all documents
        std::string current;              // the document the dialog files now
        std::vector<Done> done;
        std::unique_ptr<import::Inbox> inbox;
        std::string inboxFolder;
    } batch;
    std::function<void(const std::string &)> onCurrentDocument;

    Private(const Variant &v, DialogControls &controls, Platform &p, suite::HostFactory &f)
        : variant(v), c(controls), platform(p), factory(f)
    {
    }

    // The suite objects are made at their first use and kept for the run.
    suite::HostSession &Session()
    {
        if (!session)
            session = factory.CreateSession();
        if (!session)
            throw suite::CallFailed("session component not available");
        return *session;
    }

    suite::HostUserSettings &UserSettings()
    {
        if (!userSettings)
            userSettings = factory.CreateUserSettings();
        if (!userSettings)
            throw suite::CallFailed("user settings component not available");
        return *userSettings;
    }

    suite::HostUserSettings &ProgramUserSettings()
    {
        if (!programUserSettings)
            programUserSettings = factory.CreateUserSettings();
        if (!programUserSettings)
            throw suite::CallFailed("user settings component not available");
        return *programUserSettings;
    }

    import::ImportContext Context()
    {
        import::ImportContext ctx{state,
                                  Session(),
                                  c.CGRUPPE,
                                  c.CTITELS,
                                  c.CTITEL,
                                  c.CMEMO,
                                  c.MATCH,
                                  c.PFilename,
                                  c.AkteNew,
                                  platform.messages,
                                  platform.pointer,
                                  platform.beeper,
                                  platform.progress,
                                  platform.clock,
                                  platform.windows,
                                  platform.programEnd,
                                  variant.asksSourceRemoval};
        ctx.shown = shown;
        return ctx;
    }

    std::string HlUserFile() const { return state.LocalDataDir + "/HLUSER.INI"; }

    std::string RememberedTitle(const std::string &subHeading) const
    {
        if (subHeading.empty() && !support::ProfileKeyExists(state.UserProfileFile, RememberedTitles, ""))
            return support::ReadProfileString(state.UserProfileFile, RememberedTitles, FormerNoSubHeadingKey);
        return support::ReadProfileString(state.UserProfileFile, RememberedTitles, subHeading);
    }

    void End()
    {
        batch.inbox.reset(); // a claimed document goes back before the end
        platform.programEnd.End(0);
    }

    void Load(const std::string &commandLine);
    bool TakeUser(const std::string &userName);
    void SignInAndPrepare(std::string userName);
    void AfterSignIn(const std::string &userName);
    void Relogin();
    void OkClick();

    void RefreshGroups();
    void ListItemsOrThrow(bool &All);
    void ListItems(bool &All);
    void GroupClick();
    void SubHeadingClick();
    void TitleClick();
    void TitleTextChanged();
    void ChoiceTextChanged();
    bool MatchStillShown();
    void ForgetMatch();
    void TakeMatch();
    void MemoKeyPress(int16_t &keyCode);

    bool OpenInbox();
    std::optional<std::string> ClaimFromInbox(bool waitForScans);
    void ShowCurrent();
    void DocumentFiled(const import::FilingOutcome &outcome);
    void CancelClick();
    void Advance();
    void Finish(const std::string &closing);
};

// Load: configuration, user, patient, document and sign-in. Every path that
// ends the program returns right after asking for the end, because test
// doubles of the end return.
void ImportDialogLogic::Private::Load(const std::string &cmd)
{
    commandLine = cmd;
    if (commandLine.empty()) {
        End();
        return;
    }

    Try([&] { support::CenterForm(c.window); });

    Try([&] {
        std::string folder = support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, true, false);
        if (folder.empty())
            throw suite::CallFailed("no local application-data folder");
        state.LocalDataDir = folder + "/QTXDATA";
    });
    Try([&] {
        std::error_code ignored;
        std::filesystem::create_directories(state.LocalDataDir, ignored);
    });

    state.StdConfFile = support::DataRoot() + "/CONFIG/STDCONF.INI";
    Try([&] { state.RecordStoreRoot = support::ReadProfileString(state.StdConfFile, "PATH", "AKTEN"); });
    Try([&] {
        state.ShowAllGroups
            = support::ReadAsNumber(support::ReadProfileString(state.StdConfFile, "PROGRAM", "IMPORTSHOWALLGROUPS"))
              != 0;
    });

    if (!support::FileExists(state.StdConfFile)) {
        platform.messages.Show("Die Standard Configurationsdatei " + state.StdConfFile + " wurde nicht gefunden!",
                               support::MsgButtons::Ok, support::MsgIcon::Information);
        End();
        return;
    }

    Try([&] {
        state.EventExpirationDays
            = TrimSpaces(support::ReadProfileString(state.StdConfFile, "PROCESSING", "STDAKTEEventExpirationDays"));
    });
    if (state.EventExpirationDays.empty()) {
        Try([&] { support::WriteProfileString(state.StdConfFile, "PROCESSING", "STDAKTEEventExpirationDays", "30"); });
        state.EventExpirationDays = "30";
    }

    // The user: the one who just signed in again, else the suite's last user
    // on this computer, else its default user.
    std::string userName = reloginUser;
    if (userName.empty()) {
        Try([&] { support::ReadRegistryValue(support::Hive::CurrentUser, QtxKey, "LastUser", userName); });
        userName = PlainLoginOrNothing(userName);
    }
    if (userName.empty()) {
        Try([&] { userName = PlainLoginOrNothing(support::ReadProfileString(HlUserFile(), "ANMELDUNG", "STDUSER")); });
        if (userName.empty()) {
            // The box keeps the suite's own words; what is missing and how an
            // administrator sets it goes to the error output beside it.
            std::fprintf(stderr,
                         "%s: kein Benutzer für diesen PC: der Registrierungsspeicher %s nennt unter "
                         "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX] keinen gültigen \"LastUser\", "
                         "und %s keinen STDUSER. Einrichten mit: pellidor-admin --data-root %s setup-user <Login>\n",
                         variant.programName.c_str(), support::RegistryStorePath().c_str(), HlUserFile().c_str(),
                         support::DataRoot().c_str());
            platform.messages.Show("Halcyra wurde auf diesem PC noch nicht gestartet! ", support::MsgButtons::Ok,
                                   support::MsgIcon::Information);
            End();
            return;
        }
    }

    if (!TakeUser(userName))
        return;

    if (batch.fromInbox && !batch.inbox && !OpenInbox())
        return;
    if (batch.active) {
        ShowCurrent();
    } else {
        Try([&] {
            const std::string document = DocumentOfCommandLine(commandLine);
            if (!document.empty())
                c.PFilename.SetCaption(document);
        });
    }

    SignInAndPrepare(userName);
}

// The user's profile, settings and current patient. False (after the
// message and the end) when the user has no current patient.
bool ImportDialogLogic::Private::TakeUser(const std::string &userName)
{
    if (!SameLogin(userName, loadedUser))
        state.CurrentPatientId = 0; // never another user's patient
    loadedUser = userName;
    state.UserProfileFile = support::DataRoot() + "/CONFIG/USER/" + userName + ".INI";
    Try([&] { UserSettings().LoadFile(support::DataRoot() + "/CONFIG/USER.SET"); });
    Try([&] { UserSettings().SelectUser(userName); });

    Try([&] {
        int32_t id = 0;
        if (ReadWholeNumber(support::ReadProfileString(state.UserProfileFile, "Patient", "PATID"), id))
            state.CurrentPatientId = id;
    });
    if (state.CurrentPatientId == 0) {
        platform.messages.Show("Patient konnte nicht ermittelt werden!", support::MsgButtons::Ok,
                               support::MsgIcon::Error);
        End();
        return false;
    }
    return true;
}

// Session set-up and the two sign-in attempts: silent with the remembered
// password, then with the session allowed to ask the user. Ends the program
// unless the dialog is to be shown.
void ImportDialogLogic::Private::SignInAndPrepare(std::string userName)
{
    Try([&] { Session().SetDataRoot(support::DataRoot()); });
    Try([&] { Session().SetProgramPath(support::ProgramFolder()); });
    Try([&] { Session().SetInteractiveSignIn(false); });
    Try([&] { Session().SetStartFlag(true); });

    Secret password;
    if (!reloginPassword.text.empty() && SameLogin(userName, reloginUser))
        std::swap(password.text, reloginPassword.text);
    else
        Try([&] { password.text = RememberedPassword(state.LocalDataDir).Read(userName); });
    {
        Secret spent; // wiped here, whoever it was for
        spent.text.swap(reloginPassword.text);
    }

    // A failing sign-in counts as refused.
    bool signedIn = false;
    Try([&] { signedIn = Session().SignIn(userName, password.text); });
    if (!signedIn) {
        Try([&] { Session().SetInteractiveSignIn(true); });
        Try([&] { signedIn = Session().SignIn(userName, password.text); });
    }
    if (!signedIn) {
        End();
        return;
    }
    // Asked, the user may have signed in under another name. From here on
    // the dialog is that user's: label, profile, current patient and the
    // remembered password all follow the session, never the name asked for.
    std::string sessionUser;
    Try([&] { sessionUser = PlainLoginOrNothing(Session().UserSettings().LoginName()); });
    if (!sessionUser.empty() && !SameLogin(sessionUser, userName)) {
        if (!TakeUser(sessionUser))
            return;
        userName = sessionUser;
    }
    AfterSignIn(userName);
}

void ImportDialogLogic::Private::AfterSignIn(const std::string &userName)
{
    Try([&] { c.ULAB.SetCaption("Angemeldet als Benutzer " + userName); });
    Try([&] {
        Secret reported;
        reported.text = Session().Password();
        if (!reported.text.empty())
            RememberedPassword(state.LocalDataDir).Store(userName, reported.text);
    });
    Try([&] { c.NVButton3.SetVisible(true); });
    Try([&] { c.ULAB.SetVisible(true); });
    // A patient the suite does not know is no patient: nothing may be filed for it.
    if (!Try([&] { Session().SelectPatient(state.CurrentPatientId, "", ""); })) {
        platform.messages.Show("Patient konnte nicht ermittelt werden!", support::MsgButtons::Ok,
                               support::MsgIcon::Error);
        End();
        return;
    }
    Try([&] { Session().GroupCatalog().RefreshCatalog(); });
    Try([&] { c.Label5.SetCaption(Session().PatientRecord().FieldText("GesamtName")); });
    Try([&] { c.AkteNew.LoadDefinitions(support::DataRoot() + "/CONFIG/AKTE/STANDARD.HLA"); });
    RefreshGroups();
    GroupClick();
}

// Sign in again, possibly as somebody else; the session asks the user. The
// name offered is the program-wide settings object's login name, not the
// dialog's own object.
void ImportDialogLogic::Private::Relogin()
{
    Try([&] { c.ULAB.SetVisible(false); });
    Try([&] { Session().SignOut(); });
    Try([&] { Session().Reset(); });
    Try([&] { c.NVButton3.SetVisible(false); });
    Try([&] { c.window.HideWindow(); });
    Try([&] { Session().SetInteractiveSignIn(true); });
    bool signedIn = false;
    Try([&] { signedIn = Session().SignIn(ProgramUserSettings().LoginName(), ""); });
    if (!signedIn) {
        End();
        return;
    }
    std::string signedInAs;
    Try([&] { signedInAs = PlainLoginOrNothing(Session().UserSettings().LoginName()); });
    if (!signedInAs.empty()) {
        reloginUser = signedInAs;
        Try([&] { reloginPassword.text = Session().Password(); });
    }
    Try([&] { c.window.ShowWindow(); });
    Load(commandLine);
}

void ImportDialogLogic::Private::OkClick()
{
    // Whatever way a text changed, a code taken with another title, group or
    // sub-heading is not filed with these.
    if (!MatchStillShown())
        ForgetMatch();
    // The OK command has no guard of its own: its first failure ends it.
    Try([&] {
        import::ImportContext ctx = Context();
        if (batch.active) {
            ctx.afterFiling = [this](const import::FilingOutcome &outcome) { DocumentFiled(outcome); };
            // A document of the inbox leaves it by the inbox's own rule.
            if (batch.fromInbox)
                ctx.asksSourceRemoval = false;
        }
        import::OkCommand(ctx);
    });
}

// ------------------------------------------------ several documents in one run

namespace {

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool ImportDialogLogic::Private::OpenInbox()
{
    const import::InboxSettings settings = import::ReadInboxSettings(state.UserProfileFile, state.StdConfFile);
    batch.inboxFolder = settings.folder;
    auto inbox = std::make_unique<import::Inbox>(settings, batch.host);
    std::string reason;
    if (!inbox->Open(&reason)) {
        platform.messages.Show(reason, support::MsgButtons::Ok, support::MsgIcon::Error);
        platform.programEnd.End(2);
        return false;
    }
    batch.inbox = std::move(inbox);
    auto first = ClaimFromInbox(true);
    if (!first) {
        platform.messages.Show("Im Scan-Eingang " + batch.inboxFolder + " liegt kein fertiges Dokument.",
                               support::MsgButtons::Ok, support::MsgIcon::Information);
        batch.inbox.reset();
        End();
        return false;
    }
    batch.current = *first;
    return true;
}

// The next ready document. A scan still being written holds the run for at
// most its still time and a little more, so that a stack just scanned is
// taken whole; past that, "none ready" ends the run.
std::optional<std::string> ImportDialogLogic::Private::ClaimFromInbox(bool waitForScans)
{
    auto claimed = batch.inbox->ClaimNext(std::chrono::steady_clock::now());
    if (claimed || !waitForScans || batch.inbox->Waiting() == 0)
        return claimed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(batch.inbox->StillSeconds() + 2);
    platform.pointer.Busy();
    while (!claimed && batch.inbox->Waiting() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        claimed = batch.inbox->ClaimNext(std::chrono::steady_clock::now());
    }
    platform.pointer.Default();
    return claimed;
}

// The current document in the dialog: its path, the position in the
// caption, and the preview told.
void ImportDialogLogic::Private::ShowCurrent()
{
    const size_t position = batch.done.size() + 1;
    std::string text = "Dokument " + std::to_string(position);
    if (!batch.fromInbox)
        text += " von " + std::to_string(batch.total);
    else
        text += " aus dem Scan-Eingang";
    Try([&] { c.PFilename.SetCaption(batch.current); });
    Try([&] { c.window.ShowPosition(text); });
    if (onCurrentDocument)
        Try([&] { onCurrentDocument(batch.current); });
}

void ImportDialogLogic::Private::DocumentFiled(const import::FilingOutcome &outcome)
{
    Done d{NameOf(batch.current), {}, outcome.filed};
    if (outcome.filed) {
        d.result = "abgelegt als " + outcome.storedName;
        if (batch.inbox) {
            const std::string left = batch.inbox->Filed(batch.current, platform.clock.Now());
            if (!left.empty()) {
                platform.messages.Show(left, support::MsgButtons::Ok, support::MsgIcon::Warning);
                d.result += " (" + left + ")";
            }
        }
    } else {
        d.result = "nicht abgelegt: " + (outcome.reason.empty() ? outcome.outcome : outcome.reason);
        if (batch.inbox) {
            const std::string left = batch.inbox->GiveBack(batch.current);
            d.result += left.empty() ? " (liegt wieder im Scan-Eingang)" : " (" + left + ")";
        }
    }
    batch.done.push_back(std::move(d));
    Advance();
}

// Abbrechen with several documents: this one only, or the whole run.
void ImportDialogLogic::Private::CancelClick()
{
    if (!batch.active) {
        End();
        return;
    }
    const std::string name = NameOf(batch.current);
    const bool skip = platform.messages.Show("Möchten Sie das Dokument \u201E" + name
                                                 + "\u201C überspringen und mit dem nächsten weitermachen, oder "
                                                   "die Ablage hier beenden?",
                                             support::MsgButtons::SkipStop, support::MsgIcon::Question)
                      == support::MsgAnswer::Yes;
    std::string result = skip ? "übersprungen" : "übersprungen, Ablage beendet";
    if (batch.inbox) {
        const std::string left = batch.inbox->GiveBack(batch.current);
        result += left.empty() ? " (liegt wieder im Scan-Eingang)" : " (" + left + ")";
    }
    batch.done.push_back({name, result, false});
    if (skip) {
        Advance();
        return;
    }
    for (const std::string &path : batch.waiting)
        batch.done.push_back({NameOf(path), "nicht bearbeitet (Ablage beendet)", false});
    batch.waiting.clear();
    Finish({});
}

// The next document with the group and sub-heading kept; title, match code
// and description are chosen anew for each document.
void ImportDialogLogic::Private::Advance()
{
    std::optional<std::string> next;
    if (batch.inbox) {
        next = ClaimFromInbox(true);
    } else if (!batch.waiting.empty()) {
        next = batch.waiting.front();
        batch.waiting.erase(batch.waiting.begin());
    }
    if (!next) {
        Finish(batch.inbox ? "Im Scan-Eingang liegt kein fertiges Dokument mehr." : std::string());
        return;
    }
    batch.current = *next;
    commandLine = batch.current;
    ForgetMatch();
    Try([&] { c.CTITEL.SetText(""); });
    Try([&] { c.CMEMO.SetText(""); });
    ShowCurrent();
    Try([&] { c.CTITEL.SetFocus(); });
}

void ImportDialogLogic::Private::Finish(const std::string &closing)
{
    size_t filed = 0;
    std::string list;
    for (size_t i = 0; i < batch.done.size(); ++i) {
        filed += batch.done[i].filed ? 1 : 0;
        list += "\n" + std::to_string(i + 1) + ". " + batch.done[i].name + ": " + batch.done[i].result;
    }
    std::string text = "Ablage beendet: " + std::to_string(filed) + " von " + std::to_string(batch.done.size())
                       + (batch.done.size() == 1 ? " Dokument" : " Dokumenten") + " abgelegt.\n" + list;
    if (!closing.empty())
        text += "\n\n" + closing;
    const bool allFiled = filed == batch.done.size();
    platform.messages.Show(text, support::MsgButtons::Ok,
                           allFiled ? support::MsgIcon::Information : support::MsgIcon::Warning);
    batch.inbox.reset(); // an unexpected claim still held goes back
    platform.programEnd.End(allFiled ? 0 : 3);
}

void ImportDialogLogic::Private::RefreshGroups()
{
    std::vector<std::string> groups;
    int32_t n = 0;
    Try([&] { n = Session().GroupCatalog().ListGroups(state.CurrentPatientId, groups, 0); });
    Try([&] { c.CGRUPPE.Clear(); });
    for (int64_t k = 0; k <= n; ++k) {
        if (k >= static_cast<int64_t>(groups.size()))
            break; // the remaining positions do not exist
        const std::string &name = groups[static_cast<size_t>(k)];
        if (!TrimSpaces(name).empty())
            Try([&] { c.CGRUPPE.AddItem(name); });
    }
}

// Without a guard of its own: the first failing step ends it. A failing
// catalogue call therefore leaves the previous titles in place.
void ImportDialogLogic::Private::ListItemsOrThrow(bool &All)
{
    const std::string group = c.CGRUPPE.Text();
    const std::string subHeading = c.CTITELS.Text();
    std::vector<std::string> titles, matchCodes;
    const int32_t n = Session().GroupCatalog().ListTitles(state.CurrentPatientId, group, subHeading, titles,
                                                          matchCodes, All);
    c.CTITEL.Clear();
    c.CMATCH.Clear();
    // The title goes in before its match code, so when the match codes run
    // out first, CTITEL holds one entry more than CMATCH.
    for (int64_t k = 0; k <= n; ++k) {
        if (k >= static_cast<int64_t>(titles.size()))
            return;
        c.CTITEL.AddItem(titles[static_cast<size_t>(k)]);
        if (k >= static_cast<int64_t>(matchCodes.size()))
            return;
        c.CMATCH.AddItem(matchCodes[static_cast<size_t>(k)]);
    }
}

void ImportDialogLogic::Private::ListItems(bool &All)
{
    Try([&] { ListItemsOrThrow(All); });
}

void ImportDialogLogic::Private::GroupClick()
{
    std::vector<std::string> subHeadings;
    int32_t n = 0;
    Try([&] { n = Session().GroupCatalog().ListSubGroups(state.CurrentPatientId, c.CGRUPPE.Text(), subHeadings, 0); });
    ForgetMatch();
    Try([&] { c.CTITELS.Clear(); });
    Try([&] { c.CTITEL.Clear(); });
    Try([&] { c.CTITEL.SetText(""); });
    Try([&] { c.CTITELS.SetText(""); });
    if (n != 0) {
        Try([&] { c.CTITELS.SetShown(true); });
        for (int64_t k = 0; k <= n; ++k) {
            if (k >= static_cast<int64_t>(subHeadings.size()))
                break;
            Try([&] { c.CTITELS.AddItem(subHeadings[static_cast<size_t>(k)]); });
        }
        Try([&] { c.CTITELS.SetFocus(); });
    } else {
        bool all = state.ShowAllGroups;
        ListItems(all);
        Try([&] { c.CTITELS.SetShown(false); });
        Try([&] { c.CTITEL.SetFocus(); });
    }
}

// Title, group and sub-heading on screen are still those the match code was
// taken with. Blanks around the title do not make it another title.
bool ImportDialogLogic::Private::MatchStillShown()
{
    bool same = false;
    Try([&] {
        same = support::text::TrimSpaceTab(c.CTITEL.Text()) == support::text::TrimSpaceTab(matchTitle)
               && c.CGRUPPE.Text() == matchGroup && c.CTITELS.Text() == matchSubHeading;
    });
    return same;
}

// MATCH holds the code of the title chosen from the list, and only while
// that title is the one shown. Cleared, a title is filed the way titles
// without a code are (QTX_EXT_FILE_LNK, or refused by CHANGEAKTEENTRY).
void ImportDialogLogic::Private::ForgetMatch()
{
    matchTitle.clear();
    matchGroup.clear();
    matchSubHeading.clear();
    Try([&] { c.MATCH.SetCaption(""); });
    Try([&] { c.CMATCH.SetListIndex(-1); });
}

// The match code of the selected title, remembered with the title it belongs to.
void ImportDialogLogic::Private::TakeMatch()
{
    Try([&] { c.MATCH.SetCaption(""); });
    Try([&] { c.MATCH.SetCaption(c.CMATCH.List(c.CTITEL.ListIndex())); });
    matchTitle.clear();
    matchGroup.clear();
    matchSubHeading.clear();
    Try([&] { matchTitle = c.CTITEL.Text(); });
    Try([&] { matchGroup = c.CGRUPPE.Text(); });
    Try([&] { matchSubHeading = c.CTITELS.Text(); });
}

void ImportDialogLogic::Private::TitleTextChanged()
{
    std::string shown;
    if (!Try([&] { shown = c.CTITEL.Text(); }) || support::text::TrimSpaceTab(shown) != support::text::TrimSpaceTab(matchTitle))
        ForgetMatch();
}

// A group or sub-heading typed into its field is another choice, as one
// chosen from the list is: the code of the earlier title does not go with it.
void ImportDialogLogic::Private::ChoiceTextChanged()
{
    std::string group, subHeading;
    if (!Try([&] { group = c.CGRUPPE.Text(); }) || !Try([&] { subHeading = c.CTITELS.Text(); })
        || group != matchGroup || subHeading != matchSubHeading)
        ForgetMatch();
}

void ImportDialogLogic::Private::SubHeadingClick()
{
    ForgetMatch();
    bool all = false;
    ListItems(all);
    Try([&] {
        c.CTITEL.SetText(RememberedTitle(c.CTITELS.Text()));
    });
    if (variant.subHeadingStopsWithoutTitle) {
        bool stop = true; // a condition that cannot be read counts as met
        Try([&] { stop = c.CTITEL.Text().empty(); });
        if (stop)
            return;
    }
    int32_t position = -1;
    Try([&] { position = c.CTITEL.FindItem(c.CTITEL.Text()); });
    if (position == -1)
        return; // a remembered title no longer listed stays as typed text, without a code
    Try([&] { c.CTITEL.SetListIndex(position); });
    TakeMatch();
}

void ImportDialogLogic::Private::TitleClick()
{
    TakeMatch();
    std::string matchCode;
    if (!Try([&] { matchCode = c.MATCH.Caption(); }) || matchCode.empty())
        return;

    // A permission that cannot be obtained is a refusal.
    bool allowed = false;
    Try([&] {
        suite::HostUserSettings &settings = Session().UserSettings();
        allowed = settings.GetAccessRight(settings.UserName(), matchCode, 0) >= 2;
    });
    if (allowed) {
        Try([&] {
            support::WriteProfileString(state.UserProfileFile, RememberedTitles, c.CTITELS.Text(),
                                        c.CTITEL.Text());
        });
        return;
    }
    platform.messages.Show("Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!",
                           support::MsgButtons::Ok, support::MsgIcon::None);
    Try([&] { support::WriteProfileString(state.UserProfileFile, RememberedTitles, c.CTITELS.Text(), ""); });
    ForgetMatch();
    Try([&] { c.CTITEL.SetText(""); });
}

// The description is held to 250 characters by dropping every further key.
void ImportDialogLogic::Private::MemoKeyPress(int16_t &keyCode)
{
    Try([&] {
        if (CharacterCount(c.CMEMO.Text()) >= MemoLimit)
            keyCode = 0;
    });
}

ImportDialogLogic::ImportDialogLogic(const Variant &variant, DialogControls &controls, Platform &platform,
                                     suite::HostFactory &factory)
    : d(std::make_unique<Private>(variant, controls, platform, factory))
{
    Private *p = d.get();
    // Handlers run from the window's event dispatch; nothing may escape them.
    controls.NVButton1.SetClickHandler([p] { p->OkClick(); });
    controls.NVButton2.SetClickHandler([p] { Try([p] { p->CancelClick(); }); });
    controls.NVButton3.SetClickHandler([p] { Try([p] { p->Relogin(); }); });
    controls.CGRUPPE.SetClickHandler([p] { Try([p] { p->GroupClick(); }); });
    controls.CTITELS.SetClickHandler([p] { Try([p] { p->SubHeadingClick(); }); });
    controls.CTITEL.SetClickHandler([p] { Try([p] { p->TitleClick(); }); });
    controls.CTITEL.SetChangeHandler([p] { Try([p] { p->TitleTextChanged(); }); });
    controls.CGRUPPE.SetChangeHandler([p] { Try([p] { p->ChoiceTextChanged(); }); });
    controls.CTITELS.SetChangeHandler([p] { Try([p] { p->ChoiceTextChanged(); }); });
    controls.CMEMO.SetKeyPressHandler([p](int16_t &keyCode, int16_t) { p->MemoKeyPress(keyCode); });
    if (variant.bringsToTopOnActivate)
        controls.window.SetActivateHandler([p] { Try([p] { p->c.window.BringToTop(); }); });
}

ImportDialogLogic::~ImportDialogLogic() = default;

void ImportDialogLogic::Initialize()
{
    // DataRoot is still empty here, so "{APPPATH}" in WORKPATH stands for the
    // program's own folder.
    support::SetDataRoot("");
    std::string root;
    Try([&] { root = support::ReadProfileString(support::ProgramFolder() + "/FOLIANT.INI", "STANDARD", "WORKPATH"); });
    std::string fromRegistry;
    Try([&] {
        support::ReadRegistryValue(support::Hive::CurrentUser, LoginKey, "LAST_FOLIANT_DATA_APPPATH", fromRegistry);
    });
    if (!fromRegistry.empty())
        root = fromRegistry;
    // Values written on Windows end in a backslash, ours in a slash.
    const std::string trimmed = TrimSpaces(root);
    if (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
        root.pop_back();
    support::SetDataRoot(root);
}

void ImportDialogLogic::Load(const std::string &commandLine)
{
    Try([&] { d->Load(commandLine); });
}

void ImportDialogLogic::LoadDocuments(const std::vector<std::string> &documents)
{
    if (documents.size() < 2) {
        Load(documents.empty() ? std::string() : documents.front());
        return;
    }
    Private::Batch &b = d->batch;
    b.active = true;
    b.total = documents.size();
    b.current = documents.front();
    b.waiting.assign(documents.begin() + 1, documents.end());
    Private *p = d.get();
    Try([&] { d->c.window.SetCloseHandler([p] { Try([p] { p->CancelClick(); }); }); });
    Load(b.current);
}

void ImportDialogLogic::LoadInbox(const std::string &host)
{
    Private::Batch &b = d->batch;
    b.active = true;
    b.fromInbox = true;
    b.host = host;
    Private *p = d.get();
    Try([&] { d->c.window.SetCloseHandler([p] { Try([p] { p->CancelClick(); }); }); });
    // The document is claimed once the user's profile names the inbox.
    Load("--eingang");
}

void ImportDialogLogic::SetCurrentDocumentHandler(std::function<void(const std::string &path)> handler)
{
    d->onCurrentDocument = std::move(handler);
}

std::string ImportDialogLogic::idpath(const int32_t &id) const
{
    return records::idpath(id);
}

std::string ImportDialogLogic::idAkte(const int32_t &id) const
{
    return records::idAkte(d->state.RecordStoreRoot, id);
}

void ImportDialogLogic::ListItems(bool &All)
{
    d->ListItems(All);
}

void ImportDialogLogic::RefreshGroups()
{
    d->RefreshGroups();
}

void ImportDialogLogic::AddFiles(const std::string &PDFFileName)
{
    Try([&] {
        import::ImportContext ctx = d->Context();
        import::AddFiles(ctx, PDFFileName);
    });
}

import::DialogState &ImportDialogLogic::state()
{
    return d->state;
}

void ImportDialogLogic::SetShownDocument(import::ShownDocument *shown)
{
    d->shown = shown;
}

} // namespace app
