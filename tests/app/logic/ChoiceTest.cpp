// What the screen shows is what gets filed: the dialog logic with its
// scripted controls over the real file-backed suite, a practice on disk, the
// real filing and the real record databases.
#include "RealSuiteFixture.h"

#include "suite/Prompts.h"
#include "suite/files/Users.h"
#include "support/Registry.h"

#include <map>
#include <optional>

namespace logictest {
namespace {

// The scripted prompts answer with these plain texts, while USER.SET holds their hashes from
// HashOf. Changing one here changes both sides together.
const char *const AnnaPassword = "Anna#Praxis1";
const char *const BerndPassword = "Bernd!Empfang2";
const char *const NoPatient = "Patient konnte nicht ermittelt werden!";

// Argon2id costs a tenth of a second; every test shares the two hashes.
const std::string &HashOf(const std::string &password)
{
    // The static map lives as long as the test process, so a password is hashed on its first use
    // and looked up afterwards. The returned reference stays good when another password is added,
    // because std::map does not move its existing entries.
    static std::map<std::string, std::string> hashes;
    auto it = hashes.find(password);
    if (it == hashes.end())
        it = hashes.emplace(password, suite::users::HashPassword(password)).first;
    return it->second;
}

// Anna (level 3, not LABBB) with patient 1500, Bernd (level 2) with patient
// 2503; a catalogue whose first title creates a follow-up event.
class ChoiceTest : public RealSuiteTest
{
protected:

    // Goes straight to LogicTest::SetUp, so a SetUp in RealSuiteTest would not run for these
    // tests. The practice files written here are the starting state; a test that needs another one
    // overwrites single files before it starts the dialog.
    void SetUp() override
    {
        LogicTest::SetUp();
        writeUsers("Bernd Berger", "2");
        // The two patient numbers land in different record databases: the tests find 1500 in 2.MDB
        // and 2503 in 3.MDB. That is how rows(2) and rows(3) tell whose record was filed.
        tmp.write("praxis/CONFIG/USER/bernd.INI", "[Patient]\nPATID=2503\n");
        tmp.write("praxis/CONFIG/PATIENTS/1500.INI", "[STAMMDATEN]\nGesamtName=Müller, Erika\n");
        tmp.write("praxis/CONFIG/PATIENTS/2503.INI", "[STAMMDATEN]\nGesamtName=Schulz, Otto\n");
        // A title carries its match code after the bar; "Notiz" has none on purpose. The quotes
        // around "Verwaltung" and "Notiz" are test data too, as is the order of the groups, which
        // the group list must keep. "Befunde" is the group whose titles sit under sub-headings.
        tmp.write("praxis/CONFIG/AKTE/KATALOG.INI", "[GRUPPE]\nNAME=Akten-Eingang\n"
                                                    "TITEL=Eingangsdokument|EING\n"
                                                    "TITEL=Externer Befund|BEFEXT\n"
                                                    "[GRUPPE]\nNAME=\"Verwaltung\"\n"
                                                    "TITEL=\"Notiz\"\n"
                                                    "[GRUPPE]\nNAME=Befunde\n"
                                                    "UNTERGRUPPE=Labor\n"
                                                    "TITEL=Blutbild|LABBB\n"
                                                    "UNTERGRUPPE=Radiologie\n"
                                                    "TITEL=Röntgen Thorax|RADTHX\n");
        // Gives EING results that differ from a title without code: state 4 instead of 0, and one
        // follow-up event instead of none. A wrong match code therefore shows in the record and in
        // the event count.
        tmp.write("praxis/CONFIG/AKTE/STANDARD.HLA", "[EING]\nSTATUS=4\nEREIGNIS=1\nEMPFAENGER=anna\n");
        // The configured record folder has to exist as well, since UnknownPatientTest calls
        // is_empty on it, which throws for a missing folder.
        writeStdConf(root + "/AKTEN");
        std::filesystem::create_directories(root + "/AKTEN");
    }

