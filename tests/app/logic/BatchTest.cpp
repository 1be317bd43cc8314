// Several documents in one dialog, from the command line and from the
// scanner's inbox: the dialog logic with scripted controls over the real
// file-backed suite, the real filing and real record databases.
#include "RealSuiteFixture.h"

#include "app/Application.h"
#include "suite/Prompts.h"
#include "suite/files/Users.h"

#include <map>

namespace logictest {
namespace {

namespace fs = std::filesystem;

const char *const AnnaPassword = "Anna#Praxis1";
const std::string WholePdf = "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n";

const std::string &AnnaHash()
{
    static const std::string hash = suite::users::HashPassword(AnnaPassword);
    return hash;
}

class BatchTest : public RealSuiteTest
{
protected:
    std::vector<std::string> docs;
    std::vector<std::string> current; // what the preview was told
    std::string inbox;

    void SetUp() override
    {
        LogicTest::SetUp();
        writeUsers("");
        tmp.write("praxis/CONFIG/PATIENTS/1500.INI", "[STAMMDATEN]\nGesamtName=Müller, Erika\n");
        tmp.write("praxis/CONFIG/AKTE/KATALOG.INI", "[GRUPPE]\nNAME=Akten-Eingang\n"
                                                    "TITEL=Externer Befund|BEFEXT\n"
                                                    "TITEL=Arztbrief|BRIEF\n"
                                                    "[GRUPPE]\nNAME=Befunde\n"
                                                    "UNTERGRUPPE=Radiologie\n"
                                                    "TITEL=Röntgen Thorax|RADTHX\n"
                                                    "TITEL=Sonographie|SONO\n");
        tmp.write("praxis/CONFIG/AKTE/STANDARD.HLA", "");
        tmp.write("praxis/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + root + "/AKTEN\nDATA=" + root + "/DATA\n"
                                               "[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");
        fs::create_directories(root + "/AKTEN");
        for (const char *name : {"Brief Müller.pdf", "Labor 2.pdf", "Röntgen.pdf"})
            docs.push_back(tmp.write(std::string("Stapel/") + name, WholePdf + name));
        inbox = tmp.str() + "/Scans";
        prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
    }

    void writeUsers(const std::string &annaRights)
    {
        tmp.write("praxis/CONFIG/USER.SET", "[USERS]\nLOGINS=anna\n[USER:anna]\nNAME=Dr. Anna Arzt\nID=AA\nHASH="
                                                + AnnaHash() + "\nDEFAULTRIGHT=3\n" + annaRights);
    }

    void startDocuments()
    {
        logic = std::make_unique<app::ImportDialogLogic>(variant, controls, platform, files);
        logic->SetCurrentDocumentHandler([this](const std::string &path) { current.push_back(path); });
        logic->Initialize();
        logic->LoadDocuments(docs);
        ASSERT_FALSE(end.ended);
    }

    void startInbox(const std::string &settings)
    {
        tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[EINGANG]\n" + settings);
        logic = std::make_unique<app::ImportDialogLogic>(variant, controls, platform, files);
        logic->SetCurrentDocumentHandler([this](const std::string &path) { current.push_back(path); });
        logic->Initialize();
        logic->LoadInbox("ws-test");
    }

    void chooseTitle(const std::string &name)
    {
        auto i = dlg.CTITEL.FindItem(name);
        ASSERT_GE(i, 0) << name;
        dlg.CTITEL.choose(i);
    }
    void ok() { dlg.NVButton1.click(); }
    void cancel(support::MsgAnswer answer)
    {
        messages.answers.push_back(answer);
        dlg.NVButton2.click();
    }
    std::vector<Row> rows() const { return RecordRows(root + "/AKTEN/2.MDB"); }
    std::string summary() const { return messages.shown.empty() ? std::string() : messages.shown.back().text; }
    std::vector<std::string> inboxFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(inbox))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BatchTest, ThreeDocumentsFiledWithTheirOwnTitlesWhileGroupAndSubHeadingStay)
{
    startDocuments();
    EXPECT_EQ(dlg.window.position, "Dokument 1 von 3");
    EXPECT_EQ(dlg.PFilename.caption, docs[0]);
    chooseGroup("Befunde");
    chooseSubHeading("Radiologie");
    chooseTitle("Röntgen Thorax");
    dlg.CMEMO.text = "erste Aufnahme";
    ok();

    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.window.position, "Dokument 2 von 3");
    EXPECT_EQ(dlg.PFilename.caption, docs[1]);
    EXPECT_EQ(dlg.CGRUPPE.Text(), "Befunde");
    EXPECT_EQ(dlg.CTITELS.Text(), "Radiologie");
    EXPECT_EQ(dlg.CTITEL.Text(), "") << "the title is chosen for each document";
    EXPECT_EQ(dlg.MATCH.caption, "");
    EXPECT_EQ(dlg.CMEMO.text, "");
    chooseTitle("Sonographie");
    ok();

