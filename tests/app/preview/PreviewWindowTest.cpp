// The preview window over a stand-in dialog on Qt's offscreen platform, with
// the real child program rendering documents the tests write.
#include "PreviewTestSupport.h"

#include "support/Profile.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <csignal>
#include <fstream>

#include <array>

#include <fcntl.h>
#include <sys/stat.h>

namespace previewtest {
namespace {

using app::preview::PreviewPlacement;
using app::preview::PreviewWindow;

class PreviewWindowTest : public PreviewTest
{
};

// Each page turn is followed by a wait, because the picture is replaced only when the child has
// answered. Both corners are checked on both pages, so a picture left over from the other page
// fails as well as an empty one.
TEST_F(PreviewWindowTest, MarkedPdfShowsPageOneThenPageTwoWithTheirMarks)
{
    const std::string doc = write("Scan_0042.pdf", MarkedPdf());
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));

    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Vorschau – Scan_0042.pdf"));
    // The caption says for whom the document is filed, and follows a change.
    preview.SetPatient(QStringLiteral("Müller, Erika"));
    // The second call must replace the first name, not add to it.
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Vorschau – Scan_0042.pdf – für Müller, Erika"));
    preview.SetPatient(QStringLiteral("Schulz, Otto"));
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Vorschau – Scan_0042.pdf – für Schulz, Otto"));
    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.pageCount(), 2);
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 1 von 2"));
    // Page 1: red at the top left, white where page 2 has its mark.
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.25, 0.25), {255, 0, 0}));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.75, 0.75), {255, 255, 255}));
    // Scaled to fit: the page keeps its proportions (200 × 280 points).
    EXPECT_NEAR(double(preview.pageImage().width()) / preview.pageImage().height(), 200.0 / 280.0, 0.02);
    // The buttons are looked up by object name; under another name findChild gives null and the
    // call crashes the test.
    EXPECT_FALSE(preview.findChild<QPushButton *>(QStringLiteral("SeiteZurueck"))->isEnabled());

    QTest::keyClick(&preview, Qt::Key_PageDown);
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.page(), 2);
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 2 von 2"));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.75, 0.75), {0, 0, 255}));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.25, 0.25), {255, 255, 255}));
    EXPECT_FALSE(preview.findChild<QPushButton *>(QStringLiteral("SeiteVor"))->isEnabled());

    // Past the last page nothing happens; the button goes back.
    QTest::keyClick(&preview, Qt::Key_PageDown);
    // No request means no Updated signal, so the test asks rendering() here; waitForPage would sit
    // out its whole timeout.
    EXPECT_FALSE(preview.rendering());
    preview.findChild<QPushButton *>(QStringLiteral("SeiteZurueck"))->click();
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.page(), 1);
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.25, 0.25), {255, 0, 0}));
}

// The first document is left on page 2 on purpose of the check: the second has a single page, so a
// page number carried over would point past its end.
TEST_F(PreviewWindowTest, ShowDocumentAgainShowsTheOtherDocumentFromItsFirstPage)
{
    const std::string first = write("a.pdf", MarkedPdf());
    const std::string second = write("b.tif", MultiPageTiff(40, 30, {{0, 160, 0}}));
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(first));
    ASSERT_TRUE(waitForPage(preview));
    preview.NextPage();
    ASSERT_TRUE(waitForPage(preview));
    ASSERT_EQ(preview.page(), 2);

    preview.ShowDocument(QString::fromStdString(second));
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Vorschau – b.tif"));
    EXPECT_EQ(preview.page(), 1);
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 1 von 1"));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.5, 0.5), {0, 160, 0}));
}

TEST_F(PreviewWindowTest, ScanAt300DpiShowsItsFirstPage)
{
    const std::string doc = write("Scan_0001.pdf", ScanPdf(3));
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 1 von 3"));
    // One black bar at the top left for page 1, paper beside it.
    const QImage &page = preview.pageImage();
    // The places are pixels of an A4 page at 300 dpi (2480 × 3508), turned into fractions because
    // the preview is scaled down. In a picture 400 wide and 566 high, 120 / 2480 falls on column
    // 19 and 150 / 3508 on row 24. Dark spots get the wider tolerance of 60, as scaling blends a
    // narrow bar with the paper around it.
    EXPECT_TRUE(IsNear(ColourAt(page, 120.0 / 2480, 150.0 / 3508), {0, 0, 0}, 60));
    EXPECT_TRUE(IsNear(ColourAt(page, 210.0 / 2480, 150.0 / 3508), {244, 244, 244}, 30));
    QTest::keyClick(&preview, Qt::Key_PageDown);
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 180.0 / 2480, 150.0 / 3508), {0, 0, 0}, 60));
}