    // Writes the whole user file anew, so both users are given each time. Anna is fixed at default
    // right 3 with 1 for LABBB; only Bernd's display name and right vary, which lets a test give
    // him Anna's name or take his rights away.
    void writeUsers(const std::string &berndName, const std::string &berndRight)
    {
        tmp.write("praxis/CONFIG/USER.SET", "[USERS]\nLOGINS=anna,bernd\n"
                                            "[USER:anna]\nNAME=Dr. Anna Arzt\nID=AA\nHASH=" + HashOf(AnnaPassword)
                                                + "\nDEFAULTRIGHT=3\nRIGHT.LABBB=1\n"
                                                  "[USER:bernd]\nNAME=" + berndName + "\nID=BB\nHASH="
                                                + HashOf(BerndPassword) + "\nDEFAULTRIGHT=" + berndRight + "\n");
    }

    // An empty argument leaves the AKTEN key in place without a value, while DATA still points to
    // a usable folder. The refusal test relies on exactly this difference.
    void writeStdConf(const std::string &akten)
    {
        tmp.write("praxis/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + akten + "\nDATA=" + root + "/DATA\n"
                                               "[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");
    }

    // Runs one program start: a new logic object, Initialize, then Load with the document path in
    // quotes. Sign-in answers and changed files must be in place before the call. A second call
    // replaces the logic but keeps the same fake controls, messages and end flag, so a test that
    // starts twice has to reset what it checks again.
    void startReal()
    {
        logic = std::make_unique<app::ImportDialogLogic>(variant, controls, platform, files);
        logic->Initialize();
        logic->Load("\"" + doc + "\"");
    }

    // Signs in as Anna, who is asked once for her password.
    void startAsAnna()
    {
        // The ASSERTs below return from this helper only. When one fails the test is marked as
        // failed, yet the calling test body carries on with its next line.
        prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
        startReal();
        ASSERT_FALSE(end.ended);
        ASSERT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer anna");
    }

public:
    // These helpers are public because the parameter cases call them from lambdas, which are not
    // members of the fixture. The using declarations below raise the inherited choose helpers to
    // public for the same reason.
    void typeTitle(const std::string &text) { dlg.CTITEL.type(text); }
    void typeGroup(const std::string &text) { dlg.CGRUPPE.type(text); }
    void typeSubHeading(const std::string &text) { dlg.CTITELS.type(text); }
    // The user name each sign-in prompt offered.
    std::vector<std::string> askedUsers() const
    {
        // Built from the recorded prompts, so its length is also the number of times a password
        // was asked for.
        std::vector<std::string> users;
        for (const auto &asked : prompts.signInAsked)
            users.push_back(asked.user);
        return users;
    }
    using LogicTest::chooseGroup;
    using LogicTest::chooseSubHeading;
    // Picks a title from the list as the user would, so it must be listed under the group and
    // sub-heading now chosen. FindItem gives a negative index for an unknown name; the ASSERT then
    // returns before choose gets that index.
    void chooseTitle(const std::string &name)
    {
        auto i = dlg.CTITEL.FindItem(name);
        ASSERT_GE(i, 0) << name;
        dlg.CTITEL.choose(i);
    }
    void ok() { dlg.NVButton1.click(); }

protected:

