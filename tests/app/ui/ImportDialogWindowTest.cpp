/*
 * Opens the import dialog for both builds, Pellidor and PellidorNA, and compares what Qt reports
 * with design tables in twips. Each test takes a bool that says whether the NA build is meant;
 * VariantOf turns it into the variant the window is constructed with. DialogFixture holds the
 * fakes and the window, and Open must run before the window, the dpi values or Find are used.
 * Tests of the state before the first show construct a window of their own instead. Expected
 * pixels are derived from the window's own dpi, so the tables hold at other resolutions too.
 */
#include "app/ui/ImportDialogWindow.h"

#include "fakes/FakeControls.h"
#include "fakes/FakePorts.h"
#include "QtTestApp.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace {

using uitest::Twips;

// The design-time layout of the Pellidor build, in twips.
struct ControlRow
{
    // Used both as the Qt object name to look up and as part of the test name, so it must be
    // unique in the table and consist of letters, digits or underscores.
    const char *name;
    const char *text; // nullptr: a picture, no text
    // Twips, 1440 to the inch: at 96 dpi 15 twips make one pixel, so a left of 240 stands for 16
    // pixels.
    int left, top, width, height;
    bool visible;
};

// The numbers are those of the Pellidor build; the test derives the NA positions from them. An
// empty text is still compared, while nullptr skips the comparison.
const ControlRow Controls[] = {
    {"Label1",
     "Wählen Sie die Gruppe, in welche das PDF-Dokument importiert  werden soll und geben Sie einen Titel für "
     "diese Datei an!",
     240, 120, 7035, 465, true},
    {"Image3", nullptr, 240, 720, 255, 255, true},
    {"Label5", "", 570, 720, 6705, 255, true},
    {"Image2", nullptr, 270, 1200, 255, 255, true},
    {"PFilename", "", 600, 1260, 6675, 225, true},
    {"Label2", "In Akte/Gruppe", 240, 1800, 2295, 225, true},
    {"CGRUPPE", "Akten-Eingang", 240, 2040, 7095, 345, true},
    {"Gruppelab", "Überschrift/Untergruppe", 240, 2490, 2295, 225, true},
    {"CTITELS", "", 240, 2730, 7095, 345, true},
    {"Label6", "Titel des neuen Eintrags", 270, 3210, 1935, 225, true},
    {"CTITEL", "", 240, 3420, 7095, 345, true},
    {"Label3", "Kurzbeschreibung", 240, 4050, 2295, 375, true},
    {"CMEMO", "", 240, 4350, 7095, 1935, true},
    {"MATCH", "", 180, 6630, 4485, 285, true},
    {"NVButton1", "OK", 4860, 6720, 1005, 405, true},
    {"NVButton2", "Abbrechen", 5910, 6720, 1305, 405, true},
    {"AkteNew", nullptr, 660, 6900, 975, 735, false},
    {"CMATCH", "", 4890, 7860, 2025, 375, false},
    {"NVButton3", "", 150, 8220, 345, 315, true},
    {"ULAB", "Angemeldet als Benutzer ", 600, 8280, 6585, 255, true},
};

// A horizontal line from x1 to x2 at height y, in twips. Its thickness is not listed, because it
// is fixed in pixels.
struct LineRow
{
    const char *name;
    int x1, y, x2;
};

const LineRow Lines[] = {
    {"Line2", 240, 1110, 7260},
    {"Line1", 240, 1590, 7290},
    {"Line3", 210, 6570, 7200},
};

// The one place where the bool parameter gets its meaning: true selects PellidorNA, false
// Pellidor.
app::Variant VariantOf(bool na)
{
    return na ? app::Variant::PellidorNA() : app::Variant::Pellidor();
}

// Reads the text through whichever widget class the control turns out to have, since QWidget
// itself has no text.
QString DisplayedText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        return memo->toPlainText();
    // A visible marker rather than an empty string: a widget of an unexpected class would
    // otherwise pass for the rows whose expected text is "".
    return QStringLiteral("<no text>");
}

