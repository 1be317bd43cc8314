// The dialog logic over the real Qt window (offscreen) and the real
// file-backed suite on a small practice written into a temporary folder.
#include "LogicFixture.h"
#include "OffscreenApp.h"

#include "app/ui/ImportDialogWindow.h"
#include "suite/Prompts.h"
#include "suite/files/Definitions.h"
#include "suite/files/FileSuite.h"
#include "suite/files/Users.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <deque>

namespace logictest {
namespace {

// Used for the stored hash as well as for the scripted answers, so the two agree.
const char *const AnnaPassword = "Anna#Praxis1";

// The sign-in dialog of the suite, answered by the test.
class ScriptedPrompts : public suite::SuitePrompts
{
public:
    // Used up from the front, one per question. An empty queue plays the user who cancels the
    // sign-in.
    std::deque<suite::SignInAnswer> answers;
    int asked = 0;

    std::optional<suite::SignInAnswer> AskSignIn(const std::string &, bool) override
    {
        // Counted before the queue is looked at, so a cancelled question counts as well.
        ++asked;
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> AskRecipient(const std::string &,
                                            const std::vector<std::pair<std::string, std::string>> &) override
    {
        return std::nullopt;
    }
};

// One run of the program: window, suite and logic.
struct ProgramRun
{
    // The order of the members matters: the factory takes the prompts, the window takes the tree,
    // and the logic takes the window's controls and the factory. Destruction runs the other way,
    // so the logic goes before everything it was given.
    ScriptedPrompts prompts;
    suite::FileHostFactory factory{prompts};
    suite::FileAkteTree akte;
    app::ImportDialogWindow window;
    app::ImportDialogLogic logic;

    ProgramRun(const app::Variant &variant, app::Platform &platform)
        : window(variant, platform.programEnd, akte), logic(variant, window.controls(), platform, factory)
    {
    }

    void start(const std::string &commandLine)
    {
        // Same order as in LogicTest::create and start: Initialize comes before Load.
        logic.Initialize();
        logic.Load(commandLine);
    }

    template<typename W>
    W *widget(const char *name)
    {
        // Looks the widget up by its Qt object name and type. The callers use the result at once,
        // so the name must be that of a widget of exactly this kind in the window.
        W *w = window.findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string text(const char *label) { return widget<QLabel>(label)->text().toStdString(); }
    std::vector<std::string> items(const char *combo)
    {
        std::vector<std::string> r;
        auto *c = widget<QComboBox>(combo);
        for (int i = 0; i < c->count(); ++i)
            r.push_back(c->itemText(i).toStdString());
        return r;
    }
    // The user picks an entry of a combo's list.
    void choose(const char *combo, const std::string &entry)
    {
        auto *c = widget<QComboBox>(combo);
        // Exact, case-sensitive search; -1 means that the list has no such entry.
        const int i = c->findText(QString::fromStdString(entry));
        ASSERT_GE(i, 0) << entry;
        c->setCurrentIndex(i);
        // Qt sends activated only for a choice made by the user and not for setCurrentIndex, so it
        // is sent by hand. It also goes out when the entry was already the current one.
        emit c->activated(i);
    }
};

class RealWindowTest : public LogicTest
{
protected:
    static void SetUpTestSuite()
    {
        // Qt needs a QApplication before the first widget is built, and each test here builds a
        // window. The call does nothing if one exists already.
        logictest::OffscreenApplication();
    }

    void SetUp() override
    {
        // Must run first: it creates the folders and writes the files that are replaced or added
        // to below.
        LogicTest::SetUp();
        // The user file holds only the hash, so it is computed here from the password that the
        // tests later answer with.
        const std::string hash = suite::users::HashPassword(AnnaPassword);
        // Anna's own right for LABBB overrides her default: 1 is too little to insert that title,
        // while the default 3 is enough for BEFEXT. The tests below rest on this difference.
        tmp.write("praxis/CONFIG/USER.SET", "[USERS]\nLOGINS=anna,bernd\n"
                                            "[USER:anna]\nNAME=Dr. Anna Arzt\nID=AA\nHASH=" + hash + "\n"
                                            "DEFAULTRIGHT=3\nRIGHT.LABBB=1\n"
                                            "[USER:bernd]\nNAME=Bernd Berger\nID=BB\nDEFAULTRIGHT=3\n");
        // The file name matches the PATID=1500 in anna's profile from the base fixture, which is
        // how this name reaches Label5.
        tmp.write("praxis/CONFIG/PATIENTS/1500.INI", "[STAMMDATEN]\nGesamtName=Müller, Erika\n");
        // The order of the lines carries the structure: a title belongs to the group and
        // sub-heading last opened above it. Labor therefore has two titles and Radiologie one,
        // while Akten-Eingang has a title directly. The part behind the bar is the match code.
        tmp.write("praxis/CONFIG/AKTE/KATALOG.INI", "[GRUPPE]\nNAME=Akten-Eingang\n"
                                                    "TITEL=Eingangsdokument|EING\n"
                                                    "[GRUPPE]\nNAME=Befunde\n"
                                                    "UNTERGRUPPE=Labor\n"
                                                    "TITEL=Blutbild|LABBB\n"
                                                    "TITEL=Externer Befund|BEFEXT\n"
                                                    "UNTERGRUPPE=Radiologie\n"
                                                    "TITEL=Röntgen Thorax|RADTHX\n");
        // Replaces the base fixture's file, so these tests run without its IMPORTSHOWALLGROUPS
        // entry.
        tmp.write("praxis/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + root + "/AKTEN\n"
                                               "[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");
    }

