// Start-up, configuration, user, patient and sign-in of the dialog logic,
// over real INI files, a real registry store and the scripted suite.
#include "LogicFixture.h"

#include <cstdlib>

#include <unistd.h>

#include "app/logic/RememberedPassword.h"
#include "support/Standardprozeduren.h"

#include <algorithm>
#include <sys/stat.h>

namespace logictest {
namespace {

using support::MsgButtons;
using support::MsgIcon;

// Matches the whole recorded string, so a call has to be spelled with its arguments exactly as the
// fake logs it, such as "SignIn anna silent".
bool contains(const std::vector<std::string> &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Counts the entries that begin with the prefix. "SignIn" counts both "SignIn anna silent" and
// "SignIn anna interactive", but not "SetInteractiveSignIn true", because the match is tied to
// position 0.
long countPrefix(const std::vector<std::string> &calls, const std::string &prefix)
{
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string &c) { return c.compare(0, prefix.size(), prefix) == 0; });
}

// --- DataRoot -------------------------------------------------------------

struct DataRootCase
{
    const char *label;
    const char *workpath; // "{PROG}", "{ROOT}" stand for the test's folders; nullptr: no FOLIANT.INI
    const char *registry; // nullptr: no registry value
    const char *expected;
};

class DataRootTest : public LogicTest, public ::testing::WithParamInterface<DataRootCase>
{
protected:
    // Works on its own copy and replaces a token until none is left. The search restarts at the
    // front after a replacement, so a folder name that contained its own token would never end the
    // loop. "{APPPATH}" is not a token here and reaches the INI file unchanged, for the code under
    // test to resolve.
    std::string expand(std::string text)
    {
        for (auto [token, value] : {std::pair{std::string("{PROG}"), prog}, std::pair{std::string("{ROOT}"), root}}) {
            for (size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), value);
        }
        return text;
    }
};

TEST_P(DataRootTest, FromFoliantIniAndRegistry)
{
    const auto &c = GetParam();
    // Clears whatever the fixture put there, so that a case with a null workpath really runs
    // without the file.
    std::filesystem::remove(prog + "/FOLIANT.INI");
    if (c.workpath)
        tmp.write("prog/FOLIANT.INI", "[STANDARD]\nWORKPATH=" + expand(c.workpath) + "\n");
    // The user entry is written in every case; only the second value varies. A null registry
    // leaves that value out, while "" writes it empty, and the two are separate cases.
    std::vector<RegistryValue> values{{"QTX", "LastUser", "anna"}};
    if (c.registry)
        values.push_back({"LOGIN", "LAST_FOLIANT_DATA_APPPATH", expand(c.registry)});
    // The INI file and the registry have to be complete before create(), because the data root is
    // checked right after it, without a start.
    writeRegistry(values);

    create();

    EXPECT_EQ(support::DataRoot(), expand(c.expected));
}

