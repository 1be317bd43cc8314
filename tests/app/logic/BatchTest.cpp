// Several documents in one dialog, from the command line and from the
// scanner's inbox: the dialog logic with scripted controls over the real
// file-backed suite, the real filing and real record databases.
#include "OffscreenApp.h"
#include "RealSuiteFixture.h"

#include "app/Application.h"
#include "app/logic/BatchRun.h"
#include "app/ui/QtPorts.h"
#include "fakes/LoopWatch.h"
#include "import/Inbox.h"
#include "suite/Prompts.h"
#include "suite/files/Users.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <map>

#include <QApplication>
#include <QEventLoop>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

    void startInbox(const std::string &settings, const std::string &host = "ws-test")
    {
        tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[EINGANG]\n" + settings);
        openInbox(host);
    }
    // The inbox the user's profile names, as it stands.
    void openInbox(const std::string &host)
    {
        logic = std::make_unique<app::ImportDialogLogic>(variant, controls, platform, files);
        logic->SetCurrentDocumentHandler([this](const std::string &path) { current.push_back(path); });
        logic->Initialize();
        logic->LoadInbox(host);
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
    std::string inboxSettings(const std::string &more = "") const
    {
        return "Ordner=" + inbox + "\nRuhezeit=0\nErledigt=1\n" + more;
    }
    std::vector<import::HeldScan> held() const { return import::ScansHeldByFilings(inbox); }
    // The scan where filed scans go this month, "" when it is not there.
    std::string doneCopy(const std::string &name) const
    {
        if (fs::exists(inbox + "/erledigt") && fs::is_directory(inbox + "/erledigt"))
            for (const auto &e : fs::recursive_directory_iterator(inbox + "/erledigt"))
                if (e.path().filename() == name)
                    return e.path().string();
        return {};
    }
    // Every line of the audit logs of the data root.
    std::vector<std::string> auditLines() const
    {
        std::vector<std::string> lines;
        if (fs::exists(root + "/LOG"))
            for (const auto &e : fs::directory_iterator(root + "/LOG")) {
                std::ifstream in(e.path());
                for (std::string line; std::getline(in, line);)
                    lines.push_back(line);
            }
        return lines;
    }
    // A second workstation, a process of its own with its own host name, on
    // the same inbox with a claim age that has run out for every claim: it
    // takes back what it may and claims whatever it then can. What it
    // claimed, by name.
    std::vector<std::string> otherWorkstationTakesOver()
    {
        const std::string log = tmp.str() + "/ws-a.log";
        const pid_t child = ::fork();
        if (child == 0) {
            import::InboxSettings settings;
            settings.folder = inbox;
            settings.stillSeconds = 0;
            settings.claimAgeSeconds = 0;
            settings.keepDone = true;
            import::Inbox other(settings, "ws-a");
            // Whether a filing's entry stands is nothing this workstation can tell here.
            if (!other.Open(nullptr, [](const import::HeldScan &) { return std::optional<int32_t>(); }))
                ::_exit(2);
            std::ofstream out(log);
            while (auto claimed = other.ClaimNext(std::chrono::steady_clock::now())) {
                out << import::Inbox::InboxName(*claimed) << "\n";
                other.MoveOutFiled(*claimed, std::chrono::system_clock::now());
            }
            out.close();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> names;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        return names;
    }
    // As otherWorkstationTakesOver, but it only takes back what it may.
    void otherWorkstationTakesBack(const std::string &host)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            import::InboxSettings settings;
            settings.folder = inbox;
            settings.claimAgeSeconds = 0;
            import::Inbox other(settings, host);
            ::_exit(other.Open(nullptr, [](const import::HeldScan &) { return std::optional<int32_t>(); }) ? 0 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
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


// The move into erledigt/ fails (a plain file or a link planted there): the
// scan stays filed once, named in the summary, out of the inbox and held
// where no later run offers it again.
class BatchMoveOutTest : public BatchTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(BatchMoveOutTest, ScanWhoseMoveOutFailsIsNamedAndNeverOfferedAgain)
{
    fs::create_directories(inbox);
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    const std::string elsewhere = tmp.str() + "/anderswo";
    fs::create_directories(elsewhere);
    if (std::string(GetParam()) == "file") {
        // A plain file where this month's folder belongs.
        const std::time_t t = std::chrono::system_clock::to_time_t(clock.now);
        std::tm local{};
        localtime_r(&t, &local);
        char month[32];
        std::snprintf(month, sizeof month, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
        tmp.write("Scans/erledigt/" + std::string(month), "kein Ordner");
    } else {
        fs::create_directory_symlink(elsewhere, inbox + "/erledigt");
    }
    startInbox(inboxSettings());
    ASSERT_FALSE(end.ended);
    chooseTitle("Externer Befund");
    ok();
    ASSERT_TRUE(end.ended);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_NE(summary().find("konnte nicht nach " + inbox + "/erledigt/"), std::string::npos) << summary();
    EXPECT_NE(summary().find("pellidor-admin check"), std::string::npos) << summary();
    EXPECT_TRUE(inboxFiles().empty());
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is moved through a link";
    const auto h = held();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].name, "Scan 1.pdf");
    EXPECT_EQ(h[0].stage, import::HeldScan::Stage::NotMovedOut);
    EXPECT_EQ(std::to_string(h[0].entryId), rows()[0].at("ID"));

    // The next run, for another patient: nothing is offered again.
    tmp.write("praxis/CONFIG/PATIENTS/2503.INI", "[STAMMDATEN]\nGesamtName=Schulz, Otto\n");
    logic.reset();
    messages.shown.clear();
    end = {};
    prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
    startInbox(inboxSettings());
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(messages.shown.back().text, "Im Scan-Eingang " + inbox + " liegt kein fertiges Dokument.");
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(held().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PlantedInErledigt, BatchMoveOutTest, ::testing::Values("file", "link"));

// Killed while the recipient is chosen, after the entry's commit: the next
// start finds the scan filed, writes its audit line and takes it out of the
// inbox instead of offering it again.
TEST_F(BatchTest, InboxKilledAfterTheCommitIsFinishedByTheNextStart)
{
    tmp.write("praxis/CONFIG/AKTE/STANDARD.HLA", "[BEFEXT]\nSTATUS=4\nEREIGNIS=1\n");
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    const pid_t child = ::fork();
    if (child == 0) {
        prompts.onRecipient = [] { ::_exit(9); };
        startInbox(inboxSettings());
        chooseTitle("Externer Befund");
        ok();
        ::_exit(1); // the recipient was never asked
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(inboxFiles().empty());
    ASSERT_EQ(held().size(), 1u);
    EXPECT_EQ(held()[0].stage, import::HeldScan::Stage::Committed);
    EXPECT_TRUE(auditLines().empty()) << "the kill came before the line";

    startInbox(inboxSettings());
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(messages.shown.back().text, "Im Scan-Eingang " + inbox + " liegt kein fertiges Dokument.");
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(inboxFiles().empty());
    EXPECT_EQ(tmp.read(doneCopy("Scan 1.pdf").substr(tmp.str().size() + 1)), WholePdf + "1");
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"outcome\":\"filed\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"entry\":" + rows()[0].at("ID")), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("nachgetragen"), std::string::npos) << lines[0];
}

// The claim age runs out while the duplicate question is open, between the
// copy and the entry, and another workstation takes the scan back: this
// one does not file it.
TEST_F(BatchTest, InboxClaimTakenBackBeforeTheEntryIsNotFiledByTheWorkstationThatLostIt)
{
    tmp.write("Scans/Scan 0.pdf", WholePdf + "gleich");
    tmp.write("Scans/Scan 1.pdf", WholePdf + "gleich");
    fs::last_write_time(inbox + "/Scan 0.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(2));
    startInbox(inboxSettings());
    chooseTitle("Externer Befund");
    ok();
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_EQ(fs::path(dlg.PFilename.caption).filename(), "Scan 1.pdf");

    std::vector<std::string> takenByOther;
    messages.onShow = [&](const std::string &text) {
        if (text.starts_with("Dieses Dokument ist bereits"))
            takenByOther = otherWorkstationTakesOver();
    };
    messages.answers.push_back(support::MsgAnswer::Yes); // file it all the same
    chooseTitle("Externer Befund");
    ok();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(takenByOther, std::vector<std::string>{"Scan 1.pdf"});
    EXPECT_EQ(rows().size(), 1u) << "filed by the workstation that lost its claim";
    EXPECT_NE(summary().find("2. Scan 1.pdf: nicht abgelegt: Das Dokument Scan 1.pdf ist nicht mehr in Arbeit"),
              std::string::npos)
        << summary();
    EXPECT_EQ(summary().find("liegt wieder im Scan-Eingang"), std::string::npos) << summary();
    EXPECT_TRUE(held().empty());
}

// The claim age runs out while the recipient is chosen, after the entry:
// the scan is held by its filing, and the other workstation never gets it.
TEST_F(BatchTest, InboxScanWhoseEntryIsCommittedIsOutOfEveryWorkstationsReach)
{
    tmp.write("praxis/CONFIG/AKTE/STANDARD.HLA", "[BEFEXT]\nSTATUS=4\nEREIGNIS=1\n");
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    std::vector<std::string> takenByOther = {"not asked"};
    prompts.onRecipient = [&] { takenByOther = otherWorkstationTakesOver(); };
    prompts.recipientAnswers = {std::string("anna")};
    startInbox(inboxSettings());
    chooseTitle("Externer Befund");
    ok();
    ASSERT_TRUE(end.ended);
    EXPECT_TRUE(takenByOther.empty()) << takenByOther.front();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(end.status, 0) << summary();
    EXPECT_FALSE(doneCopy("Scan 1.pdf").empty());
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(inboxFiles().empty());
}

// The suite's current patient changes while the dialog is open: the change
// is shown, filing for the new patient is asked after the document was
// shown, and followed without asking before the next document.
TEST_F(BatchTest, InboxFollowsThePatientOnScreenAndAsksWhenItChangedAfterTheDocumentWasShown)
{
    tmp.write("praxis/CONFIG/PATIENTS/2503.INI", "[STAMMDATEN]\nGesamtName=Schulz, Otto\n");
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    tmp.write("Scans/Scan 2.pdf", WholePdf + "2");
    fs::last_write_time(inbox + "/Scan 1.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(2));
    std::vector<std::string> forWhom;
    startInbox(inboxSettings());
    logic->SetPatientHandler([&](const std::string &name) { forWhom.push_back(name); });
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.Label5.caption, "Müller, Erika");

    // Changed after Scan 1 was shown: asked, and Nein files nothing.
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=2503\n[EINGANG]\n" + inboxSettings());
    chooseTitle("Externer Befund");
    messages.answers.push_back(support::MsgAnswer::No);
    ok();
    ASSERT_FALSE(end.ended);
    const auto &question = messages.shown.back();
    EXPECT_EQ(question.buttons, support::MsgButtons::YesNoDefaultNo);
    EXPECT_EQ(question.text, "Der aktuelle Patient hat gewechselt, seit das Dokument \u201EScan 1.pdf\u201C angezeigt "
                             "wurde: jetzt Schulz, Otto, vorher Müller, Erika. Soll das Dokument für Schulz, Otto "
                             "abgelegt werden?");
    EXPECT_EQ(dlg.Label5.caption, "Schulz, Otto");
    EXPECT_EQ(forWhom, std::vector<std::string>{"Schulz, Otto"});
    EXPECT_TRUE(rows().empty());

    // Changed back, and Scan 1 skipped: Scan 2 comes for the patient on
    // screen now, without a question.
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[EINGANG]\n" + inboxSettings());
    cancel(support::MsgAnswer::Yes);
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(fs::path(dlg.PFilename.caption).filename(), "Scan 2.pdf");
    EXPECT_EQ(dlg.Label5.caption, "Müller, Erika");
    const size_t shownBefore = messages.shown.size();
    chooseTitle("Externer Befund");
    ok();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(messages.shown.size(), shownBefore + 1) << "only the summary: " << messages.shown.back().text;
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(std::stod(rows()[0].at("PatientID")), 1500);
    EXPECT_EQ(forWhom, (std::vector<std::string>{"Schulz, Otto", "Müller, Erika"}));
    EXPECT_EQ(inboxFiles(), std::vector<std::string>{"Scan 1.pdf"}) << "skipped, back for a later run";
}

// Waiting for a scan that never gets whole neither holds the handler nor
// hides the scan: OK returns at once, the run looks again from the event
// loop, and the summary names the scan and why it was not filed.
TEST_F(BatchTest, InboxWaitsForScansFromTheEventLoopAndNamesThoseNeverReady)
{
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    tmp.write("Scans/Scan 2.pdf", WholePdf.substr(0, 20));
    startInbox(inboxSettings());
    ASSERT_FALSE(end.ended);
    chooseTitle("Externer Befund");
    const auto before = std::chrono::steady_clock::now();
    ok();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000)) << "OK waited for the scan";
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(dlg.window.position, "Warten auf Scans, die noch geschrieben werden …");
    ok(); // nothing to file while it waits
    EXPECT_EQ(rows().size(), 1u);
    for (int i = 0; i < 40 && !end.ended; ++i) {
        std::this_thread::sleep_for(app::BatchRun::LookEvery);
        scheduler.RunAll(1);
    }
    ASSERT_TRUE(end.ended);
    EXPECT_NE(summary().find("Nicht fertig und nicht abgelegt:\n- Scan 2.pdf: ist unvollständig (das Dateiende fehlt)"),
              std::string::npos)
        << summary();
}

// A scan whose name is not UTF-8 (Latin-1 from an older scanner) is filed by
// its bytes and shown with a replacement character.
TEST_F(BatchTest, InboxScanWithALatin1NameIsFiledAndShownWithAReplacement)
{
    tmp.write("Scans/Befund \xE4rztlich.pdf", WholePdf);
    startInbox(inboxSettings());
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(fs::path(dlg.PFilename.caption).filename().string(), "Befund \uFFFDrztlich.pdf");
    chooseTitle("Externer Befund");
    ok();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << summary();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_NE(summary().find("1. Befund \uFFFDrztlich.pdf: abgelegt als "), std::string::npos) << summary();
    EXPECT_TRUE(inboxFiles().empty());
    EXPECT_FALSE(doneCopy("Befund \xE4rztlich.pdf").empty());
}


// Two workstations (ws-a, ws-b, each run a process of its own) file 40
// scans, killed at random moments, the suite's patient changing between
// runs, and once the claim age runs out while a dialog is open. In the end
// every scan has exactly one entry, for the patient that was on screen, and
// an audit line, and none is left in the inbox.
TEST_F(BatchTest, InboxTwoWorkstationsFortyScansKilledAtRandomEachFiledExactlyOnce)
{
    tmp.write("praxis/CONFIG/PATIENTS/2503.INI", "[STAMMDATEN]\nGesamtName=Schulz, Otto\n");
    constexpr int Scans = 40;
    for (int i = 0; i < Scans; ++i)
        tmp.write("Scans/Scan " + std::to_string(i) + ".pdf", WholePdf + "Scan " + std::to_string(i) + "\n");
    const std::string logFolder = tmp.str() + "/Arbeitsplaetze";
    fs::create_directories(logFolder);
    const auto patientIs = [&](int id) {
        tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=" + std::to_string(id) + "\n[EINGANG]\n"
                                                     + inboxSettings());
    };
    patientIs(1500);
    // A workstation's run: every scan shown is filed for the patient on
    // screen; a question about a changed patient is answered Nein and the
    // scan filed for the one then shown. With `hold`, the first scan waits
    // at OK until the test has let the claim age run out.
    const auto workstation = [&](const std::string &host, int round, bool hold) {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        std::ofstream log(logFolder + "/" + host + "-" + std::to_string(round) + ".log");
        openInbox(host);
        bool first = true;
        // A few scans per run, then Abbrechen and "Ablage beenden", so that
        // many runs start and end (and are killed) over the 40 scans.
        int left = 2 + round % 3;
        while (!end.ended) {
            if (dlg.window.position.starts_with("Warten")) {
                std::this_thread::sleep_for(app::BatchRun::LookEvery);
                scheduler.RunAll(1);
                continue;
            }
            if (left-- == 0) {
                cancel(support::MsgAnswer::No);
                continue;
            }
            const std::string name = fs::path(dlg.PFilename.caption).filename().string();
            const std::string before = dlg.Label5.caption;
            if (hold && first) {
                std::ofstream(logFolder + "/offen");
                while (!fs::exists(logFolder + "/weiter"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            first = false;
            chooseTitle("Externer Befund");
            ok();
            log << name << "\t" << before << "\t" << dlg.Label5.caption << "\t" << hold << std::endl;
        }
        ::_exit(0);
    };
    const auto finished = [](pid_t pid, int waitMs) {
        for (int waited = 0; waited < waitMs; waited += 5) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    const auto stop = [&](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    const auto scansLeft = [&] {
        return !inboxFiles().empty() || !held().empty();
    };

    std::srand(static_cast<unsigned>(::getpid()));
    int kills = 0;
    int round = 0;
    for (; round < 40 && scansLeft(); ++round) {
        patientIs(round % 3 == 2 ? 2503 : 1500);
        const bool expiry = round == 3;
        const pid_t a = workstation("ws-a", round, false);
        const pid_t b = workstation("ws-b", round, expiry);
        if (expiry) {
            // ws-b shows its scan; its claim age runs out, and ws-a (a
            // process of its own) takes the claim back meanwhile.
            while (!fs::exists(logFolder + "/offen") && !finished(b, 10)) {
            }
            EXPECT_TRUE(fs::exists(logFolder + "/offen"));
            otherWorkstationTakesBack("ws-a");
            std::ofstream(logFolder + "/weiter");
            ASSERT_TRUE(finished(b, 60000));
        }
        const int delay = std::rand() % 400;
        for (const pid_t pid : {a, expiry ? 0 : b}) {
            if (pid == 0)
                continue;
            if (round % 4 == 1) {
                ASSERT_TRUE(finished(pid, 60000));
            } else if (!finished(pid, delay)) {
                stop(pid);
                ++kills;
            }
        }
    }
    // Both workstations once more, undisturbed: each settles what its own
    // killed runs left.
    for (int last = 0; last < 30 && scansLeft(); ++last, ++round)
        for (const char *host : {"ws-a", "ws-b"})
            ASSERT_TRUE(finished(workstation(host, round, false), 60000));

    EXPECT_TRUE(inboxFiles().empty());
    EXPECT_TRUE(held().empty());
    for (const auto &e : fs::recursive_directory_iterator(inbox + "/in-arbeit"))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename() != ".uhr") << "left in work: " << e.path();

    // Each scan: exactly one entry over both patients' records, naming a
    // copy of its own content, for a patient the dialog showed when it was filed.
    std::map<std::string, std::vector<std::string>> entriesOf; // scan -> patient of each entry
    for (const std::string block : {"2", "3"})
        for (const Row &row : RecordRows(root + "/AKTEN/" + block + ".MDB")) {
            std::string content;
            for (const auto &e : fs::recursive_directory_iterator(root + "/DATA"))
                if (e.path().filename() == row.at("FILE"))
                    content = tmp.read(e.path().string().substr(tmp.str().size() + 1));
            const std::string scan = content.substr(WholePdf.size(), content.size() - WholePdf.size() - 1);
            entriesOf[scan].push_back(std::to_string(static_cast<int>(std::stod(row.at("PatientID")))));
        }
    std::map<std::string, std::set<std::string>> shownFor; // scan -> patient name on screen at a completed OK
    for (const auto &e : fs::directory_iterator(logFolder)) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string part; std::getline(fields, part, '\t');)
                f.push_back(part);
            if (f.size() == 4 && f[1] == f[2])
                shownFor[f[0].substr(0, f[0].size() - 4)].insert(f[1]);
        }
    }
    const std::map<std::string, std::string> nameOf = {{"1500", "Müller, Erika"}, {"2503", "Schulz, Otto"}};
    const auto lines = auditLines();
    for (int i = 0; i < Scans; ++i) {
        const std::string scan = "Scan " + std::to_string(i);
        SCOPED_TRACE(scan);
        ASSERT_EQ(entriesOf[scan].size(), 1u);
        if (!shownFor[scan].empty()) {
            EXPECT_TRUE(shownFor[scan].count(nameOf.at(entriesOf[scan][0])))
                << "filed for " << entriesOf[scan][0] << ", shown " << *shownFor[scan].begin();
        }
        EXPECT_FALSE(doneCopy(scan + ".pdf").empty());
        size_t filedLines = 0;
        for (const std::string &line : lines)
            filedLines += line.find("\"outcome\":\"filed\"") != std::string::npos
                          && line.find("/" + scan + ".pdf\"") != std::string::npos;
        EXPECT_GE(filedLines, 1u);
    }
    std::cout << "Runden: " << round << ", Abbrüche: " << kills << "\n";
}


// The wait for a scan the scanner is still writing runs from the window's
// event loop: the loop never goes 100 ms without running a timer, and the
// scan is shown once it is whole and held still.
TEST_F(BatchTest, InboxWaitingForAGrowingScanKeepsTheEventLoopAnswering)
{
    logictest::OffscreenApplication();
    QObject context;
    app::QtScheduler loopScheduler(&context);
    app::Platform onTheLoop{messages, pointer, beeper, progress, clock, windows, end, loopScheduler};
    tmp.write("Scans/Scan 1.pdf", WholePdf + "1");
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[EINGANG]\nOrdner=" + inbox + "\nRuhezeit=1\n");
    logic = std::make_unique<app::ImportDialogLogic>(variant, controls, onTheLoop, files);
    logic->Initialize();
    logic->LoadInbox("ws-test");
    ASSERT_FALSE(end.ended);
    // Runs the event loop until `shown` is the document on screen or the run ended.
    const auto runUntilShown = [&](const std::string &shown) {
        QEventLoop loop;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (end.ended || fs::path(dlg.PFilename.caption).filename() == shown)
                loop.quit();
        });
        look.start();
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Just written, Scan 1 holds still for a second first.
    runUntilShown("Scan 1.pdf");
    ASSERT_EQ(fs::path(dlg.PFilename.caption).filename(), "Scan 1.pdf") << summary();

    // The scanner writes a page every 50 ms for 1.5 s, then the end marker.
    const std::string growing = tmp.write("Scans/Scan 2.pdf", "%PDF-1.4\n");
    std::thread scanner([&] {
        std::ofstream out(growing, std::ios::app);
        for (int page = 0; page < 30; ++page) {
            out << "Seite " << page << "\n" << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        out << "%%EOF\n" << std::flush;
    });
    chooseTitle("Externer Befund");
    ok();
    fakes::LoopWatch watch;
    runUntilShown("Scan 2.pdf");
    scanner.join();
    EXPECT_FALSE(end.ended) << summary();
    EXPECT_EQ(fs::path(dlg.PFilename.caption).filename(), "Scan 2.pdf");
    EXPECT_LT(watch.longestGapMs(), 100) << "event loop blocked";
    std::cout << "longest gap: " << watch.longestGapMs() << " ms\n";
    logic.reset();
}

} // namespace
} // namespace logictest