    // Reads the stored user back from the registry store, not from the dialog, so it shows what
    // the next start would find there. The result of the read is ignored; a failed read is not
    // reported here.
    std::string lastUser() const
    {
        std::string value;
        support::ReadRegistryValue(support::Hive::CurrentUser, "Software\\Norvex Software\\QTX", "LastUser", value);
        return value;
    }
    // The number names the database file: rows(2) reads AKTEN/2.MDB. Tests also call it for a
    // database where nothing should have been filed and expect an empty list.
    std::vector<Row> rows(int block) const { return RecordRows(root + "/AKTEN/" + std::to_string(block) + ".MDB"); }
    int events() const { return EventCount(root + "/WORKFLOW/EVENTS.DB"); }
    std::vector<std::string> storedDocuments() const { return StoredDocuments(root + "/DATA"); }
    // Compares the full text, so a message must be given to the letter, including the trailing
    // blank that one of them has.
    bool shown(const std::string &text) const
    {
        for (const auto &m : messages.shown)
            if (m.text == text)
                return true;
        return false;
    }
};

// --- the match code belongs to the title on screen ------------------------

struct StaleCase
{
    // Becomes the last part of the test name, so it may hold only letters, digits and underscores
    // and must be unique within its suite.
    const char *label;
    // Gets the running fixture as an argument, because the cases are created before any fixture
    // exists and so have nothing to capture.
    std::function<void(ChoiceTest &)> afterChoosing; // what the user does after choosing "Eingangsdokument"
    std::string title;                               // the title then on screen
    std::string group;
    friend void PrintTo(const StaleCase &c, std::ostream *os) { *os << c.label; }
};

// ChoiceTest already brings the googletest base class, so only the parameter interface is added.
// TestWithParam would bring in a second testing::Test.
class StaleMatchTest : public ChoiceTest, public ::testing::WithParamInterface<StaleCase>
{
};

// Without the clearing, each of these was filed as EING, with EING's state
// and its follow-up event.
TEST_P(StaleMatchTest, TitleWithoutItsCodeIsFiledAsExternalFile)
{
    startAsAnna();
    // No group is chosen first: after the load the titles of "Akten-Eingang", the first group in
    // the catalogue, are already listed.
    chooseTitle("Eingangsdokument");
    // Makes sure there is a code to lose; otherwise the empty caption checked below would prove
    // nothing.
    ASSERT_EQ(dlg.MATCH.caption, "EING");

    GetParam().afterChoosing(*this);
    EXPECT_EQ(dlg.MATCH.caption, "") << "the screen shows no code";
    ok();

    auto r = rows(2);
    ASSERT_EQ(r.size(), 1u);
    // This is the code a record gets when the screen shows none. Title and group are still filed
    // as they stand on screen.
    EXPECT_EQ(r[0]["MATCHCODE"], "QTX_EXT_FILE_LNK");
    EXPECT_EQ(r[0]["Titel"], GetParam().title);
    EXPECT_EQ(r[0]["Gruppe"], GetParam().group);
    EXPECT_EQ(r[0]["Status"], "0");
    // EING would have created one event through EREIGNIS=1, so a zero shows that no part of the
    // earlier choice was carried into the filing.
    EXPECT_EQ(events(), 0) << "no follow-up event of the earlier title";
}

// Each case leaves the screen by another route with a title that has no code, and names the title
// and group that must then be filed. Where only the group is typed over, the title text stays the
// same and still loses its code.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleMatchTest,
    ::testing::Values(StaleCase{"TitleTypedByHand", [](ChoiceTest &t) { t.typeTitle("Eingangsdokument 2"); },
                                "Eingangsdokument 2", "Akten-Eingang"},
                      StaleCase{"OtherGroupThenTitleTyped",
                                [](ChoiceTest &t) {
                                    // The typed text equals the title chosen earlier, but
                                    // "Verwaltung" lists only "Notiz". The same words in another
                                    // group must not bring EING back.
                                    t.chooseGroup("Verwaltung");
                                    t.typeTitle("Eingangsdokument");
                                },
                                "Eingangsdokument", "Verwaltung"},
                      StaleCase{"GroupTypedByHand", [](ChoiceTest &t) { t.typeGroup("Akten-Eingang alt"); },
                                "Eingangsdokument", "Akten-Eingang alt"},
                      StaleCase{"OtherGroupsTitleWithoutCode",
                                [](ChoiceTest &t) {
                                    // Here the title does come from the list, but its catalogue
                                    // line has no code, so the code of the earlier choice must
                                    // give way to an empty one.
                                    t.chooseGroup("Verwaltung");
                                    t.chooseTitle("Notiz");
                                },
                                "Notiz", "Verwaltung"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(ChoiceTest, SubHeadingTypedByHandDropsTheCodeOfTheTitle)
{
    startAsAnna();
    chooseGroup("Befunde");
    // The order matters: the titles of "Befunde" belong to its sub-headings, so "Röntgen Thorax"
    // can be chosen only after "Radiologie".
    chooseSubHeading("Radiologie");
    chooseTitle("Röntgen Thorax");
    ASSERT_EQ(dlg.MATCH.caption, "RADTHX");

    // Only the sub-heading changes; the title text stays "Röntgen Thorax". RADTHX belongs to that
    // title under "Radiologie", so a sub-heading outside the catalogue takes the code away.
    typeSubHeading("Radiologie extern");
    EXPECT_EQ(dlg.MATCH.caption, "");
    ok();

    auto r = rows(2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["MATCHCODE"], "QTX_EXT_FILE_LNK");
    EXPECT_EQ(r[0]["SUBGruppe"], "Radiologie extern");
}

TEST_F(ChoiceTest, TitleWithBlanksAroundKeepsItsCodeAndIsFiledAsTyped)
{
    startAsAnna();
    chooseTitle("Eingangsdokument");
    // Blanks and tabs at the ends are ignored when the text is matched to the chosen title, but
    // the record keeps them. The check on "Titel" below would fail if the trimmed text were filed.
    typeTitle("  Eingangsdokument\t ");
    EXPECT_EQ(dlg.MATCH.caption, "EING") << "blanks around it make it no other title";

    ok();

    auto r = rows(2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["MATCHCODE"], "EING");
    EXPECT_EQ(r[0]["Titel"], "  Eingangsdokument\t ");
    EXPECT_EQ(events(), 1);
}

TEST_F(ChoiceTest, TextChangedWithoutNoticeIsCaughtAtOk)
{
    startAsAnna();
    chooseTitle("Eingangsdokument");
    // Sets the text directly instead of calling type(), so the logic hears nothing of the change
    // and cannot clear the code at that moment. OK has to compare the title with the code once
    // more before it files.
    dlg.CTITEL.text = "Anderer Titel"; // a control that does not report the change

    ok();

    auto r = rows(2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["MATCHCODE"], "QTX_EXT_FILE_LNK");
    EXPECT_EQ(events(), 0);
}

TEST_F(ChoiceTest, RememberedTitleNoLongerListedIsRefusedWhenTitlesWithoutCodeAreOff)
{
    // This section is headed by the display name of the user, not by the login. The 0 turns off
    // entries whose title has no match code.
    tmp.write("praxis/CONFIG/USEREXT.INI", "[Dr. Anna Arzt]\nCHANGEAKTEENTRY=0\n");
    // Replaces Anna's whole profile, so the patient number has to be written again. The second
    // section remembers "Alter Titel" for "Labor", where the catalogue lists only "Blutbild".
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\nLabor=Alter Titel\n");
    startAsAnna();
    chooseGroup("Befunde");
    chooseSubHeading("Radiologie");
    chooseTitle("Röntgen Thorax");
    ASSERT_EQ(dlg.MATCH.caption, "RADTHX");

    // Changing the sub-heading puts the remembered title on screen. It has no code in the
    // catalogue, and RADTHX from the previous choice must not stand in for one, so OK has to
    // refuse.
    chooseSubHeading("Labor");
    ASSERT_EQ(dlg.CTITEL.text, "Alter Titel");
    ok();

    EXPECT_TRUE(shown("Einfügen nicht möglich! Informationen über Aktenobjekt konnten nicht ermittelt werden!"));
    EXPECT_TRUE(rows(2).empty()) << "not filed as RADTHX under Labor";
    EXPECT_TRUE(storedDocuments().empty());
}

TEST_F(ChoiceTest, ChosenTitleKeepsItsCodeAndEvent)
{
    startAsAnna();
    // The detour through another group checks that coming back and choosing the title again
    // restores the code in full.
    chooseGroup("Verwaltung");
    chooseGroup("Akten-Eingang");
    chooseTitle("Eingangsdokument");
    // Typing reports a change even though the text is the same. The code must depend on what the
    // text says, not on the fact that a change was reported.
    dlg.CTITEL.type("Eingangsdokument"); // typed over with the same text

    ok();

    auto r = rows(2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["MATCHCODE"], "EING");
    EXPECT_EQ(r[0]["Status"], "4");
    EXPECT_EQ(events(), 1);
}

TEST_F(ChoiceTest, QuotedCatalogueValuesAreShownWithoutQuotes)
{
    startAsAnna();
    EXPECT_EQ(dlg.CGRUPPE.items, (std::vector<std::string>{"Akten-Eingang", "Verwaltung", "Befunde"}));
    chooseGroup("Verwaltung");
    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Notiz"}));
}

// --- the user of the session ----------------------------------------------

TEST_F(ChoiceTest, SignInUnderAnotherNameMakesTheDialogThatUsers)
{
    // The prompt offers anna, but the answer carries another login. From there on the session must
    // follow the login that was typed, which the checks below test for label, profile, patient,
    // registry and remembered password.
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword}};
    startReal();

    ASSERT_FALSE(end.ended);
    ASSERT_EQ(askedUsers(), (std::vector<std::string>{"anna"})) << "asked for anna, bernd typed his name";
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_EQ(logic->state().UserProfileFile, root + "/CONFIG/USER/bernd.INI");
    EXPECT_EQ(logic->state().CurrentPatientId, 2503);
    EXPECT_EQ(dlg.Label5.caption, "Schulz, Otto");
    EXPECT_EQ(lastUser(), "bernd") << "the next start is bernd's";
    const std::string hluser = tmp.read("local/QTXDATA/HLUSER.INI");
    EXPECT_NE(hluser.find("bernd=sb1:"), std::string::npos) << "remembered under bernd";
    EXPECT_EQ(hluser.find("anna="), std::string::npos) << "nothing remembered under anna";

    chooseTitle("Externer Befund");
    ok();
    EXPECT_TRUE(rows(2).empty()) << "nothing for anna's patient 1500";
    auto r = rows(3);
    ASSERT_EQ(r.size(), 1u);
    // The column comes back as text, so it is compared as a number and its formatting does not
    // matter.
    EXPECT_EQ(std::stod(r[0]["PatientID"]), 2503);
    // "BB" is the ID from Bernd's entry in USER.SET; the record carries this ID rather than the
    // login.
    EXPECT_EQ(r[0]["ErstelltVon"], "BB");
}

TEST_F(ChoiceTest, NextStartSignsTheSwitchedUserInSilently)
{
    // A single answer is scripted for both starts, because the second is expected to sign in with
    // the remembered password.
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword}};
    startReal();
    ASSERT_FALSE(end.ended);