    std::string quotedDoc() const { return "\"" + doc + "\""; }
};

// Two runs over the same folder: what the first leaves on disk must be enough for the second to
// sign in. The inner block ends the first run, window included, before the second begins.
TEST_F(RealWindowTest, FirstStartAsksForThePasswordAndTheNextStartIsSilent)
{
    {
        ProgramRun first(variant, platform);
        first.prompts.answers = {{"anna", AnnaPassword}};
        first.start(quotedDoc());

        ASSERT_FALSE(end.ended);
        EXPECT_EQ(first.prompts.asked, 1);
        EXPECT_EQ(first.text("ULAB"), "Angemeldet als Benutzer anna");
        EXPECT_EQ(first.text("Label5"), "Müller, Erika");
        EXPECT_EQ(first.text("PFilename"), doc);
        EXPECT_EQ(first.items("CGRUPPE"), (std::vector<std::string>{"Akten-Eingang", "Befunde"}));
        EXPECT_EQ(first.items("CTITEL"), (std::vector<std::string>{"Eingangsdokument"}));
        // isHidden looks at the widget's own state, whereas isVisible would also depend on the
        // window being shown.
        EXPECT_TRUE(first.widget<QComboBox>("CTITELS")->isHidden());
    }
    const std::string hluser = tmp.read("local/QTXDATA/HLUSER.INI");
    // The search result is compared instead of the text, so a failure prints neither the file nor
    // the password.
    EXPECT_TRUE(hluser.find(AnnaPassword) == std::string::npos) << "password not in clear text";

    // No answers are scripted: a question would count in asked and be cancelled, so the test would
    // notice it.
    ProgramRun second(variant, platform);
    second.start(quotedDoc());

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(second.prompts.asked, 0) << "signed in silently";
    EXPECT_EQ(second.text("ULAB"), "Angemeldet als Benutzer anna");
}

// Follows one user through a refused and an accepted title. The refused one must leave the title
// and the code empty, and the accepted one must be stored under its sub-heading and return when
// that sub-heading is chosen again.
TEST_F(RealWindowTest, GroupSubHeadingAndTitlesThroughTheWidgets)
{
    ProgramRun run(variant, platform);
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.start(quotedDoc());
    ASSERT_FALSE(end.ended);

    run.choose("CGRUPPE", "Befunde");
    EXPECT_FALSE(run.widget<QComboBox>("CTITELS")->isHidden());
    EXPECT_EQ(run.items("CTITELS"), (std::vector<std::string>{"Labor", "Radiologie"}));
    EXPECT_TRUE(run.items("CTITEL").empty());

    run.choose("CTITELS", "Labor");
    EXPECT_EQ(run.items("CTITEL"), (std::vector<std::string>{"Blutbild", "Externer Befund"}));

    // Anna may not insert blood counts.
    run.choose("CTITEL", "Blutbild");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!");
    EXPECT_EQ(messages.shown[0].icon, support::MsgIcon::None);
    EXPECT_EQ(run.widget<QComboBox>("CTITEL")->currentText().toStdString(), "");
    EXPECT_EQ(run.text("MATCH"), "");

    run.choose("CTITEL", "Externer Befund");
    // Still the one message from the refusal, so the accepted title raised none.
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(run.text("MATCH"), "BEFEXT");
    EXPECT_EQ(support::ReadProfileString(annaProfile(), "FIRSTINSERTMATCHES", "Labor"), "Externer Befund");

    // Back to the sub-heading: the remembered title is preselected.
    run.choose("CTITELS", "Radiologie");
    // Going to another sub-heading first makes Labor a real change, so its titles are listed
    // afresh and the stored title has to come from the profile.
    run.choose("CTITELS", "Labor");
    EXPECT_EQ(run.widget<QComboBox>("CTITEL")->currentText().toStdString(), "Externer Befund");
    EXPECT_EQ(run.text("MATCH"), "BEFEXT");
}

// The match code shown belongs to the title shown: typing in the title field
// or choosing another group takes it away at once.
TEST_F(RealWindowTest, TypingATitleOrChangingTheGroupClearsTheShownMatchCode)
{
    ProgramRun run(variant, platform);
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.start(quotedDoc());
    ASSERT_FALSE(end.ended);

    run.choose("CTITEL", "Eingangsdokument");
    ASSERT_EQ(run.text("MATCH"), "EING");
    QLineEdit *edit = run.widget<QComboBox>("CTITEL")->lineEdit();
    // Puts the cursor at the end and drops any selection. With the text selected, the typed x
    // would replace the title instead of extending it.
    edit->end(false);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // sendEvent delivers the key before it returns, so the next lines already see its effect
    // without an event loop.
    QApplication::sendEvent(edit, &key);
    EXPECT_EQ(run.widget<QComboBox>("CTITEL")->currentText().toStdString(), "Eingangsdokumentx");
    EXPECT_EQ(run.text("MATCH"), "");

    run.choose("CTITEL", "Eingangsdokument");
    ASSERT_EQ(run.text("MATCH"), "EING");
    // The code must go even though no new title has been chosen yet, since it belongs to the group
    // just left.
    run.choose("CGRUPPE", "Befunde");
    EXPECT_EQ(run.text("MATCH"), "");
    run.choose("CTITELS", "Labor");
    run.choose("CTITEL", "Externer Befund");
    ASSERT_EQ(run.text("MATCH"), "BEFEXT");
    run.choose("CTITELS", "Radiologie");
    EXPECT_EQ(run.text("MATCH"), "") << "another sub-heading";
}

TEST_F(RealWindowTest, KeysTypedIntoGroupOrSubHeadingClearTheShownMatchCode)
{
    ProgramRun run(variant, platform);
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.start(quotedDoc());
    ASSERT_FALSE(end.ended);

    // Types one x at the end of a combo's text. The combo must be editable, because lineEdit() is
    // null otherwise.
    const auto typeX = [&](const char *combo) {
        QLineEdit *edit = run.widget<QComboBox>(combo)->lineEdit();
        edit->end(false);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(edit, &key);
    };
    run.choose("CTITEL", "Eingangsdokument");
    ASSERT_EQ(run.text("MATCH"), "EING");
    typeX("CGRUPPE");
    EXPECT_EQ(run.text("MATCH"), "") << "a group typed by hand";

    // The x typed before left a group name that is not in the list, so a listed group is chosen
    // before the sub-heading is tried.
    run.choose("CGRUPPE", "Befunde");
    run.choose("CTITELS", "Labor");
    run.choose("CTITEL", "Externer Befund");
    ASSERT_EQ(run.text("MATCH"), "BEFEXT");
    typeX("CTITELS");
    EXPECT_EQ(run.text("MATCH"), "") << "a sub-heading typed by hand";
}

TEST_F(RealWindowTest, ReloginAcceptedAndRefused)
{
    ProgramRun run(variant, platform);
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.start(quotedDoc());
    ASSERT_FALSE(end.ended);
    // Shown explicitly, so that the visibility checks further down tell something about the
    // re-login.
    run.window.ShowWindow();

    // The first answer was used up at the start. This one serves the button, and the silent load
    // after it takes none, which gives two questions in all.
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.widget<QPushButton>("NVButton3")->click();

    EXPECT_FALSE(end.ended);
    EXPECT_EQ(run.prompts.asked, 2) << "asked once for the re-login, the new load signs in silently";
    EXPECT_TRUE(run.window.isVisible());
    EXPECT_FALSE(run.widget<QLabel>("ULAB")->isHidden());
    EXPECT_FALSE(run.widget<QPushButton>("NVButton3")->isHidden());
    EXPECT_EQ(run.items("CGRUPPE"), (std::vector<std::string>{"Akten-Eingang", "Befunde"}));

    // The user cancels the sign-in.
    run.widget<QPushButton>("NVButton3")->click();

    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(run.window.isVisible());
}

TEST_F(RealWindowTest, MemoDropsKeysFrom250Characters)
{
    ProgramRun run(variant, platform);
    run.prompts.answers = {{"anna", AnnaPassword}};
    run.start(quotedDoc());
    auto *memo = run.widget<QPlainTextEdit>("CMEMO");

    // 249 characters leave room for exactly one more: b makes it 250 and is kept, c meets the
    // limit and is dropped. The text therefore ends in "ab".
    memo->setPlainText(QString(249, QLatin1Char('a')));
    // setPlainText leaves the cursor at the start, and the keys have to arrive at the end for the
    // check of the last characters.
    memo->moveCursor(QTextCursor::End);
    QKeyEvent first(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(memo, &first);
    QKeyEvent second(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QApplication::sendEvent(memo, &second);

    EXPECT_EQ(memo->toPlainText().size(), 250);
    EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral("ab")));
}

} // namespace
} // namespace logictest