// Goes 1, 2, 3 and back to 2. Every page has a colour of its own, so the middle of the picture
// tells which page was really drawn, apart from what the status text claims.
TEST_F(PreviewWindowTest, TiffPagesAreTurned)
{
    const std::string doc = write("Fax.tiff", MultiPageTiff(60, 80, {{200, 0, 0}, {0, 0, 200}, {0, 200, 0}}));
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 1 von 3"));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.5, 0.5), {200, 0, 0}));
    QTest::keyClick(&preview, Qt::Key_PageDown);
    ASSERT_TRUE(waitForPage(preview));
    QTest::keyClick(&preview, Qt::Key_PageDown);
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 3 von 3"));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.5, 0.5), {0, 200, 0}));
    QTest::keyClick(&preview, Qt::Key_PageUp);
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_TRUE(IsNear(ColourAt(preview.pageImage(), 0.5, 0.5), {0, 0, 200}));
}

TEST_F(PreviewWindowTest, JpegIsTurnedAsItsExifNoteSays)
{
    const std::string doc = write("Foto.jpg", SidewaysJpeg());
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    const QImage &page = preview.pageImage();
    // Stored 200 × 100 with red on the left; turned clockwise, red is on top.
    EXPECT_LT(page.width(), page.height());
    // The upright picture has the proportions 100 × 200, so a quarter and three quarters of the
    // height lie in the middle of the two halves, away from the border where JPEG mixes the
    // colours. The tolerance of 40 allows for its lossy compression.
    EXPECT_TRUE(IsNear(ColourAt(page, 0.5, 0.25), {255, 0, 0}, 40));
    EXPECT_TRUE(IsNear(ColourAt(page, 0.5, 0.75), {0, 0, 255}, 40));
}

// `name` serves twice: the file is written under it, and the description must contain it. `type`
// is compared without regard to case.
struct DescribedCase
{
    const char *name;
    std::string content;
    const char *type; // part of the type's description
};

// Everything is checked straight after ShowDocument, without running the event loop, so the
// description has to be complete when that call returns.
TEST_F(PreviewWindowTest, TypesThatCannotBeShownAreDescribedWithoutAChild)
{
    // Only the opening bytes belong to the format, the rest is filler. With 2004 and 1504 bytes
    // both files are large enough for the expected size in KB.
    const std::vector<DescribedCase> cases{
        {"Arztbrief.docx", std::string("PK\x03\x04", 4) + std::string(2000, 'x'), "Word"},
        {"Diktat.wav", "RIFF" + std::string(1500, '\0'), "WAV"},
    };
    // One window serves both cases, so the second description also has to replace the first.
    PreviewWindow &preview = open();
    for (const DescribedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = write(c.name, c.content);
        // The first entry is the access time, left alone by UTIME_OMIT; the second is the
        // modification time. 1700000000 is 14 November 2023, 22:13:20 UTC, or 23:13:20 in Central
        // Europe and so still the 14th. It is set before ShowDocument, which puts the date into
        // the text.
        const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{1700000000, 0}};
        ::utimensat(AT_FDCWD, doc.c_str(), times.data(), 0);
        preview.ShowDocument(QString::fromStdString(doc));
        EXPECT_FALSE(preview.rendering());
        auto *icon = preview.findChild<QLabel *>(QStringLiteral("Dateityp"));
        auto *text = preview.findChild<QLabel *>(QStringLiteral("Seite"));
        // isHidden() tells whether the label itself was hidden, whatever the state of the windows
        // around it.
        EXPECT_FALSE(icon->isHidden());
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.name))) << text->text().toStdString();
        EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.type), Qt::CaseInsensitive))
            << text->text().toStdString();
        EXPECT_TRUE(text->text().contains(QStringLiteral("KB"))) << text->text().toStdString();
        EXPECT_TRUE(text->text().contains(QStringLiteral("geändert am 14.11.2023"))) << text->text().toStdString();
        EXPECT_TRUE(text->text().contains(QStringLiteral("keine Vorschau"))) << text->text().toStdString();
        // There are no pages to count, so the status stays empty instead of naming a page.
        EXPECT_EQ(preview.statusText(), QString());
    }
}