// Not derived from testing::Test, because the suites below get that base from TestWithParam and
// must not inherit it twice.
class DialogFixture
{
protected:
    // Qt needs its application object before the first widget is constructed.
    DialogFixture() { uitest::App(); }

    // Separate from the constructor because ASSERT_TRUE returns from the function it stands in,
    // which a constructor does not allow, and because the build is known only from the test
    // parameter.
    void Open(bool na)
    {
        window = std::make_unique<app::ImportDialogWindow>(VariantOf(na), programEnd, akte);
        window->show();
        // Geometry, frame and visibility are read afterwards, so the window has to be on the
        // screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        dpiX = window->logicalDpiX();
        dpiY = window->logicalDpiY();
    }

    // Searches all levels below the window by object name and gives nullptr if there is no such
    // widget.
    QWidget *Find(const char *name) const { return window->findChild<QWidget *>(QString::fromUtf8(name)); }

    // The window works on these two objects, so they are declared before it: members are destroyed
    // in reverse order, and the window goes first.
    fakes::FakeProgramEnd programEnd;
    fakes::FakeAkteTree akte;
    std::unique_ptr<app::ImportDialogWindow> window;
    int dpiX = 96, dpiY = 96;
};

// ----------------------------------------------------------- every control

class ControlLayout : public DialogFixture, public ::testing::TestWithParam<std::tuple<bool, ControlRow>>
{
};

// Runs once for each pair of build and table row, 2 x 20 = 40 cases, so a failure names the
// control and the build.
TEST_P(ControlLayout, PresentWithTextPlaceAndVisibility)
{
    const auto [na, row] = GetParam();
    Open(na);
    QWidget *w = Find(row.name);
    ASSERT_NE(w, nullptr) << row.name;

    if (row.text) {
        EXPECT_EQ(DisplayedText(w).toStdString(), row.text);
    }

    int left = row.left, top = row.top, width = row.width, height = row.height;
    bool visible = row.visible;
    // MATCH does not follow the common shift in the NA build: it has a place and size of its own
    // there and is hidden.
    if (na && std::string(row.name) == "MATCH") {
        left = 2400;
        top = 7230;
        width = 1215;
        height = 285;
        visible = false;
    } else if (na) {
        // The other NA controls keep their size and move 30 twips left and 150 down. Label1 goes
        // from 240, 120 to 210, 270, which is 14, 18 in pixels at 96 dpi.
        left -= 30;
        top += 150;
    }
    // Position and size are converted one by one, so the width is the rounded width and not the
    // distance between two rounded edges.
    EXPECT_EQ(w->geometry(), QRect(Twips(left, dpiX), Twips(top, dpiY), Twips(width, dpiX), Twips(height, dpiY)));
    // isVisible() is true only while the parent is shown as well, so this check depends on Open
    // having shown the window.
    EXPECT_EQ(w->isVisible(), visible);
}

INSTANTIATE_TEST_SUITE_P(Builds, ControlLayout,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(Controls)),
                         [](const auto &info) {
                             // Gives names such as PellidorNA_CMEMO; GoogleTest rejects duplicate
                             // names within a suite.
                             return std::string(std::get<0>(info.param) ? "PellidorNA_" : "Pellidor_") +
                                    std::get<1>(info.param).name;
                         });

class LineLayout : public DialogFixture, public ::testing::TestWithParam<std::tuple<bool, LineRow>>
{
};

TEST_P(LineLayout, TwoPixelLineInTheBandColour)
{
    const auto [na, row] = GetParam();
    Open(na);
    QWidget *w = Find(row.name);
    ASSERT_NE(w, nullptr);
    // Lines take the same NA shift as the controls: 30 twips left, 150 down.
    const int dx = na ? -30 : 0, dy = na ? 150 : 0;
    const int left = Twips(row.x1 + dx, dpiX);
    // Here both ends are converted and then subtracted, unlike the controls. Line2 at 96 dpi runs
    // from 16 to 484, so it is 468 pixels wide; the height stays 2 pixels at any dpi.
    EXPECT_EQ(w->geometry(), QRect(left, Twips(row.y + dy, dpiY), Twips(row.x2 + dx, dpiX) - left, 2));
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(216, 218, 231));
    // A child widget paints its palette's window colour only with this switch on, so the colour
    // check alone would not prove a visible line.
    EXPECT_TRUE(w->autoFillBackground());
    EXPECT_TRUE(w->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Builds, LineLayout, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(Lines)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "PellidorNA_" : "Pellidor_") +
                                    std::get<1>(info.param).name;
                         });