    // The second start gets controls of its own, so its label cannot be a leftover of the first.
    // Platform and files are shared, and through them the registry and the remembered password
    // that the first start left behind.
    FakeDialog second;
    app::DialogControls secondControls{second.Label1,    second.Label5,    second.PFilename, second.MATCH,
                                       second.ULAB,      second.CGRUPPE,   second.CTITELS,   second.CTITEL,
                                       second.CMATCH,    second.CMEMO,     second.NVButton1, second.NVButton2,
                                       second.NVButton3, akte,             second.window};
    app::ImportDialogLogic next(variant, secondControls, platform, files);
    next.Initialize();
    next.Load("\"" + doc + "\"");

    EXPECT_FALSE(end.ended);
    // The prompt list covers both starts, so one entry means that the second asked for nothing.
    EXPECT_EQ(prompts.signInAsked.size(), 1u) << "no second prompt";
    EXPECT_EQ(second.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_EQ(next.state().CurrentPatientId, 2503);
}

TEST_F(ChoiceTest, SwitchedUserWithoutPatientEndsAndFilesNothing)
{
    // Replaces Bernd's profile with one that has no PATID. His password is right, so it is the
    // missing patient that ends the dialog.
    tmp.write("praxis/CONFIG/USER/bernd.INI", "[FIRSTINSERTMATCHES]\n");
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword}};
    startReal();

    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(shown(NoPatient));
    EXPECT_NE(logic->state().CurrentPatientId, 1500) << "anna's patient is not bernd's";
}