// A non-empty registry value wins over WORKPATH, and an empty one leaves WORKPATH in force. One
// trailing slash or backslash is dropped from either source: "D:\PRAXIS\" becomes "D:\PRAXIS".
// With neither source the root is the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataRootTest,
    ::testing::Values(DataRootCase{"AppPathWithSlash", "{APPPATH}/", nullptr, "{PROG}"},
                      DataRootCase{"AppPathWithBackslash", "{APPPATH}\\", nullptr, "{PROG}"},
                      DataRootCase{"TrailingSlashRemoved", "{ROOT}/", nullptr, "{ROOT}"},
                      DataRootCase{"WindowsPathLosesBackslash", "D:\\PRAXIS\\", nullptr, "D:\\PRAXIS"},
                      DataRootCase{"RegistryOverridesWorkpath", "/nirgends/PRAXIS", "{ROOT}", "{ROOT}"},
                      DataRootCase{"RegistryTrailingSlashRemoved", "/nirgends/PRAXIS", "{ROOT}/", "{ROOT}"},
                      DataRootCase{"EmptyRegistryValueIgnored", "{ROOT}", "", "{ROOT}"},
                      DataRootCase{"NothingConfigured", nullptr, nullptr, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// --- Load, first half --------------------------------------------------------

TEST_F(LogicTest, EmptyCommandLineEndsSilentlyBeforeAnythingElse)
{
    start("");

    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(factory.sessionsCreated, 0);
    // A left edge of -1 is the mark of a window that nobody has positioned, so this shows that the
    // start ended before centring.
    EXPECT_EQ(dlg.window.left, -1.0f) << "not centred";
    EXPECT_FALSE(std::filesystem::exists(localDataDir()));
}

TEST_F(LogicTest, QuotedCommandLineWithBlanksShowsTheBarePath)
{
    // The blanks stand outside the quotes, so this string names no existing entry as it is and has
    // to be cleaned to reach the document.
    start("  \"" + doc + "\"  ");

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(dlg.PFilename.caption, doc);
    EXPECT_NE(dlg.window.left, -1.0f) << "centred";
}

// An argument that names an existing entry is the document exactly as given;
// quotes and blanks are cleaned off only when the exact text names nothing.
// A folder or device is shown as well, so that OK refuses it by its name.
struct CommandLineCase
{
    const char *label;
    // A name ending in "/" is created as a folder, the others as small files; an empty name is not
    // allowed, since the last character is looked at.
    std::vector<std::string> files; // below Eingang/, created before the start
    std::string commandLine;        // below Eingang/, unless it starts with "/" or a quote
    std::string expected;           // below Eingang/; "" for an empty caption
};

class CommandLineTest : public LogicTest, public ::testing::WithParamInterface<CommandLineCase>
{
};

TEST_P(CommandLineTest, NamesTheDocumentThatWasMeant)
{
    const auto &c = GetParam();
    const std::string folder = tmp.str() + "/Eingang/";
    for (const auto &f : c.files) {
        if (f.back() == '/')
            std::filesystem::create_directories(folder + f);
        else
            tmp.write("Eingang/" + f, "%PDF-1.4 " + f + "\n");
    }
    // The folder has to go inside the quotes: "\"Befund.pdf\"  " becomes a quote, the full path, a
    // quote and two blanks. An absolute argument such as /dev/null is passed on untouched. The
    // command line must not be empty, because its first character decides.
    std::string line = c.commandLine;
    if (line.front() == '"')
        line = "\"" + folder + line.substr(1);
    else if (line.front() != '/')
        line = folder + line;
    start(line);

    EXPECT_FALSE(end.ended);
    // Mirrors how the line was built: empty stays empty, an absolute path is compared as it is,
    // and the rest gets the folder in front.
    EXPECT_EQ(dlg.PFilename.caption, c.expected.empty() ? std::string()
                                     : c.expected.front() == '/' ? c.expected
                                                                 : folder + c.expected);
}

// In the first two cases both the exact name and its cleaned form exist, so cleaning too early
// would pick the wrong file and fail. In the next two only the bare name exists, so the cleaned
// form is the right answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"quotes_in_the_name", {"Befund \"neu\".pdf", "Befund neu.pdf"}, "Befund \"neu\".pdf",
                        "Befund \"neu\".pdf"},
        CommandLineCase{"trailing_blank_in_the_name", {"Befund.pdf ", "Befund.pdf"}, "Befund.pdf ", "Befund.pdf "},
        CommandLineCase{"quoted_with_blanks_names_nothing_exactly", {"Befund.pdf"}, "\"Befund.pdf\"  ", "Befund.pdf"},
        CommandLineCase{"trailing_blank_cleaned_when_only_the_bare_name_exists", {"Befund.pdf"}, "Befund.pdf ",
                        "Befund.pdf"},
        CommandLineCase{"folder", {"Ordner/"}, "Ordner", "Ordner"},
        CommandLineCase{"device", {}, "/dev/null", "/dev/null"},
        CommandLineCase{"nothing", {}, "fehlt.pdf", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// A document in a folder the user may not search cannot be looked at, but
// it is named: OK then says that it may not be read, naming it, instead of
// an empty name. Root may search every folder, so the start runs as nobody.
TEST_F(LogicTest, DocumentInAFolderThatMayNotBeSearchedIsStillNamed)
{
    // Switching to another user id needs root, and root is also what makes the folder's mode
    // meaningless, so without root the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start as another user";
    const std::string document = tmp.write("Eingang/zu/Befund.pdf", "%PDF-1.4\n");
    // Opens the folders below the temporary one to mode 0755, so that the only obstacle left on
    // the way is the one set up last. The iterator does not visit the starting folder itself,
    // which is why that one gets its own call afterwards.
    for (const auto &e : std::filesystem::recursive_directory_iterator(tmp.path()))
        if (e.is_directory())
            std::filesystem::permissions(e.path(), std::filesystem::perms::all & ~std::filesystem::perms::group_write
                                                       & ~std::filesystem::perms::others_write);
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec
                                                 | std::filesystem::perms::others_exec);
    // Has to come after the loop, which would otherwise open this folder again. With owner rights
    // only, user 65534 cannot search it.
    std::filesystem::permissions(tmp.str() + "/Eingang/zu", std::filesystem::perms::owner_all);
    // The statement runs in a child process, so giving up root does not affect the tests that
    // follow. The group is changed first, because after the user change the process would no
    // longer have the right to do it. Exit code 2 means the switch failed, 1 a different caption
    // and 0 a match. _Exit skips destructors and exit handlers, so the child does not tear down
    // the fixture that the parent still uses.
    EXPECT_EXIT(
        {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                std::_Exit(2);
            start("\"" + document + "\"");
            std::_Exit(dlg.PFilename.caption == document ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LogicTest, DocumentThatDoesNotExistLeavesPFilenameEmptyAndStillStarts)
{
    // A missing document is not fatal: the caption stays empty, yet the start goes on as far as
    // the sign-in, which the user label shows.
    start("\"" + tmp.str() + "/Eingang/fehlt.pdf\"");

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(dlg.PFilename.caption, "");
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer anna");
}

TEST_F(LogicTest, ConfigurationValuesAndLocalDataDir)
{
    startWithDocument();

    // The state is read after a complete start, so these values come from the fixture's INI files
    // and registry by the same path the program takes.
    auto &s = logic->state();
    EXPECT_EQ(s.StdConfFile, root + "/CONFIG/STDCONF.INI");
    EXPECT_EQ(s.RecordStoreRoot, root + "/AKTEN");
    EXPECT_TRUE(s.ShowAllGroups);
    EXPECT_EQ(s.EventExpirationDays, "14");
    EXPECT_EQ(s.LocalDataDir, localDataDir());
    EXPECT_TRUE(std::filesystem::is_directory(localDataDir()));
    EXPECT_EQ(s.UserProfileFile, annaProfile());
    EXPECT_EQ(s.CurrentPatientId, 1500);
}

TEST_F(LogicTest, MissingStandardConfigurationShowsItsMessageAndEnds)
{
    std::filesystem::remove(root + "/CONFIG/STDCONF.INI");

    startWithDocument();

    // ASSERT rather than EXPECT, because the lines below index the first message and would read
    // past an empty list.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text,
              "Die Standard Configurationsdatei " + root + "/CONFIG/STDCONF.INI wurde nicht gefunden!");
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(factory.sessionsCreated, 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/CONFIG/STDCONF.INI")) << "nothing written after the message";
}

struct ExpiryCase
{
    const char *label;
    const char *line; // the PROCESSING line, nullptr: none
    const char *expected;
    // True when the default of 30 must also have been stored in STDCONF.INI, false when the file
    // has to stay byte for byte as it was.
    bool rewritten;
};

class ExpiryTest : public LogicTest, public ::testing::WithParamInterface<ExpiryCase>
{
};

TEST_P(ExpiryTest, EventExpirationDays)
{
    const auto &c = GetParam();
    // The whole file is built here so that it can be compared as text later. A null line leaves an
    // empty PROCESSING section.
    const std::string conf = std::string("[PATH]\nAKTEN=x\n[PROCESSING]\n") + (c.line ? c.line : "") + "\n";
    tmp.write("praxis/CONFIG/STDCONF.INI", conf);

    startWithDocument();

    EXPECT_EQ(logic->state().EventExpirationDays, c.expected);
    const std::string after = tmp.read("praxis/CONFIG/STDCONF.INI");
    // A rewritten file is checked through the key alone, since its layout may differ from the text
    // above. In the other case the full text counts: "  7  " is read as "7", but the blanks in the
    // file remain.
    if (c.rewritten)
        EXPECT_EQ(support::ReadProfileString(root + "/CONFIG/STDCONF.INI", "PROCESSING",
                                             "STDAKTEEventExpirationDays"),
                  "30");
    else
        EXPECT_EQ(after, conf) << "file not written";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpiryTest,
                         ::testing::Values(ExpiryCase{"Present14", "STDAKTEEventExpirationDays=14", "14", false},
                                           ExpiryCase{"BlanksAround", "STDAKTEEventExpirationDays=  7  ", "7", false},
                                           ExpiryCase{"Empty", "STDAKTEEventExpirationDays=", "30", true},
                                           ExpiryCase{"OnlyBlanks", "STDAKTEEventExpirationDays=   ", "30", true},
                                           ExpiryCase{"Missing", nullptr, "30", true}),
                         [](const auto &info) { return std::string(info.param.label); });

struct ShowAllCase
{
    const char *label;
    const char *line;
    bool expected;
};

class ShowAllGroupsTest : public LogicTest, public ::testing::WithParamInterface<ShowAllCase>
{
};

TEST_P(ShowAllGroupsTest, ReadAsANumber)
{
    const auto &c = GetParam();
    // The expiry days are given so that their default does not have to be written during this
    // start; only the PROGRAM line differs between the cases.
    tmp.write("praxis/CONFIG/STDCONF.INI",
              std::string("[PROGRAM]\n") + c.line + "\n[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");

    startWithDocument();

    EXPECT_EQ(logic->state().ShowAllGroups, c.expected);
    // The guard protects back(), which is undefined on an empty list. The flag is checked twice,
    // in the state and where it is handed on.
    ASSERT_FALSE(session.catalog.allFlags.empty());
    EXPECT_EQ(session.catalog.allFlags.back(), c.expected) << "passed to the title list of the first group";
}

// Any number other than zero switches the option on, including -1 and 2. A missing key and text
// that is not a number, such as "ja", count as off.
INSTANTIATE_TEST_SUITE_P(Cases, ShowAllGroupsTest,
                         ::testing::Values(ShowAllCase{"Missing", "", false},
                                           ShowAllCase{"One", "IMPORTSHOWALLGROUPS=1", true},
                                           ShowAllCase{"MinusOne", "IMPORTSHOWALLGROUPS=-1", true},
                                           ShowAllCase{"Two", "IMPORTSHOWALLGROUPS=2", true},
                                           ShowAllCase{"Zero", "IMPORTSHOWALLGROUPS=0", false},
                                           ShowAllCase{"Ja", "IMPORTSHOWALLGROUPS=ja", false}),
                         [](const auto &info) { return std::string(info.param.label); });

// --- User and patient --------------------------------------------------------

TEST_F(LogicTest, LastUserWithBlanksIsTrimmed)
{
    writeRegistry({{"QTX", "LastUser", "  anna  "}});

    startWithDocument();

    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer anna");
    EXPECT_EQ(logic->state().UserProfileFile, annaProfile());
    // The logged call shows that the trimmed name is also what reaches the session, not just the
    // label and the profile path.
    EXPECT_TRUE(contains(session.calls, "SignIn anna silent"));
}

TEST_F(LogicTest, StdUserIsTheFallbackForAnEmptyLastUser)
{
    // The value exists but is empty, which must be treated like no user at all, so that STDUSER
    // from HLUSER.INI is asked next.
    writeRegistry({{"QTX", "LastUser", ""}});
    tmp.write("local/QTXDATA/HLUSER.INI", "[ANMELDUNG]\nSTDUSER=bernd\n");
    tmp.write("praxis/CONFIG/USER/bernd.INI", "[Patient]\nPATID=7\n");
    // Scripts one accepted attempt, so the silent sign-in succeeds without a remembered password
    // for this user.
    session.signInAnswers = {true};

    startWithDocument();

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_EQ(logic->state().UserProfileFile, root + "/CONFIG/USER/bernd.INI");
    EXPECT_EQ(logic->state().CurrentPatientId, 7);
    ASSERT_FALSE(factory.settings.empty());
    EXPECT_EQ(factory.settings[0]->calls,
              (std::vector<std::string>{"LoadFile " + root + "/CONFIG/USER.SET", "SelectUser bernd"}));
}

TEST_F(LogicTest, NoUserShowsTheNotStartedMessageAndEnds)
{
    // An empty registry and no HLUSER.INI written here leave both sources of a user name without
    // an answer.
    writeRegistry({});

    startWithDocument();

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Halcyra wurde auf diesem PC noch nicht gestartet! ");
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(factory.sessionsCreated, 0);
}

struct PatientCase
{
    const char *label;
    // The complete text of the user's profile; "" leaves an empty file rather than none.
    const char *profile;
};

class NoPatientTest : public LogicTest, public ::testing::WithParamInterface<PatientCase>
{
};

// The patient is settled before a session is created, so an unusable PATID ends the start with no
// sign-in to undo.
TEST_P(NoPatientTest, ShowsThePatientMessageAndEndsBeforeAnySignIn)
{
    tmp.write("praxis/CONFIG/USER/anna.INI", GetParam().profile);

    startWithDocument();

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Patient konnte nicht ermittelt werden!");
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(factory.sessionsCreated, 0) << "no sign-in";
    EXPECT_EQ(dlg.PFilename.caption, "");
}

// The number has to be valid as a whole: "12a" is not read as 12, nor "1.5" as 1, since either
// could open the record of a different patient. 99999999999 exceeds the 32-bit range and is
// refused instead of being cut down. Zero counts as no patient.
INSTANTIATE_TEST_SUITE_P(Cases, NoPatientTest,
                         ::testing::Values(PatientCase{"Zero", "[Patient]\nPATID=0\n"},
                                           PatientCase{"Missing", "[Patient]\n"},
                                           PatientCase{"Empty", "[Patient]\nPATID=\n"},
                                           PatientCase{"NotANumber", "[Patient]\nPATID=12a\n"},
                                           PatientCase{"Fraction", "[Patient]\nPATID=1.5\n"},
                                           PatientCase{"TooLarge", "[Patient]\nPATID=99999999999\n"},
                                           PatientCase{"NoProfile", ""}),
                         [](const auto &info) { return std::string(info.param.label); });

// --- Sign-in ---------------------------------------------------------------

TEST_F(LogicTest, SessionIsSetUpInOrderBeforeTheSilentSignIn)
{
    session.signInAnswers = {true};

    startWithDocument();

    // The range of five below needs at least five entries. Later calls may follow, so only the
    // beginning of the log is fixed.
    ASSERT_GE(session.calls.size(), 5u);
    // The session must know its folders and be switched to non-interactive before the first
    // attempt, or the silent sign-in would run with the wrong settings.
    EXPECT_EQ(std::vector<std::string>(session.calls.begin(), session.calls.begin() + 5),
              (std::vector<std::string>{"SetDataRoot " + root, "SetProgramPath " + prog, "SetInteractiveSignIn false",
                                        "SetStartFlag true", "SignIn anna silent"}));
    EXPECT_EQ(factory.sessionsCreated, 1);
    ASSERT_EQ(factory.settings.size(), 1u) << "only the dialog's own settings object";
    EXPECT_EQ(factory.settings[0]->calls,
              (std::vector<std::string>{"LoadFile " + root + "/CONFIG/USER.SET", "SelectUser anna"}));
}

TEST_F(LogicTest, BlockAfterSignInFillsTheDialog)
{
    // Both controls are hidden beforehand, so finding them visible proves that the start showed
    // them.
    dlg.ULAB.visible = false;
    dlg.NVButton3.visible = false;

    startWithDocument();

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer anna");
    EXPECT_TRUE(dlg.ULAB.visible);
    EXPECT_TRUE(dlg.NVButton3.visible);
    EXPECT_EQ(session.selectedPatient, 1500);
    // No answers are scripted and no password is remembered, so the silent attempt is refused and
    // the interactive one succeeds. The positions in the log then show that the patient is
    // selected only after that.
    const auto signIn = std::find(session.calls.begin(), session.calls.end(), "SignIn anna interactive");
    const auto select = std::find(session.calls.begin(), session.calls.end(), "SelectPatient 1500");
    EXPECT_LT(signIn, select);
    EXPECT_EQ(session.catalog.refreshes, 1);
    EXPECT_EQ(session.record.asked, (std::vector<std::string>{"GesamtName"}));
    EXPECT_EQ(dlg.Label5.caption, "Muster, Max");
    EXPECT_EQ(dlg.AkteNew.loadedPath, root + "/CONFIG/AKTE/STANDARD.HLA");
    EXPECT_EQ(dlg.CGRUPPE.items, (std::vector<std::string>{"Akten-Eingang", "Befunde", "Briefe"}));
    EXPECT_EQ(dlg.CGRUPPE.text, "Akten-Eingang");
    // The group handler ran once, on the design-time group.
    EXPECT_EQ(session.catalog.allFlags.size(), 1u);
    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Eingang", "Sonstiges"}));
    EXPECT_FALSE(dlg.CTITELS.visible);
}

// A failure in one step must not stop the next ones. The name and the group list fail here, yet
// the record layout is still loaded.
TEST_F(LogicTest, FailingCallsInTheBlockAreSkippedAndTheDialogStillShows)
{
    session.record.failing = true;
    session.catalog.failGroups = true;
    // A value set in advance tells a skipped step from one that cleared the label: it has to
    // survive the start.
    dlg.Label5.caption = "vorher";

    startWithDocument();

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(dlg.Label5.caption, "vorher");
    EXPECT_TRUE(dlg.CGRUPPE.items.empty());
    EXPECT_EQ(dlg.AkteNew.loadedPath, root + "/CONFIG/AKTE/STANDARD.HLA");
}

TEST_F(LogicTest, SilentRefusedInteractiveAcceptedStoresTheSealedPasswordAndNextStartIsSilent)
{
    // Nothing remembered: the silent attempt with "" is refused, the user then types it.
    startWithDocument();

    ASSERT_FALSE(end.ended);
    EXPECT_EQ(countPrefix(session.calls, "SignIn"), 2);
    EXPECT_TRUE(contains(session.calls, "SetInteractiveSignIn true"));
    // The raw file is searched for the clear password and for its scrambled form, as neither may
    // appear in any line of it.
    const std::string hluser = tmp.read("local/QTXDATA/HLUSER.INI");
    EXPECT_EQ(hluser.find(session.acceptedPassword), std::string::npos) << "password not in clear text";
    EXPECT_EQ(hluser.find(support::ScrambleText(session.acceptedPassword)), std::string::npos)
        << "nor in the old scramble";
    const std::string stored = support::ReadProfileString(hlUser(), "ANMELDUNG", "anna");
    // Searching backwards from position 0 can only match at 0, so this asks whether the stored
    // value starts with the marker.
    EXPECT_EQ(stored.rfind(app::RememberedPassword::Marker, 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((localDataDir() + "/" + app::RememberedPassword::KeyFileName).c_str(), &st), 0);
    // The mask removes the file type bits. What is left must be 0600: the key is readable and
    // writable by its owner alone, because whoever has it can open the sealed password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start.
    FakeDialog dlg2;
    // A new dialog, factory and logic share only the variant and the platform with the first
    // start. What carries over is therefore on disk or in the registry, and a single silent
    // attempt shows that the sealed password was read back.
    FakeFactory factory2;
    app::ImportDialogLogic logic2(variant, dlg2.controls, platform, factory2);
    logic2.Initialize();
    logic2.Load("\"" + doc + "\"");

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(countPrefix(factory2.session->calls, "SignIn"), 1);
    EXPECT_TRUE(contains(factory2.session->calls, "SignIn anna silent"));
    EXPECT_EQ(dlg2.ULAB.caption, "Angemeldet als Benutzer anna");
}

TEST_F(LogicTest, BothSignInsRefusedEndsWithoutMessage)
{
    // One refusal is for the silent attempt and one for the interactive attempt.
    session.signInAnswers = {false, false};

    startWithDocument();

    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(messages.shown.empty());
    // The label keeps its fixed text with the blank at the end, but no name follows, since nobody
    // is signed in.
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer ");
    EXPECT_FALSE(contains(session.calls, "SelectPatient 1500"));
    EXPECT_FALSE(std::filesystem::exists(hlUser()));
}

// A session that never reports a password to remember.
class NoPasswordSession : public fakes::FakeSession
{
public:
    std::string Password() override { return {}; }
};

TEST_F(LogicTest, EmptyReportedPasswordWritesNothingAndKeepsTheRememberedOne)
{
    // The remembered password is in the old scrambled form, which a sign-in with a reported
    // password would replace by the sealed one.
    const std::string before = "[ANMELDUNG]\nanna=" + support::ScrambleText("alt") + "\n";
    tmp.write("local/QTXDATA/HLUSER.INI", before);
    auto quiet = std::make_unique<NoPasswordSession>();
    quiet->signInAnswers = {true};
    // The pointer is taken before the move, because ownership then passes to the factory and the
    // local unique_ptr is empty.
    auto *quietSession = quiet.get();
    factory.next = std::move(quiet);
    factory.session = quietSession;

    startWithDocument();

    EXPECT_FALSE(end.ended);
    // Comparing the full text shows that the old entry was neither emptied nor converted. The key
    // file must not appear either, as nothing was sealed.
    EXPECT_EQ(tmp.read("local/QTXDATA/HLUSER.INI"), before);
    EXPECT_FALSE(std::filesystem::exists(localDataDir() + "/" + app::RememberedPassword::KeyFileName));
}

TEST_F(LogicTest, OldScrambledPasswordSignsInSilentlyAndIsReplacedBySealedForm)
{
    tmp.write("local/QTXDATA/HLUSER.INI",
              "[ANMELDUNG]\nSTDUSER=anna\nanna=" + support::ScrambleText(session.acceptedPassword) + "\n");

    startWithDocument();

    EXPECT_FALSE(end.ended);
    // No answers are scripted, so one attempt means that the old value was unscrambled to the
    // accepted password; a wrong value would have led to a second, interactive attempt.
    EXPECT_EQ(countPrefix(session.calls, "SignIn"), 1) << "silent sign-in with the old value";
    const std::string stored = support::ReadProfileString(hlUser(), "ANMELDUNG", "anna");
    EXPECT_EQ(stored.rfind(app::RememberedPassword::Marker, 0), 0u);
    // Replacing one user's entry must leave the other keys of the section alone.
    EXPECT_EQ(support::ReadProfileString(hlUser(), "ANMELDUNG", "STDUSER"), "anna");
    // Reads the value back through a separate object, which has to find the key in the local
    // folder. With the comparison inside EXPECT_TRUE, a failure prints neither password.
    EXPECT_TRUE(app::RememberedPassword(localDataDir()).Read("anna") == session.acceptedPassword);
}

// A remembered value that cannot be opened must act like no remembered value: the start goes on
// and tries the empty password, instead of ending or passing the stored text to the session.
TEST_F(LogicTest, UndecryptableRememberedValueSignsInWithEmptyPassword)
{
    tmp.write("local/QTXDATA/HLUSER.INI", "[ANMELDUNG]\nanna=sb1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
    session.acceptedPassword = ""; // only the empty password is accepted silently

    startWithDocument();

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(countPrefix(session.calls, "SignIn"), 1);
    EXPECT_TRUE(contains(session.calls, "SignIn anna silent"));
}

// --- Re-login --------------------------------------------------------------

TEST_F(LogicTest, ReloginAcceptedHidesSignsInAgainAndReloads)
{
    session.signInAnswers = {true};
    startWithDocument();
    ASSERT_FALSE(end.ended);

    // Meanwhile another user works in the suite, with another patient.
    writeRegistry({{"QTX", "LastUser", "bernd"}});
    tmp.write("praxis/CONFIG/USER/bernd.INI", "[Patient]\nPATID=7\n");
    session.catalog.groups = {"Briefe", "Akten-Eingang"};
    factory.loginName = "bernd";
    // Drops the log of the first start, so that the first five entries below belong to the new
    // sign-in.
    session.calls.clear();
    session.signInAnswers = {true, true};
    std::vector<std::string> windowLog;
    dlg.window.log = &windowLog;
    // The position and the caption are reset so that their new values can only come from the
    // reload.
    dlg.window.left = -1;
    dlg.PFilename.caption = "";

    dlg.NVButton3.click();

    EXPECT_FALSE(end.ended);
    ASSERT_GE(session.calls.size(), 5u);
    // The old user is signed out and the session reset before the new sign-in, which is
    // interactive from the outset with no silent attempt before it. Only after it is accepted does
    // the reload begin, with the data root.
    EXPECT_EQ(std::vector<std::string>(session.calls.begin(), session.calls.begin() + 5),
              (std::vector<std::string>{"SignOut", "Reset", "SetInteractiveSignIn true", "SignIn bernd interactive",
                                        "SetDataRoot " + root}));
    // The window is hidden before the sign-in and shown once the reload is done, so the old
    // patient's data is not on display in between.
    EXPECT_EQ(windowLog, (std::vector<std::string>{"HideWindow", "ShowWindow"}));
    EXPECT_NE(dlg.window.left, -1.0f) << "centred again";
    ASSERT_EQ(factory.settings.size(), 2u) << "the program-wide settings object is a second one";
    EXPECT_EQ(factory.sessionsCreated, 1) << "the session is kept";
    EXPECT_EQ(dlg.PFilename.caption, doc);
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_TRUE(dlg.ULAB.visible);
    EXPECT_TRUE(dlg.NVButton3.visible);
    EXPECT_EQ(session.selectedPatient, 7);
    EXPECT_EQ(dlg.CGRUPPE.items, (std::vector<std::string>{"Briefe", "Akten-Eingang"}));
}

TEST_F(LogicTest, ReloginRefusedEnds)
{
    // The first answer lets the start succeed, the second refuses the new sign-in. Here a single
    // refusal is enough to end.
    session.signInAnswers = {true, false};
    startWithDocument();
    ASSERT_FALSE(end.ended);

    dlg.NVButton3.click();

    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(messages.shown.empty());
    // The window stays hidden after the refusal: it was hidden once and not shown again, and the
    // user label and button are hidden too.
    EXPECT_FALSE(dlg.window.shown);
    EXPECT_EQ(dlg.window.hides, 1);
    EXPECT_FALSE(dlg.ULAB.visible);
    EXPECT_FALSE(dlg.NVButton3.visible);
    EXPECT_TRUE(contains(session.calls, "SignOut"));
}

// --- Activation and Cancel ------------------------------------------------------

TEST_F(LogicTest, ActivationBringsPellidorToTheTop)
{
    startWithDocument();
    dlg.window.activate();
    EXPECT_EQ(dlg.window.broughtToTop, 1);
}

TEST_F(LogicTest, PellidorNAHasNoActivationHandler)
{
    // The variant has to be replaced before the start, because the logic receives it when it is
    // constructed.
    variant = app::Variant::PellidorNA();
    startWithDocument();
    dlg.window.activate();
    EXPECT_EQ(dlg.window.broughtToTop, 0);
}

TEST_F(LogicTest, CancelEndsAtOnceAndWritesNothing)
{
    session.signInAnswers = {true};
    startWithDocument();
    // The snapshots are taken after the start, so that only what Cancel itself changes would make
    // a difference.
    const std::string profileBefore = tmp.read("praxis/CONFIG/USER/anna.INI");
    const std::string confBefore = tmp.read("praxis/CONFIG/STDCONF.INI");

    dlg.NVButton2.click();

    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(tmp.read("praxis/CONFIG/USER/anna.INI"), profileBefore);
    EXPECT_EQ(tmp.read("praxis/CONFIG/STDCONF.INI"), confBefore);
    // The record store folder does not exist yet, so finding it here would mean that something was
    // filed in spite of Cancel. The document must also still be in its place.
    EXPECT_FALSE(std::filesystem::exists(root + "/AKTEN"));
    EXPECT_TRUE(std::filesystem::exists(doc));
    EXPECT_TRUE(messages.shown.empty());
}

} // namespace
} // namespace logictest