// A file named like a picture whose content is none is described too, with why.
TEST_F(PreviewWindowTest, ContentOfNoKnownTypeBehindAPictureNameIsDescribed)
{
    // Unlike the types described at once, this one is answered through Updated, so the test has to
    // wait before it reads the label.
    const std::string doc = write("Bild.png", "kein Bild, nur Text\n");
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    auto *text = preview.findChild<QLabel *>(QStringLiteral("Seite"));
    EXPECT_TRUE(text->text().contains(QStringLiteral("Bild.png")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("Dieses Dateiformat kann nicht angezeigt werden.")));
}

// `content` is a function, so that a large document is built only when its turn comes. Any one of
// `reasons` is accepted.
struct HostileCase
{
    const char *label;
    std::function<std::string()> content;
    const char *name;
    // What the preview says; empty when a picture is acceptable as well.
    std::vector<QString> reasons;
};

// While the child works on a hostile document the dialog's event loop keeps
// answering; the preview then says why there is nothing to see.
TEST_F(PreviewWindowTest, HostileDocumentsSayWhyAndTheDialogKeepsAnswering)
{
    const QString none = QStringLiteral("Keine Vorschau möglich: ");
    const QString slow = none + QStringLiteral("Die Darstellung hat zu lange gedauert und wurde abgebrochen.");
    const QString cpu = none + QStringLiteral("Die Darstellung braucht zu viel Rechenzeit und wurde abgebrochen.");
    const QString broken = none + QStringLiteral("Die Datei ist beschädigt oder hat kein lesbares Format.");
    const QString crashed = none + QStringLiteral("Die Darstellung ist abgestürzt; die Datei ist vermutlich beschädigt.");
    const QString large = QStringLiteral("Keine Vorschau möglich: Das Dokument ist für eine Vorschau zu groß.");
    // The content stream bomb may run into one of several limits, and which comes first can differ
    // between runs and machines; hence its list of reasons. The PNG bomb has to be refused for its
    // size and nothing else.
    const std::vector<HostileCase> cases{
        {"truncated PDF", [] { return MarkedPdf().substr(0, 120); }, "abgeschnitten.pdf", {broken}},
        {"random bytes behind %PDF",
         [] {
             std::string bytes = "%PDF-1.7\n";
             unsigned seed = 7;
             for (int i = 0; i < 200000; ++i) {
                 // A fixed seed gives the same bytes in each run, so a failure can be repeated.
                 // Unsigned arithmetic wraps at 32 bits: the first step turns 7 into 3429651764,
                 // whose top byte is 204. The top byte is taken because the low bits of such a
                 // generator repeat after few steps.
                 seed = seed * 1103515245u + 12345u;
                 bytes.push_back(static_cast<char>(seed >> 24));
             }
             return bytes;
         },
         "zufall.pdf",
         {broken}},
        {"content stream bomb", ContentBombPdf, "bombe.pdf", {slow, cpu, crashed, large, broken}},
        {"PNG bomb", PngBomb, "bombe.png", {large}},
        {"40000 x 40000 image", HugeImagePdf, "riesig.pdf", {}},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string doc = write(c.name, c.content());
        // Each case gets a fresh window and 4 seconds for its page. The wait of 20 seconds is much
        // longer, so running out of time arrives as a reason to compare and not as a missing
        // signal.
        PreviewWindow &preview = open(4000);
        preview.ShowDocument(QString::fromStdString(doc));
        // From here the child renders; showing the window was before.
        LoopWatch watch;
        ASSERT_TRUE(waitForPage(preview, 20000));
        EXPECT_LT(watch.longestGapMs(), 100) << "event loop blocked";
        // Without listed reasons a picture will do; a refusal must at least begin with the usual
        // words.
        if (c.reasons.empty()) {
            EXPECT_TRUE(preview.failureText().isEmpty() || preview.failureText().startsWith(none))
                << preview.failureText().toStdString();
        } else {
            EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), preview.failureText()), c.reasons.end())
                << preview.failureText().toStdString();
            // A refusal must leave no picture behind, and the label has to show the same words
            // that failureText() returns.
            EXPECT_TRUE(preview.pageImage().isNull());
            EXPECT_EQ(preview.findChild<QLabel *>(QStringLiteral("Seite"))->text(), preview.failureText());
        }
        // From here on `preview` refers to a destroyed window.
        close();
    }
}

