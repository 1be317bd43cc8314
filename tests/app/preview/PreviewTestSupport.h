/*
 * Gives the preview tests their common ground: one QApplication per process, colour checks on
 * rendered pictures, and a fixture that puts the real preview window beside a plain widget. A test
 * writes a document, calls open(), hands the path to ShowDocument and waits for the Updated signal
 * before it looks at the result. The dialog owns the preview, so close() or a further open()
 * invalidates the reference an earlier open() returned.
 */
#pragma once

#include "TestDocuments.h"

#include "fakes/FakePorts.h"
#include "fakes/LoopWatch.h"
#include "fakes/TempDir.h"
#include "app/preview/PreviewWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace previewtest {

using fakes::LoopWatch;

inline QApplication &App()
{
    // QApplication refers to argc and argv for as long as it lives, so they are static too.
    static int argc = 1;
    static char name[] = "app_preview_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

inline QString ChildProgram()
{
    return QStringLiteral(PELLIDOR_PREVIEW_CHILD);
}

// The colour at a place given in fractions of the picture's width and height.
inline QColor ColourAt(const QImage &image, double fx, double fy)
{
    if (image.isNull())
        return QColor();
    // A fraction of 1.0 would land one past the edge: on a width of 200 it gives 200, cut to 199.
    const int x = std::clamp(static_cast<int>(fx * image.width()), 0, image.width() - 1);
    const int y = std::clamp(static_cast<int>(fy * image.height()), 0, image.height() - 1);
    return image.pixelColor(x, y);
}

inline bool IsNear(const QColor &colour, Rgb expected, int tolerance = 30)
{
    // An invalid QColor reads as 0, 0, 0; without isValid a missing picture would pass for black.
    return colour.isValid() && std::abs(colour.red() - expected.r) <= tolerance
           && std::abs(colour.green() - expected.g) <= tolerance && std::abs(colour.blue() - expected.b) <= tolerance;
}

// A stand-in dialog on screen, the user's profile and the preview beside it.
class PreviewTest : public ::testing::Test
{
protected:
    fakes::TempDir tmp;
    std::string profile;
    fakes::FakeMessages messages;
    std::unique_ptr<QWidget> dialog;
    app::preview::PreviewWindow *preview = nullptr;

    void SetUp() override
    {
        App();
        profile = tmp.str() + "/CONFIG/USER/anna.INI";
        tmp.write("CONFIG/USER/anna.INI", "[Patient]\r\nPATID=1500\r\n");
    }

    void TearDown() override { close(); }

    std::string write(const std::string &name, const std::string &content)
    {
        return tmp.write("Eingang/" + name, content);
    }

    app::preview::PreviewWindow &open(int timeLimitMs = 8000, QString child = ChildProgram())
    {
        close();
        dialog = std::make_unique<QWidget>();
        dialog->setWindowTitle(QStringLiteral("PDF Import"));
        dialog->resize(500, 580);
        dialog->move(40, 30);
        preview = new app::preview::PreviewWindow(*dialog, messages, [this] { return profile; },
                                                  app::preview::RendererSettings{child, timeLimitMs});
        dialog->show();
        // As in the program: the document is given once the dialog is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *preview;
    }

    void close()
    {
        preview = nullptr; // owned by the dialog
        dialog.reset();
    }

    // A signal sent before the spy exists is missed, so call this straight after the request.
    // Failures are announced by Updated too: true does not mean that there is a picture.
    static bool waitForPage(app::preview::PreviewWindow &window, int ms = 15000)
    {
        QSignalSpy spy(&window, &app::preview::PreviewWindow::Updated);
        return spy.wait(ms);
    }
};

} // namespace previewtest