// ------------------------------------------------------------- the window

class DialogWindow : public DialogFixture, public ::testing::TestWithParam<bool>
{
};

TEST_P(DialogWindow, CaptionNameBackgroundAndIcon)
{
    Open(GetParam());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDF Import"));
    EXPECT_EQ(window->objectName(), QStringLiteral("ImportDialog"));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(238, 240, 247));
    EXPECT_TRUE(window->autoFillBackground());
    EXPECT_FALSE(window->windowIcon().isNull());
}

// The design sizes are outer sizes, frame included, whereas Qt's width() and height() leave the
// frame out. The allowance for the frame depends on whether the variant is a tool window.
TEST_P(DialogWindow, ClientAreaIsTheOuterSizeLessTheFrame)
{
    const bool na = GetParam();
    Open(na);
    const app::Variant v = VariantOf(na);
    const QSize frame = app::ImportDialogWindow::FrameAllowance(v.toolWindow);
    EXPECT_EQ(window->width(), Twips(v.outerWidthTwips, dpiX) - frame.width());
    // Every shown control lies inside the client area.
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible()) {
            // geometry() counts from the parent's corner, so it can be compared with the window's
            // rect() for direct children only. Hidden controls are passed over and may lie
            // outside.
            EXPECT_TRUE(window->rect().contains(child->geometry())) << child->objectName().toStdString();
        }
    // Only the Pellidor build has its height tied to the design value here.
    if (!na) {
        EXPECT_EQ(window->height(), Twips(v.outerHeightTwips, dpiY) - frame.height());
    }
    // As a centred form the shown window reports its real outer frame.
    EXPECT_NEAR(window->Width(), window->frameGeometry().width() * 1440.0 / dpiX, 1e-6);
    EXPECT_NEAR(window->Height(), window->frameGeometry().height() * 1440.0 / dpiY, 1e-6);
}

// Without a shown window there is no real frame to measure, so Width and Height have to answer
// with the design size. The slack of 1440 / dpi is one pixel in twips, 15 at 96 dpi, for sizes
// rounded to whole pixels.
TEST_P(DialogWindow, BeforeItIsShownTheOuterSizeIsTheDesignSize)
{
    const app::Variant v = VariantOf(GetParam());
    app::ImportDialogWindow hidden(v, programEnd, akte);
    EXPECT_NEAR(hidden.Width(), v.outerWidthTwips, 1440.0 / hidden.logicalDpiX());
    if (!GetParam()) {
        EXPECT_NEAR(hidden.Height(), v.outerHeightTwips, 1440.0 / hidden.logicalDpiY());
    }
}