TEST_F(ChoiceTest, ReloginUnderAnotherNameSwitchesLabelProfileAndPatient)
{
    startAsAnna();
    // Replaces the list of answers. Two are ready although one prompt is expected, so a needless
    // second prompt would get a valid answer and show up in the askedUsers check.
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword},
                             suite::SignInAnswer{"bernd", BerndPassword}};

    // This button starts the re-login: it asks for a user and then loads the dialog again for
    // whoever signed in.
    dlg.NVButton3.click();

    ASSERT_FALSE(end.ended);
    // Asked again, bernd would face a second prompt while the dialog still
    // showed anna's patient; behind the dialog it blocked OK altogether.
    EXPECT_EQ(askedUsers(), (std::vector<std::string>{"anna", "anna"}))
        << "the re-login asks once; the new load signs bernd in with the password he just typed";
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_EQ(logic->state().CurrentPatientId, 2503);
    EXPECT_EQ(lastUser(), "bernd");
    chooseTitle("Externer Befund");
    ok();
    auto r = rows(3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ErstelltVon"], "BB");
    EXPECT_TRUE(rows(2).empty());
}

// A registry store that does not take "LastUser" still holds anna after
// bernd signed in again. The reload used to read it back and sign anna in
// silently with her remembered password: bernd then filed into anna's
// patient under her id.
struct UnwritableRegistryCase
{
    const char *label;
    std::function<void(ChoiceTest &)> makeUnwritable;
    friend void PrintTo(const UnwritableRegistryCase &c, std::ostream *os) { *os << c.label; }
};