// Reported by the child itself, whatever the dialog's own limit: a page that
// needs more processor time than it is given, and one whose renderer runs
// out of memory, each as such, not as a crash.
TEST_F(PreviewWindowTest, ProcessorAndMemoryHeavyPagesAreTooSlowAndTooLarge)
{
    const QString none = QStringLiteral("Keine Vorschau möglich: ");
    const std::vector<HostileCase> cases{
        {"a million strokes", ProcessorHeavyPdf, "striche.pdf",
         {none + QStringLiteral("Die Darstellung braucht zu viel Rechenzeit und wurde abgebrochen.")}},
        {"millions of empty arrays", MemoryHeavyPdf, "speicher.pdf",
         {none + QStringLiteral("Das Dokument ist für eine Vorschau zu groß.")}},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string doc = write(c.name, c.content());
        // Far beyond the child's processor time, on a machine as busy as may be.
        PreviewWindow &preview = open(90000);
        preview.ShowDocument(QString::fromStdString(doc));
        ASSERT_TRUE(waitForPage(preview, 95000));
        EXPECT_EQ(preview.failureText(), c.reasons.front());
        close();
    }
}

// A child that never answers is killed at the page's time limit.
TEST_F(PreviewWindowTest, ChildThatNeverFinishesIsKilledAtTheLimit)
{
    const std::string pidFile = tmp.str() + "/kind.pid";
    // exec replaces the shell by sleep under the same process number. The number in the file is
    // therefore that of the process the preview has to kill; without exec, killing the shell could
    // leave sleep running.
    const std::string child = write("haengt.sh", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n");
    ::chmod(child.c_str(), 0755);
    const std::string doc = write("Befund.pdf", MarkedPdf());
    // The script takes the place of the real child and gets a limit of 1.5 seconds.
    PreviewWindow &preview = open(1500, QString::fromStdString(child));
    QElapsedTimer clock;
    clock.start();
    preview.ShowDocument(QString::fromStdString(doc));
    LoopWatch watch;
    ASSERT_TRUE(waitForPage(preview, 10000));
    // The clock starts before the request, so it can only read longer than the limit itself. The
    // 100 ms below 1500 leave room for a timer that fires early, as Qt's coarse timers may by 5 %
    // (1425). The upper bound allows for starting and killing the process on a busy machine.
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_LT(watch.longestGapMs(), 100);
    EXPECT_EQ(preview.failureText(),
              QStringLiteral("Keine Vorschau möglich: Die Darstellung hat zu lange gedauert und wurde abgebrochen."));
    std::ifstream in(pidFile);
    // Stays 0 or becomes 0 when the file is missing or empty. That must stop the test, since
    // kill(0, 0) addresses the test's own process group and would succeed.
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Reaped by the dialog's process object: gone, not a zombie.
    QElapsedTimer gone;
    gone.start();
    // Signal 0 is not delivered, it only asks whether the process exists, and a zombie still
    // counts as existing. The loop therefore ends early only once the child was reaped; qWait
    // keeps the event loop running meanwhile, which the process object needs for that.
    while (::kill(pid, 0) == 0 && gone.elapsed() < 3000)
        QTest::qWait(20);
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PreviewWindowTest, MissingChildProgramSaysSo)
{
    const std::string doc = write("Befund.pdf", MarkedPdf());
    // Not even the directory exists, so the start itself fails. The text must name the missing
    // program and not blame the document or the time limit.
    PreviewWindow &preview = open(1500, QString::fromStdString(tmp.str() + "/fehlt/pellidor-vorschau"));
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.failureText(),
              QStringLiteral("Keine Vorschau möglich: Das Vorschauprogramm pellidor-vorschau fehlt."));
}