TEST_P(DialogWindow, FlagsOfEachBuild)
{
    const bool na = GetParam();
    Open(na);
    const Qt::WindowFlags flags = window->windowFlags();
    if (!na) {
        // The masked type is compared as a whole, because Qt::Tool contains the Qt::Window bit and
        // a plain bit test could not tell the two apart.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable
    } else {
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
        EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
        // Different limits leave the user room to resize the NA window.
        EXPECT_NE(window->minimumSize(), window->maximumSize());
    }
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST_P(DialogWindow, ColoursFontsAndSettings)
{
    Open(GetParam());
    EXPECT_EQ(Find("Label1")->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_TRUE(qobject_cast<QLabel *>(Find("Label1"))->wordWrap());
    EXPECT_EQ(Find("ULAB")->palette().color(QPalette::WindowText), QColor(0, 0, 192));
    EXPECT_FALSE(Find("Label3")->isEnabled());
    EXPECT_TRUE(Find("Label5")->autoFillBackground());
    EXPECT_EQ(Find("Label5")->palette().color(QPalette::Window), QColor(216, 218, 231));
    for (const char *bold : {"Label5", "PFilename"})
        EXPECT_TRUE(Find(bold)->font().bold()) << bold;
    // family() returns the name that was asked for, not the font found for it, so this holds on
    // machines without that font. 8.25 points are 11 pixels at 96 dpi.
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 8.25);
    EXPECT_EQ(Find("NVButton3")->toolTip(), QStringLiteral("Schließen und unter anderen Namen anmelden!"));
    EXPECT_FALSE(qobject_cast<QLabel *>(Find("Image2"))->pixmap().isNull());
    EXPECT_FALSE(qobject_cast<QLabel *>(Find("Image3"))->pixmap().isNull());

    // These settings are kept as Qt properties. An unset one converts to an invalid colour, false
    // or 0, so a missing property fails here just as a wrong one does.
    for (const char *combo : {"CGRUPPE", "CTITELS", "CTITEL"}) {
        QWidget *w = Find(combo);
        EXPECT_EQ(w->property("standardcolor").value<QColor>(), QColor(216, 218, 231)) << combo;
        EXPECT_EQ(w->property("buttoncolor").value<QColor>(), QColor(216, 218, 231)) << combo;
        EXPECT_TRUE(w->property("autoselect").toBool()) << combo;
        EXPECT_EQ(w->property("listheight").toInt(), 1980) << combo;
    }
    EXPECT_EQ(Find("CMATCH")->property("listheight").toInt(), 615);
    for (const char *button : {"NVButton1", "NVButton2", "NVButton3"}) {
        QWidget *w = Find(button);
        EXPECT_EQ(w->property("framenormalcolor").value<QColor>(), QColor(244, 171, 34)) << button;
        EXPECT_EQ(w->property("frameflaschcolor").value<QColor>(), QColor(249, 206, 128)) << button;
        EXPECT_EQ(w->property("backcolor").value<QColor>(), QColor(234, 237, 244)) << button;
        // NVButton3 differs from the other two buttons twice: layout 2 instead of 3, and no
        // buttonstyle property at all, which property() reports as an invalid QVariant.
        EXPECT_EQ(w->property("norvexlayout").toInt(), std::string(button) == "NVButton3" ? 2 : 3) << button;
        EXPECT_EQ(w->property("buttonstyle").isValid(), std::string(button) != "NVButton3") << button;
    }
    QWidget *akteNew = Find("AkteNew");
    // The mode property exists in the Pellidor build only.
    EXPECT_EQ(akteNew->property("mode").isValid(), !GetParam());
    EXPECT_EQ(akteNew->property("marktableft").toInt(), 606);
    EXPECT_FALSE(akteNew->property("showposselector").toBool());
}

// The references handed out by controls() must lead to the very widgets that Find returns.
// dynamic_cast gets from each reference to the QWidget part of the same object, so the addresses
// can be compared.
TEST_P(DialogWindow, ControlsAreTheNamedWidgets)
{
    Open(GetParam());
    app::DialogControls &c = window->controls();
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.CGRUPPE), Find("CGRUPPE"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.CTITELS), Find("CTITELS"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.CTITEL), Find("CTITEL"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.CMATCH), Find("CMATCH"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.CMEMO), Find("CMEMO"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.MATCH), Find("MATCH"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.PFilename), Find("PFilename"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.NVButton2), Find("NVButton2"));
    EXPECT_EQ(dynamic_cast<QWidget *>(&c.AkteNew), Find("AkteNew"));
    EXPECT_EQ(&c.window, window.get());
    EXPECT_EQ(c.CGRUPPE.Text(), "Akten-Eingang");
    EXPECT_EQ(c.MATCH.Visible(), !GetParam());
    EXPECT_FALSE(c.CMATCH.Visible());
}