    EXPECT_EQ(dlg.window.position, "Dokument 3 von 3");
    chooseGroup("Akten-Eingang");
    chooseTitle("Arztbrief");
    ok();

    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(current, docs);
    const auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].at("Titel"), "Röntgen Thorax");
    EXPECT_EQ(r[0].at("Note"), "erste Aufnahme");
    EXPECT_EQ(r[1].at("Titel"), "Sonographie");
    EXPECT_EQ(r[1].at("Note"), "");
    EXPECT_EQ(r[2].at("Titel"), "Arztbrief");
    EXPECT_EQ(r[2].at("Gruppe"), "Akten-Eingang");
    EXPECT_EQ(summary(), "Ablage beendet: 3 von 3 Dokumenten abgelegt.\n"
                         "\n1. Brief Müller.pdf: abgelegt als " + r[0].at("FILE")
                         + "\n2. Labor 2.pdf: abgelegt als " + r[1].at("FILE")
                         + "\n3. Röntgen.pdf: abgelegt als " + r[2].at("FILE"));
    EXPECT_EQ(messages.shown.back().icon, support::MsgIcon::Information);
}

// A refusal of the second document neither hides the first filing nor stops
// the third; the exit status says that not all were filed.
TEST_F(BatchTest, SecondRefusedForWantOfTheRightAndTheThirdStillFiled)
{
    startDocuments();
    chooseTitle("Externer Befund");
    ok();
    chooseTitle("Arztbrief");
    writeUsers("RIGHT.BRIEF=1\n"); // the right is withdrawn while the dialog is open
    ok();
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(messages.shown.back().text, "Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!");
    EXPECT_EQ(dlg.window.position, "Dokument 3 von 3");
    chooseTitle("Externer Befund");
    ok();

    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 3);
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(summary(), "Ablage beendet: 2 von 3 Dokumenten abgelegt.\n"
                         "\n1. Brief Müller.pdf: abgelegt als " + r[0].at("FILE")
                         + "\n2. Labor 2.pdf: nicht abgelegt: keine Berechtigung für BRIEF"
                         "\n3. Röntgen.pdf: abgelegt als " + r[1].at("FILE"));
    EXPECT_EQ(messages.shown.back().icon, support::MsgIcon::Warning);
    EXPECT_EQ(tmp.read("Stapel/Labor 2.pdf"), WholePdf + "Labor 2.pdf") << "the refused source stays as it was";
}

TEST_F(BatchTest, AbbrechenAsksAndSkipSkipsOnlyThisDocument)
{
    startDocuments();
    chooseTitle("Externer Befund");
    ok();
    cancel(support::MsgAnswer::Yes);
    const auto &question = messages.shown.back();
    EXPECT_EQ(question.text, "Möchten Sie das Dokument \u201ELabor 2.pdf\u201C überspringen und mit dem nächsten "
                             "weitermachen, oder die Ablage hier beenden?");
    EXPECT_EQ(question.buttons, support::MsgButtons::SkipStop);
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.window.position, "Dokument 3 von 3");
    EXPECT_EQ(dlg.PFilename.caption, docs[2]);

    messages.answers.push_back(support::MsgAnswer::Yes);
    dlg.window.onClose(); // the close box asks as Abbrechen does
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(summary(), "Ablage beendet: 1 von 3 Dokumenten abgelegt.\n\n1. Brief Müller.pdf: abgelegt als "
                             + rows().at(0).at("FILE") + "\n2. Labor 2.pdf: übersprungen\n3. Röntgen.pdf: übersprungen");
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(BatchTest, AbbrechenAndStopEndsTheRunWithTheRestUntouched)
{
    startDocuments();
    chooseTitle("Externer Befund");
    ok();
    cancel(support::MsgAnswer::No);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(summary(), "Ablage beendet: 1 von 3 Dokumenten abgelegt.\n\n1. Brief Müller.pdf: abgelegt als "
                             + rows().at(0).at("FILE")
                             + "\n2. Labor 2.pdf: übersprungen, Ablage beendet"
                               "\n3. Röntgen.pdf: nicht bearbeitet (Ablage beendet)");
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(tmp.read("Stapel/Röntgen.pdf"), WholePdf + "Röntgen.pdf");
}