// Two dialogs in a row share one profile file, as two starts of the program by the same user
// would. The temporary directory lives for the whole test, so what the first writes is what the
// second reads.
TEST_F(PreviewWindowTest, HidingIsRememberedForTheUserAndF9ShowsItAgain)
{
    const std::string doc = write("Befund.pdf", MarkedPdf());
    {
        PreviewWindow &preview = open();
        preview.ShowDocument(QString::fromStdString(doc));
        ASSERT_TRUE(waitForPage(preview));
        ASSERT_TRUE(preview.isVisible());
        // This is the widget's close(), which merely hides the window; the fixture's close()
        // further down destroys dialog and preview.
        preview.close(); // the close box
        EXPECT_FALSE(preview.isVisible());
        EXPECT_TRUE(dialog->isVisible());
        // Read while the dialog is still open: the choice has to be in the profile at once, not
        // only when the dialog ends.
        EXPECT_EQ(support::ReadProfileString(profile, "VORSCHAU", "Anzeigen"), "0");
        close();
    }
    // Next start: hidden, and nothing is rendered.
    PreviewWindow &preview = open();
    preview.ShowDocument(QString::fromStdString(doc));
    EXPECT_FALSE(preview.isVisible());
    // Nothing was requested, so no Updated will come and there is nothing to wait for.
    EXPECT_FALSE(preview.rendering());

    // F9 in the dialog brings it back and remembers that.
    dialog->activateWindow();
    // A shortcut answers only in the active window, so the key would be lost if it were sent
    // earlier.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_F9);
    EXPECT_TRUE(preview.isVisible());
    // The document handed over while the preview was hidden must have been kept: it is rendered
    // now without another ShowDocument.
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.statusText(), QStringLiteral("Seite 1 von 2"));
    EXPECT_EQ(support::ReadProfileString(profile, "VORSCHAU", "Anzeigen"), "1");

    // The same key hides it again, and that is remembered as well.
    QTest::keyClick(dialog.get(), Qt::Key_F9);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(support::ReadProfileString(profile, "VORSCHAU", "Anzeigen"), "0");
}

TEST_F(PreviewWindowTest, IsAToolWindowOfTheDialogAndFollowsIt)
{
    const std::string doc = write("Befund.pdf", MarkedPdf());
    PreviewWindow &preview = open();
    // Taken before the document is shown, to prove that the preview goes beside the dialog without
    // making it smaller.
    const QSize dialogSize = dialog->size();
    preview.ShowDocument(QString::fromStdString(doc));
    ASSERT_TRUE(waitForPage(preview));
    EXPECT_EQ(preview.windowType(), Qt::Tool);
    EXPECT_EQ(preview.parentWidget(), dialog.get());
    EXPECT_EQ(dialog->size(), dialogSize) << "the dialog keeps its size";
    // Frames are compared, title bars included, so that the two windows line up on screen and not
    // just their contents.
    EXPECT_EQ(preview.frameGeometry().top(), dialog->frameGeometry().top());
    EXPECT_EQ(preview.frameGeometry().height(), dialog->frameGeometry().height());

    // Moved down only, so the room to the left and right stays the same and just the top edge has
    // to follow.
    dialog->move(dialog->pos() + QPoint(0, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.frameGeometry().top(), dialog->frameGeometry().top());

    // The preview goes and comes back with its dialog; no key or button brings it back here.
    dialog->hide();
    EXPECT_FALSE(preview.isVisible());
    dialog->show();
    EXPECT_TRUE(preview.isVisible());
}

// Rectangles are given as x, y, width and height.
struct PlacementCase
{
    const char *label;
    QRect dialog;
    QRect expected;
};

// A gap of 6 pixels is kept to the dialog: 100 + 500 + 6 = 606. In the second case 354 + 500 + 6 +
// 420 = 1280, which just fits. In the third 1206 leaves 74 on the right, so the preview goes left
// to 700 - 6 - 420 = 274.
TEST(PreviewPlacement, RightOfTheDialogElseLeftElseNarrowerElseAtTheScreenEdge)
{
    const QRect screen(0, 0, 1280, 1024);
    const QSize preview(420, 600);
    // When neither side has room for 420, the wider one is used: centred, 1280 - 897 = 383 on the
    // right beats 388 - 6 = 382 on the left; in the next case 414 on the left beats 334. In the
    // last, 194 and 174 are both too narrow, so the preview keeps its full width at the right
    // screen edge, 1280 - 420 = 860, and overlaps the dialog.
    const std::vector<PlacementCase> cases{
        {"room on the right", QRect(100, 50, 500, 600), QRect(606, 50, 420, 600)},
        {"right edge exactly reached", QRect(354, 50, 500, 600), QRect(860, 50, 420, 600)},
        {"no room on the right", QRect(700, 80, 500, 600), QRect(274, 80, 420, 600)},
        {"centred: narrower on the right", QRect(388, 200, 503, 600), QRect(897, 200, 383, 600)},
        {"more room on the left", QRect(420, 200, 520, 600), QRect(0, 200, 414, 600)},
        {"room on neither side", QRect(200, 10, 900, 600), QRect(860, 10, 420, 600)},
    };
    for (const PlacementCase &c : cases)
        EXPECT_EQ(PreviewPlacement(c.dialog, preview, screen), c.expected) << c.label;
}

} // namespace
} // namespace previewtest