TEST_P(DialogWindow, VisibleReadsTheControlsOwnStateBeforeTheWindowIsShown)
{
    // Start-up asks the controls before the dialog appears.
    app::ImportDialogWindow hidden(VariantOf(GetParam()), programEnd, akte);
    app::DialogControls &c = hidden.controls();
    // QWidget::isVisible() is false for the children of a window not yet shown. Visible() must
    // therefore tell whether the control itself was hidden.
    EXPECT_TRUE(c.CGRUPPE.Visible());
    EXPECT_TRUE(c.NVButton3.Visible());
    EXPECT_FALSE(c.CMATCH.Visible());
    EXPECT_EQ(c.MATCH.Visible(), !GetParam());
    c.CTITELS.SetShown(false);
    EXPECT_FALSE(c.CTITELS.Visible());
    c.CTITELS.SetShown(true);
    EXPECT_TRUE(c.CTITELS.Visible());
}

// Showing a window again must not bring up children that were hidden on their own. AkteNew goes
// further and stays hidden even when setVisible(true) is called on it directly.
TEST_P(DialogWindow, HiddenControlsStayHiddenWhenShownAgain)
{
    Open(GetParam());
    window->HideWindow();
    window->ShowWindow();
    EXPECT_FALSE(Find("AkteNew")->isVisible());
    EXPECT_FALSE(Find("CMATCH")->isVisible());
    Find("AkteNew")->setVisible(true);
    EXPECT_FALSE(Find("AkteNew")->isVisible());
}

// Without a close handler, closing the window reports the end of the program with status 0 to the
// programEnd passed in at construction.
TEST_P(DialogWindow, CloseBoxEndsTheProgramWithStatusZero)
{
    Open(GetParam());
    window->close();
    EXPECT_TRUE(programEnd.ended);
    EXPECT_EQ(programEnd.status, 0);
}

// With several documents: the position beside the caption, and the close
// box asking as Abbrechen does instead of ending at once.
TEST_P(DialogWindow, PositionInTheCaptionAndCloseBoxHandler)
{
    Open(GetParam());
    const QRect before = window->geometry();
    window->ShowPosition("Dokument 2 von 5");
    // The position follows the caption after an en dash; an empty position brings back the bare
    // caption. Neither may move or resize the window.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDF Import \u2013 Dokument 2 von 5"));
    EXPECT_EQ(window->geometry(), before);
    window->ShowPosition("");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDF Import"));
    int asked = 0;
    // Once a handler is set, closing calls it instead of ending the program, so programEnd stays
    // untouched.
    window->SetCloseHandler([&] { ++asked; });
    window->close();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(programEnd.ended);
}

TEST_P(DialogWindow, ActivationRaisesTheHandler)
{
    Open(GetParam());
    int activations = 0;
    window->SetActivateHandler([&] { ++activations; });
    // sendEvent delivers at once without running the event loop, and the handler is set only after
    // Open, so exactly this one activation is counted.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    EXPECT_EQ(activations, 1);
}

// The form speaks in twips and Qt in pixels: a screen 1920 pixels wide at 96 dpi must be reported
// as 28800.
TEST_P(DialogWindow, CentringMovesTheWindowOnTheScreen)
{
    Open(GetParam());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(window->ScreenWidth(), screen.width() * 1440.0 / dpiX, 1e-6);
    EXPECT_NEAR(window->ScreenHeight(), screen.height() * 1440.0 / dpiY, 1e-6);
    support::CenterForm(*window);
    const double outerWidthPx = window->Width() * dpiX / 1440.0;
    // Half the space left beside the outer width, frame included: 1920 pixels of screen and 500 of
    // window give 710. One pixel of slack covers the rounding.
    EXPECT_NEAR(window->pos().x(), (screen.width() - outerWidthPx) / 2, 1.0);
    window->SetLeft(1500.0f);
    window->SetTop(3000.0f);
    // Setting the place by hand converts back to pixels: 1500 and 3000 twips are 100 and 200 at 96
    // dpi.
    EXPECT_EQ(window->pos(), QPoint(Twips(1500, dpiX), Twips(3000, dpiY)));
}

INSTANTIATE_TEST_SUITE_P(Builds, DialogWindow, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "PellidorNA" : "Pellidor"); });

} // namespace