TEST(SeveralDocumentsTest, OnlySeveralExistingRegularFilesAreSeveralDocuments)
{
    fakes::TempDir tmp;
    const std::string a = tmp.write("Befund 1.pdf", "a");
    const std::string b = tmp.write("b.pdf", "b");
    const std::string firstPart = tmp.str() + "/Befund";
    fs::create_directories(tmp.str() + "/Ordner");
    struct Case
    {
        std::vector<std::string> args;
        size_t documents;
    };
    const std::vector<Case> cases = {
        {{a, b}, 2},
        {{a}, 0},                                // one document: the whole command line, as before
        {{firstPart, "1.pdf"}, 0},               // a name with blanks, not quoted by the caller
        {{a, tmp.str() + "/fehlt.pdf"}, 0},      // one of them does not exist
        {{a, tmp.str() + "/Ordner"}, 0},         // a folder is no document
        {{a, b, a}, 3},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("Pellidor")};
        for (const auto &arg : c.args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        EXPECT_EQ(app::SeveralDocuments(static_cast<int>(argv.size()), argv.data()).size(), c.documents)
            << c.args.size() << " arguments, first " << c.args[0];
    }
}

// --- the scanner's inbox ---------------------------------------------------

TEST_F(BatchTest, InboxFiledDocumentLeavesOnlyOnceItsEntryIsCommittedARefusedOneStays)
{
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    tmp.write("Scans/Scan 2.pdf", WholePdf + "2");
    tmp.write("Scans/.Scan 3.pdf", WholePdf + "3");
    fs::last_write_time(inbox + "/Scan 1.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(2));
    fs::last_write_time(inbox + "/Scan 2.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    startInbox("Ordner=" + inbox + "\nRuhezeit=0\nErledigt=1\n");
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.window.position, "Dokument 1 aus dem Scan-Eingang");
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(fs::path(current[0]).filename(), "Scan 1.pdf");
    EXPECT_EQ(inboxFiles(), (std::vector<std::string>{".Scan 3.pdf", "Scan 2.pdf"})) << "the shown one is claimed";

    // While the refusal is told, the document is still claimed.
    bool claimedDuringFiling = false;
    messages.onShow = [&](const std::string &text) {
        if (text.starts_with("Sie haben nicht"))
            claimedDuringFiling = fs::exists(dlg.PFilename.caption);
    };
    chooseTitle("Externer Befund");
    ok();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_FALSE(fs::exists(current[0]));
    EXPECT_TRUE(fs::exists(inbox + "/erledigt")) << "Erledigt=1 keeps filed documents";
    EXPECT_EQ(dlg.window.position, "Dokument 2 aus dem Scan-Eingang");

    // The second is refused: back in the inbox, unchanged.
    chooseTitle("Arztbrief");
    writeUsers("RIGHT.BRIEF=1\n");
    ok();
    EXPECT_TRUE(claimedDuringFiling);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(inboxFiles(), (std::vector<std::string>{".Scan 3.pdf", "Scan 2.pdf"}));
    EXPECT_EQ(tmp.read("Scans/Scan 2.pdf"), WholePdf + "2");
    std::string month;
    for (const auto &e : fs::directory_iterator(inbox + "/erledigt"))
        month = e.path().filename().string();
    EXPECT_EQ(tmp.read("Scans/erledigt/" + month + "/Scan 1.pdf"), WholePdf + "1");
    EXPECT_EQ(summary(), "Ablage beendet: 1 von 2 Dokumenten abgelegt.\n"
                         "\n1. Scan 1.pdf: abgelegt als " + rows()[0].at("FILE")
                         + "\n2. Scan 2.pdf: nicht abgelegt: keine Berechtigung für BRIEF (liegt wieder im Scan-Eingang)"
                           "\n\nIm Scan-Eingang liegt kein fertiges Dokument mehr.");
    for (const auto &e : fs::recursive_directory_iterator(inbox + "/in-arbeit"))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename() != ".uhr") << "claim left behind: " << e.path();
}

TEST_F(BatchTest, InboxWithoutReadyDocumentOrWithoutSettingSaysSo)
{
    fs::create_directories(inbox);
    tmp.write("Scans/Scan.pdf.part", WholePdf);
    startInbox("Ordner=" + inbox + "\nRuhezeit=0\n");
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(messages.shown.back().text, "Im Scan-Eingang " + inbox + " liegt kein fertiges Dokument.");

    messages.shown.clear();
    end = {};
    startInbox("");
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 2);
    EXPECT_NE(messages.shown.back().text.find("kein Scan-Eingang eingerichtet"), std::string::npos);
}

} // namespace
} // namespace logictest
