// The preview together with the dialog's handlers and the real file-backed
// suite: filing goes on while the child renders, and a document that
// changed after it was shown is shown again and asked about.
#include "PreviewTestSupport.h"

#include "../logic/RealSuiteFixture.h"
#include "suite/files/Users.h"

#include <QTest>

#include <filesystem>

namespace previewtest {
namespace {

const char *const AnnaPassword = "Anna#Praxis1";
const char *const Question = "Das Dokument wurde verändert, nachdem die Vorschau erstellt wurde.\n\n"
                             "Die Vorschau zeigt jetzt den neuen Stand. Soll das veränderte Dokument "
                             "abgelegt werden?";

class PreviewFilingTest : public logictest::RealSuiteTest
{
protected:
    std::unique_ptr<QWidget> dialog;
    app::preview::PreviewWindow *preview = nullptr;

    void SetUp() override
    {
        App();
        LogicTest::SetUp();
        tmp.write("praxis/CONFIG/USER.SET", "[USERS]\nLOGINS=anna\n[USER:anna]\nNAME=Dr. Anna Arzt\nID=AA\nHASH="
                                                + suite::users::HashPassword(AnnaPassword) + "\nDEFAULTRIGHT=3\n");
        tmp.write("praxis/CONFIG/PATIENTS/1500.INI", "[STAMMDATEN]\nGesamtName=Müller, Erika\n");
        tmp.write("praxis/CONFIG/AKTE/KATALOG.INI", "[GRUPPE]\nNAME=Akten-Eingang\nTITEL=Eingangsdokument|EING\n");
        tmp.write("praxis/CONFIG/AKTE/STANDARD.HLA", "");
        tmp.write("praxis/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + root + "/AKTEN\nDATA=" + root + "/DATA\n"
                                               "[PROCESSING]\nSTDAKTEEventExpirationDays=14\n");
        std::filesystem::create_directories(root + "/AKTEN");
    }

    void TearDown() override
    {
        preview = nullptr;
        dialog.reset();
        LogicTest::TearDown();
    }

    // Anna signs in; the dialog and its preview are shown, the preview
    // starts on the document.
    void startWithPreview(int timeLimitMs)
    {
        prompts.signInAnswers = {suite::SignInAnswer{"anna", AnnaPassword}};
        logic = std::make_unique<app::ImportDialogLogic>(variant, controls, platform, files);
        logic->Initialize();
        logic->Load("\"" + doc + "\"");
        ASSERT_FALSE(end.ended);
        dialog = std::make_unique<QWidget>();
        dialog->resize(500, 580);
        preview = new app::preview::PreviewWindow(
            *dialog, messages, [this] { return logic->state().UserProfileFile; },
            app::preview::RendererSettings{ChildProgram(), timeLimitMs});
        logic->SetShownDocument(&preview->shownDocument());
        dialog->show();
        preview->ShowDocument(QString::fromStdString(dlg.PFilename.caption));
    }

    void chooseTitleAndPressOk()
    {
        const int i = dlg.CTITEL.FindItem("Eingangsdokument");
        ASSERT_GE(i, 0);
        dlg.CTITEL.choose(i);
        dlg.NVButton1.click();
    }

    std::vector<std::string> stored() const { return logictest::StoredDocuments(root + "/DATA"); }

    static bool waitForPage(app::preview::PreviewWindow &window, int ms = 15000)
    {
        QSignalSpy spy(&window, &app::preview::PreviewWindow::Updated);
        return spy.wait(ms);
    }

    // How often the question about the changed document was asked (after
    // filing, Pellidor asks about removing the source as always).
    int asked() const
    {
        return static_cast<int>(std::count_if(messages.shown.begin(), messages.shown.end(),
                                              [](const auto &m) { return m.text == Question; }));
    }
};

struct HostileFiling
{
    const char *label;
    std::function<std::string()> content;
};

TEST_F(PreviewFilingTest, OkFilesTheDocumentWhileTheChildRendersAHostileOne)
{
    const std::vector<HostileFiling> cases{{"content stream bomb", ContentBombPdf},
                                           {"40000 x 40000 image", HugeImagePdf}};
    for (const HostileFiling &c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root + "/DATA");
        std::filesystem::remove_all(root + "/AKTEN");
        std::filesystem::create_directories(root + "/AKTEN");
        end.ended = false;
        tmp.write("Eingang/Befund 1.pdf", c.content());
        startWithPreview(4000);
        // The preview appears once the dialog is on screen; then the child renders.
        QElapsedTimer started;
        started.start();
        while (!preview->rendering() && started.elapsed() < 3000)
            QTest::qWait(10);
        ASSERT_TRUE(preview->rendering());
        LoopWatch watch;
        QTest::qWait(300);
        ASSERT_TRUE(preview->rendering());
        EXPECT_LT(watch.longestGapMs(), 100);

        chooseTitleAndPressOk();
        watch.restart();
        EXPECT_TRUE(end.ended);
        EXPECT_EQ(stored().size(), 1u);
        EXPECT_EQ(asked(), 0);

        ASSERT_TRUE(waitForPage(*preview, 20000));
        EXPECT_LT(watch.longestGapMs(), 100) << "event loop blocked";
        EXPECT_TRUE(preview->failureText().startsWith(QStringLiteral("Keine Vorschau möglich: ")));
        preview = nullptr;
        dialog.reset();
    }
}

TEST_F(PreviewFilingTest, SourceChangedAfterThePreviewIsShownAgainAndAsked)
{
    tmp.write("Eingang/Befund 1.pdf", MarkedPdf());
    startWithPreview(8000);
    ASSERT_TRUE(waitForPage(*preview));
    ASSERT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {255, 0, 0}));

    // The scanner writes the document anew: now its first page is blue.
    PdfPage blue;
    blue.marks = {{0.1, 0.1, 0.3, 0.3, {0, 0, 255}}};
    tmp.write("Eingang/Befund 1.pdf", MakePdf({blue}));

    // Nein: nothing filed, the dialog stays, and the preview shows the new state.
    messages.answers = {support::MsgAnswer::No};
    chooseTitleAndPressOk();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Question);
    EXPECT_FALSE(end.ended);
    EXPECT_TRUE(stored().empty());
    ASSERT_TRUE(waitForPage(*preview));
    EXPECT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {0, 0, 255}));
    EXPECT_EQ(preview->statusText(), QStringLiteral("Seite 1 von 1"));

    // Seen now: OK files it without asking again.
    dlg.NVButton1.click();
    EXPECT_EQ(asked(), 1);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PreviewFilingTest, SourceChangedAndJaFilesTheChangedDocument)
{
    tmp.write("Eingang/Befund 1.pdf", MarkedPdf());
    startWithPreview(8000);
    ASSERT_TRUE(waitForPage(*preview));
    tmp.write("Eingang/Befund 1.pdf", MarkedPdf() + "% angehängt\n");
    messages.answers = {support::MsgAnswer::Yes};
    chooseTitleAndPressOk();
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(messages.shown.front().text, Question);
    EXPECT_TRUE(end.ended);
    ASSERT_EQ(stored().size(), 1u);
}

} // namespace
} // namespace previewtest