// Its members are public because the cases reach them from lambdas, after casting the ChoiceTest
// reference down to this class.
class ReloginRegistryTest : public ChoiceTest, public ::testing::WithParamInterface<UnwritableRegistryCase>
{
public:
    std::string registryPath() const { return regFile; }
    void rewriteRegistry(const std::string &bytes) { tmp.write("HKCU.reg", bytes); }
    // Sets a single key. Writing the file with tmp.write would replace it and lose Anna's
    // remembered password, without which a silent sign-in as anna could not happen.
    void addStdUser(const std::string &login)
    {
        support::WriteProfileString(xdg + "/QTXDATA/HLUSER.INI", "ANMELDUNG", "STDUSER", login);
    }
};

TEST_P(ReloginRegistryTest, ReloadBelongsToTheUserWhoSignedIn)
{
    startAsAnna();
    ASSERT_NE(tmp.read("local/QTXDATA/HLUSER.INI").find("anna=sb1:"), std::string::npos)
        << "anna's password is remembered, so a silent sign-in as anna would succeed";
    // Must come after Anna's sign-in, which leaves her in the store with a remembered password,
    // and before the button that signs Bernd in.
    GetParam().makeUnwritable(*this);
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword},
                             suite::SignInAnswer{"bernd", BerndPassword}};

    dlg.NVButton3.click();

    ASSERT_FALSE(end.ended);
    // Confirms that the case did what it is for. Had the store taken the new name, the checks
    // below would pass without testing anything special.
    EXPECT_NE(lastUser(), "bernd") << "the store did not take the new user";
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer bernd");
    EXPECT_EQ(logic->state().UserProfileFile, root + "/CONFIG/USER/bernd.INI");
    EXPECT_EQ(logic->state().CurrentPatientId, 2503);
    EXPECT_EQ(dlg.Label5.caption, "Schulz, Otto");
    chooseTitle("Externer Befund");
    ok();
    EXPECT_TRUE(rows(2).empty()) << "nothing for anna's patient 1500";
    auto r = rows(3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::stod(r[0]["PatientID"]), 2503);
    EXPECT_EQ(r[0]["ErstelltVon"], "BB");
}

