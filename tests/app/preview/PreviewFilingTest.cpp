// The preview together with the dialog's handlers and the real file-backed
// suite: filing goes on while the child renders, and a document that
// changed after it was shown is shown again and asked about.
#include "PreviewTestSupport.h"

#include "../logic/RealSuiteFixture.h"
#include "suite/files/Users.h"

#include <QTest>

#include "support/Sha256.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>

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

PdfPage OnePage(Rgb colour)
{
    PdfPage page;
    page.marks = {{0.1, 0.1, 0.3, 0.3, colour}};
    return page;
}

std::string Sha256Hex(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    support::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finishHex();
}

// Written anew in place with the same size and its old mtime set back: only
// the inode's change time tells. Asked, and Nein files nothing.
TEST_F(PreviewFilingTest, RewrittenWithTheSameSizeAndItsMtimeSetBackIsAsked)
{
    const std::string red = MakePdf({OnePage({255, 0, 0})});
    const std::string blue = MakePdf({OnePage({0, 0, 255})});
    ASSERT_EQ(red.size(), blue.size());
    doc = tmp.write("Eingang/Befund 1.pdf", red);
    startWithPreview(8000);
    ASSERT_TRUE(waitForPage(*preview));
    ASSERT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {255, 0, 0}));

    struct stat before {};
    ASSERT_EQ(::stat(doc.c_str(), &before), 0);
    QTest::qWait(20); // a change time of its own, on any clock granularity
    {
        std::ofstream out(doc, std::ios::binary | std::ios::in | std::ios::out);
        out.write(blue.data(), static_cast<std::streamsize>(blue.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(doc.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    messages.answers = {support::MsgAnswer::No};
    chooseTitleAndPressOk();
    EXPECT_EQ(asked(), 1);
    EXPECT_FALSE(end.ended);
    EXPECT_TRUE(stored().empty());
    ASSERT_TRUE(waitForPage(*preview));
    EXPECT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {0, 0, 255}));
}

// The document is swapped for another after the question before OK (here:
// while the filing shows its busy pointer, as it does while a practice
// server is reached). The copy's own descriptor is compared with what was
// shown: asked, and Nein files nothing; Ja files the bytes now shown.
TEST_F(PreviewFilingTest, SwappedBetweenTheQuestionAndTheCopyIsAsked)
{
    doc = tmp.write("Eingang/Befund 1.pdf", MakePdf({OnePage({255, 0, 0})}));
    const std::string swapped = tmp.write("Eingang/.neu", MakePdf({OnePage({0, 0, 255})}));
    const std::string swappedHash = Sha256Hex(swapped);
    startWithPreview(8000);
    ASSERT_TRUE(waitForPage(*preview));
    ASSERT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {255, 0, 0}));

    pointer.onBusy = [&] {
        if (std::filesystem::exists(swapped))
            std::filesystem::rename(swapped, doc);
    };
    messages.answers = {support::MsgAnswer::No};
    chooseTitleAndPressOk();
    pointer.onBusy = nullptr;
    EXPECT_EQ(asked(), 1);
    EXPECT_FALSE(end.ended);
    EXPECT_TRUE(stored().empty()) << "a copy or a temporary was left";

    // Seen now (shown again): Ja to the next OK files exactly those bytes.
    ASSERT_TRUE(waitForPage(*preview));
    EXPECT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {0, 0, 255}));
    dlg.NVButton1.click();
    EXPECT_EQ(asked(), 1);
    EXPECT_TRUE(end.ended);
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root + "/DATA"))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Sha256Hex(files[0]), swappedHash);
}

} // namespace
} // namespace previewtest