namespace {
// Puts the byte order mark FF FE in front and a zero byte after each character, so "A" becomes 41
// 00. This is right for ASCII only; n characters give 2 + 2n bytes.
std::string Utf16Le(const std::string &ascii)
{
    std::string out = "\xFF\xFE";
    for (char ch : ascii) {
        out.push_back(ch);
        out.push_back('\0');
    }
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, ReloginRegistryTest,
    ::testing::Values(
        UnwritableRegistryCase{"NoWriteBit",
                               [](ChoiceTest &t) {
                                   // The cast holds because these cases are instantiated only for
                                   // ReloginRegistryTest.
                                   auto &r = static_cast<ReloginRegistryTest &>(t);
                                   // By default permissions() replaces the mode instead of adding
                                   // to it, so naming the two read bits removes every write bit.
                                   std::filesystem::permissions(r.registryPath(), std::filesystem::perms::owner_read
                                                                                      | std::filesystem::perms::group_read);
                               }},
        UnwritableRegistryCase{"Utf16AsTheRegistryEditorExports",
                               [](ChoiceTest &t) {
                                   // The content is well formed and still names anna; only the
                                   // encoding differs from the one the store writes.
                                   static_cast<ReloginRegistryTest &>(t).rewriteRegistry(
                                       Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                                               "\"LastUser\"=\"anna\"\r\n"));
                               }},
        UnwritableRegistryCase{"WithoutHeader",
                               [](ChoiceTest &t) {
                                   // Read as no store at all: the default user of this computer counts.
                                   static_cast<ReloginRegistryTest &>(t).addStdUser("anna");
                                   static_cast<ReloginRegistryTest &>(t).rewriteRegistry(
                                       "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                                       "\"LastUser\"=\"anna\"\r\n");
                               }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(ChoiceTest, ReloginUnderAUserWithoutPatientDoesNotKeepTheEarlierPatient)
{
    startAsAnna();
    // Done after Anna's sign-in and before the re-login, so the new load finds Bernd without a
    // patient while the dialog still holds 1500. Keeping that number would file Bernd's document
    // with Anna's patient.
    tmp.write("praxis/CONFIG/USER/bernd.INI", "[FIRSTINSERTMATCHES]\n");
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword}};

    dlg.NVButton3.click();

    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(shown(NoPatient));
}

struct OddUserCase
{
    const char *label;
    std::string lastUser;
};

class OddLastUserTest : public ChoiceTest, public ::testing::WithParamInterface<OddUserCase>
{
};

// A name that is not a plain login never becomes part of a path: the
// profile beside the data root stays unread and unwritten.
TEST_P(OddLastUserTest, CountsAsNoUser)
{
    const std::string outside = tmp.write("x.INI", "[Patient]\nPATID=1500\n");
    // Keeps the content for comparison at the end: choosing a title can write to the user's
    // profile, and this file must not become one.
    const std::string before = tmp.read("x.INI");
    writeRegistry({{"QTX", "LastUser", GetParam().lastUser}});

    // A valid answer is ready, so the first start does not end for want of a password but because
    // no usable user name was found.
    prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
    startReal();
    EXPECT_TRUE(end.ended) << "no STDUSER either";
    EXPECT_TRUE(shown("Halcyra wurde auf diesem PC noch nicht gestartet! "));

    // Now the default user of the computer is known. The odd registry value is still there, so
    // this start shows that it is passed over and STDUSER is used instead.
    tmp.write("local/QTXDATA/HLUSER.INI", "[ANMELDUNG]\nSTDUSER=anna\n");
    // The end flag and the messages belong to the fixture and outlive the first start; left as
    // they are, they would make the checks of the second one meaningless.
    end.ended = false;
    messages.shown.clear();
    startReal();
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.ULAB.caption, "Angemeldet als Benutzer anna");
    EXPECT_EQ(logic->state().UserProfileFile, annaProfile());
    chooseTitle("Externer Befund");
    EXPECT_EQ(tmp.read("x.INI"), before);
    EXPECT_TRUE(std::filesystem::exists(outside));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddLastUserTest,
                         ::testing::Values(OddUserCase{"ParentFolders", "../../x"},
                                           OddUserCase{"Slash", "USER/anna"},
                                           OddUserCase{"Blank", "an na"},
                                           OddUserCase{"TooLong", std::string(65, 'a')}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ChoiceTest, StdUserThatIsNoPlainLoginCountsAsNoUser)
{
    // An empty LastUser makes the start fall back on STDUSER, so the path-like name there is what
    // gets tested. No sign-in answer is scripted, since the start must end before it asks.
    writeRegistry({{"QTX", "LastUser", ""}});
    tmp.write("local/QTXDATA/HLUSER.INI", "[ANMELDUNG]\nSTDUSER=../praxis/CONFIG/USER/anna\n");
    startReal();
    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(shown("Halcyra wurde auf diesem PC noch nicht gestartet! "));
}

// --- patient and rights --------------------------------------------------

struct PatientCase
{
    const char *label;
    // Text rather than a number, so that it goes into the profile exactly as written, sign
    // included.
    std::string patid;
};

class UnknownPatientTest : public ChoiceTest, public ::testing::WithParamInterface<PatientCase>
{
};

TEST_P(UnknownPatientTest, EndsWithThePatientMessageAndFilesNothing)
{
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=" + GetParam().patid + "\n");
    // Gives patient -7 master data, so the "Negative" case is refused for the number itself. 4711
    // has no such file and covers the other reason.
    tmp.write("praxis/CONFIG/PATIENTS/-7.INI", "[STAMMDATEN]\nGesamtName=Niemand\n");
    prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
    startReal();

    EXPECT_TRUE(end.ended);
    // Exactly one message is allowed, and the ASSERT also protects the access to the first element
    // below.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, NoPatient);
    EXPECT_EQ(messages.shown[0].icon, support::MsgIcon::Error);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/AKTEN"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownPatientTest,
                         ::testing::Values(PatientCase{"NoMasterData", "4711"}, PatientCase{"Negative", "-7"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ChoiceTest, UserCarryingAnotherUsersDisplayNameHasOnlyHisOwnRights)
{
    // Bernd now has Anna's display name but right 0. If rights were looked up by display name, he
    // would get her level 3.
    writeUsers("Dr. Anna Arzt", "0"); // by hand: the admin command refuses the name
    writeRegistry({{"QTX", "LastUser", "bernd"}});
    prompts.signInAnswers = {suite::SignInAnswer{"bernd", BerndPassword}};
    startReal();
    ASSERT_FALSE(end.ended);

    chooseTitle("Externer Befund");
    // The refusal comes when the title is chosen, before OK is clicked, and leaves the match code
    // empty.
    EXPECT_TRUE(shown("Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!"));
    EXPECT_EQ(dlg.MATCH.caption, "");
}

// --- configuration -------------------------------------------------------

TEST_F(ChoiceTest, EmptyRecordStoreFolderRefusesFilingAndWritesNothing)
{
    // The folder made by SetUp still exists; only its entry in the configuration is empty. Filing
    // must stop there instead of picking a place of its own.
    writeStdConf("");
    startAsAnna();
    chooseTitle("Externer Befund");

    ok();

    ASSERT_EQ(messages.shown.size(), 1u);
    const std::string &text = messages.shown[0].text;
    // The message has to name file, section and key, so that the reader knows which entry to fill
    // in. The three parts are searched one by one, which leaves the wording around them free.
    EXPECT_NE(text.find("STDCONF.INI"), std::string::npos) << text;
    EXPECT_NE(text.find("[PATH]"), std::string::npos) << text;
    EXPECT_NE(text.find("AKTEN"), std::string::npos) << text;
    EXPECT_EQ(messages.shown[0].icon, support::MsgIcon::Error);
    // The refusal has to come before anything is stored: no copy in the data folder, no event, and
    // the source document still where it was.
    EXPECT_TRUE(storedDocuments().empty());
    EXPECT_TRUE(std::filesystem::exists(doc));
    EXPECT_EQ(events(), 0);
}

} // namespace
} // namespace logictest
