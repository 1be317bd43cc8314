#include "app/ui/ImportDialogWindow.h"

#include "app/ui/Pictures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

const QColor Background(238, 240, 247);
const QColor Band(216, 218, 231);
const QColor ButtonBack(234, 237, 244);
const QColor FrameNormal(244, 171, 34);
const QColor FrameFlash(249, 206, 128);

// Space kept below the lowest control when the window is enlarged to fit it.
constexpr int BottomMarginTwips = 60;

QFont dialogFont(bool bold = false)
{
    // The suite's dialogs are designed for this face; where it is not
    // installed, a face of similar width takes its place at the same size,
    // and the system's sans face as a last resort.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// Combo settings A and the memo's colours, turned into the palette roles the
// widget style draws with: the field, its drop-down button, the text and the
// frame of the focused field.
void applyFieldColors(QWidget *field)
{
    QPalette pal = field->palette();
    const QVariant standard = field->property("standardcolor");
    if (standard.isValid())
        pal.setColor(QPalette::Base, standard.value<QColor>());
    const QVariant button = field->property("buttoncolor");
    if (button.isValid())
        pal.setColor(QPalette::Button, button.value<QColor>());
    const QVariant fore = field->property("forecolor");
    if (fore.isValid())
        pal.setColor(QPalette::Text, fore.value<QColor>());
    const QVariant focus = field->property("focuscolor");
    if (focus.isValid())
        pal.setColor(QPalette::Highlight, focus.value<QColor>());
    field->setPalette(pal);
}

// The layout was measured with the design face; a wider stand-in face would
// cut off the end of a fixed caption, so such a caption gets a slightly
// smaller size instead of a different layout.
void fitCaption(QLabel *label)
{
    QFont font = label->font();
    while (QFontMetrics(font).horizontalAdvance(label->text()) > label->width() && font.pointSizeF() > 6.5)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    if (font != label->font())
        label->setFont(font);
}

void applyComboSettingsA(QtNVCombo *combo)
{
    const QPalette system = QApplication::palette();
    combo->setProperty("focuscolor", system.color(QPalette::Active, QPalette::Highlight));
    combo->setProperty("standardcolor", Band);
    combo->setProperty("forecolor", system.color(QPalette::Active, QPalette::Text));
    combo->setProperty("buttoncolor", Band);
    combo->setProperty("autoselect", true);
    combo->setProperty("fontsize", 8.25);
    combo->setListHeightTwips(1980);
    applyFieldColors(combo);
}

void applyButtonSettingsB(QtNVButton *button, int layout, bool withButtonStyle)
{
    button->setProperty("alignment", 4);
    if (withButtonStyle)
        button->setProperty("buttonstyle", 1);
    button->setFont(dialogFont());
    button->setProperty("forecolor", QColor(Qt::black));
    button->setProperty("backcolor", ButtonBack);
    button->setProperty("framenormalcolor", FrameNormal);
    button->setProperty("frameflaschcolor", FrameFlash);
    button->setProperty("appearance", 1);
    button->setProperty("farbverlauftyp", 0);
    button->setProperty("norvexlayout", layout);
    button->setIconSize(QSize(16, 16));
    button->setCursor(Qt::PointingHandCursor);
}

} // namespace

ImportDialogWindow::ImportDialogWindow(const Variant &variant, support::ProgramEnd &programEnd,
                                       suite::AkteTreeV2 &akteDelegate, QWidget *parent)
    : QWidget(parent)
    , m_variant(variant)
    , m_programEnd(programEnd)
    , m_akteDelegate(akteDelegate)
{
    setObjectName(QStringLiteral("ImportDialog"));
    setWindowTitle(QStringLiteral("PDF Import"));
    setWindowIcon(pictures::ProgramIcon());

    if (m_variant.toolWindow) {
        // Narrow title bar, no task-bar button, no minimize or maximize box.
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    } else {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                       Qt::WindowCloseButtonHint);
    }

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Background);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(dialogFont());

    buildControls();
    sizeWindow();

    m_controls.reset(new DialogControls{*m_label1, *m_label5, *m_pFilename, *m_match, *m_ulab, *m_cGruppe,
                                        *m_cTitels, *m_cTitel, *m_cMatch, *m_cMemo, *m_button1, *m_button2,
                                        *m_button3, *m_akteNew, *this});
}

ImportDialogWindow::~ImportDialogWindow() = default;

DialogControls &ImportDialogWindow::controls()
{
    return *m_controls;
}

int ImportDialogWindow::toPixelsX(double twips) const
{
    return static_cast<int>(std::lround(twips * logicalDpiX() / 1440.0));
}

int ImportDialogWindow::toPixelsY(double twips) const
{
    return static_cast<int>(std::lround(twips * logicalDpiY() / 1440.0));
}

void ImportDialogWindow::placeControl(QWidget *widget, int left, int top, int width, int height)
{
    const int x = left + m_variant.layoutOffsetX;
    const int y = top + m_variant.layoutOffsetY;
    widget->setGeometry(toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height));
}

void ImportDialogWindow::addLine(const QString &name, int x1, int y1, int x2)
{
    auto *line = new QWidget(this);
    line->setObjectName(name);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Band);
    line->setPalette(pal);
    line->setAutoFillBackground(true);
    const int left = toPixelsX(x1 + m_variant.layoutOffsetX);
    const int right = toPixelsX(x2 + m_variant.layoutOffsetX);
    line->setGeometry(left, toPixelsY(y1 + m_variant.layoutOffsetY), right - left, 2);
}

void ImportDialogWindow::buildControls()
{
    m_label1 = new QtLabel(QStringLiteral("Label1"), this);
    m_label1->setText(QStringLiteral("Wählen Sie die Gruppe, in welche das PDF-Dokument importiert  werden soll und "
                                     "geben Sie einen Titel für diese Datei an!"));
    m_label1->setWordWrap(true);
    setTextColor(m_label1, QColor(0, 0, 128));
    placeControl(m_label1, 240, 120, 7035, 465);

    auto *image3 = new QLabel(this);
    image3->setObjectName(QStringLiteral("Image3"));
    placeControl(image3, 240, 720, 255, 255);
    image3->setPixmap(pictures::PersonSymbol(std::min(image3->width(), image3->height()), devicePixelRatioF()));

    m_label5 = new QtLabel(QStringLiteral("Label5"), this);
    m_label5->setFont(dialogFont(true));
    m_label5->setAutoFillBackground(true);
    {
        QPalette pal = m_label5->palette();
        pal.setColor(QPalette::Window, Band);
        m_label5->setPalette(pal);
    }
    m_label5->setIndent(3);
    placeControl(m_label5, 570, 720, 6705, 255);

    addLine(QStringLiteral("Line2"), 240, 1110, 7260);

    auto *image2 = new QLabel(this);
    image2->setObjectName(QStringLiteral("Image2"));
    placeControl(image2, 270, 1200, 255, 255);
    image2->setPixmap(pictures::DocumentSymbol(std::min(image2->width(), image2->height()), devicePixelRatioF()));

    m_pFilename = new QtLabel(QStringLiteral("PFilename"), this);
    m_pFilename->setFont(dialogFont(true));
    placeControl(m_pFilename, 600, 1260, 6675, 225);

    addLine(QStringLiteral("Line1"), 240, 1590, 7290);

    auto *label2 = new QtLabel(QStringLiteral("Label2"), this);
    label2->setText(QStringLiteral("In Akte/Gruppe"));
    placeControl(label2, 240, 1800, 2295, 225);
    fitCaption(label2);

    m_cGruppe = new QtNVCombo(QStringLiteral("CGRUPPE"), this);
    applyComboSettingsA(m_cGruppe);
    m_cGruppe->setEditText(QStringLiteral("Akten-Eingang"));
    placeControl(m_cGruppe, 240, 2040, 7095, 345);

    auto *gruppelab = new QtLabel(QStringLiteral("Gruppelab"), this);
    gruppelab->setText(QStringLiteral("Überschrift/Untergruppe"));
    placeControl(gruppelab, 240, 2490, 2295, 225);
    fitCaption(gruppelab);

    m_cTitels = new QtNVCombo(QStringLiteral("CTITELS"), this);
    applyComboSettingsA(m_cTitels);
    placeControl(m_cTitels, 240, 2730, 7095, 345);

    auto *label6 = new QtLabel(QStringLiteral("Label6"), this);
    label6->setText(QStringLiteral("Titel des neuen Eintrags"));
    placeControl(label6, 270, 3210, 1935, 225);
    fitCaption(label6);

    m_cTitel = new QtNVCombo(QStringLiteral("CTITEL"), this);
    applyComboSettingsA(m_cTitel);
    placeControl(m_cTitel, 240, 3420, 7095, 345);

    auto *label3 = new QtLabel(QStringLiteral("Label3"), this);
    label3->setText(QStringLiteral("Kurzbeschreibung"));
    label3->setEnabled(false);
    placeControl(label3, 240, 4050, 2295, 375);
    fitCaption(label3);

    m_cMemo = new QtNVMemo(QStringLiteral("CMEMO"), this);
    m_cMemo->setProperty("focuscolor", QApplication::palette().color(QPalette::Active, QPalette::Highlight));
    m_cMemo->setProperty("standardcolor", Band);
    applyFieldColors(m_cMemo);
    m_cMemo->setMaxLength(MemoMaxLength);
    placeControl(m_cMemo, 240, 4350, 7095, 1935);

    addLine(QStringLiteral("Line3"), 210, 6570, 7200);

    m_match = new QtLabel(QStringLiteral("MATCH"), this);
    if (m_variant.matchShown) {
        placeControl(m_match, 180, 6630, 4485, 285);
    } else {
        // This build keeps the match code out of sight, in a place of its own.
        m_match->setGeometry(toPixelsX(2400), toPixelsY(7230), toPixelsX(1215), toPixelsY(285));
        m_match->hide();
    }

    m_button1 = new QtNVButton(QStringLiteral("NVButton1"), this);
    m_button1->setText(QStringLiteral("OK"));
    m_button1->setIcon(pictures::OkIcon());
    applyButtonSettingsB(m_button1, 3, true);
    placeControl(m_button1, 4860, 6720, 1005, 405);

    m_button2 = new QtNVButton(QStringLiteral("NVButton2"), this);
    m_button2->setText(QStringLiteral("Abbrechen"));
    m_button2->setIcon(pictures::CancelIcon());
    applyButtonSettingsB(m_button2, 3, true);
    placeControl(m_button2, 5910, 6720, 1305, 405);

    m_akteNew = new QtAkteTree(QStringLiteral("AkteNew"), m_akteDelegate, this);
    if (m_variant.akteNewHasMode)
        m_akteNew->setProperty("mode", 1);
    m_akteNew->setProperty("bandtype", 0);
    m_akteNew->setProperty("marktableft", 606);
    m_akteNew->setProperty("showposselector", false);
    placeControl(m_akteNew, 660, 6900, 975, 735);

    m_cMatch = new QtNVCombo(QStringLiteral("CMATCH"), this);
    m_cMatch->setProperty("focuscolor", QApplication::palette().color(QPalette::Active, QPalette::Highlight));
    m_cMatch->setProperty("forecolor", QApplication::palette().color(QPalette::Active, QPalette::Text));
    m_cMatch->setProperty("autoselect", true);
    m_cMatch->setProperty("fontsize", 8.25);
    m_cMatch->setListHeightTwips(615);
    applyFieldColors(m_cMatch);
    m_cMatch->setFocusPolicy(Qt::NoFocus);
    placeControl(m_cMatch, 4890, 7860, 2025, 375);
    m_cMatch->hide();

    m_button3 = new QtNVButton(QStringLiteral("NVButton3"), this);
    m_button3->setIcon(pictures::ReloginIcon());
    m_button3->setToolTip(QStringLiteral("Schließen und unter anderen Namen anmelden!"));
    applyButtonSettingsB(m_button3, 2, false);
    placeControl(m_button3, 150, 8220, 345, 315);

    m_ulab = new QtLabel(QStringLiteral("ULAB"), this);
    m_ulab->setText(QStringLiteral("Angemeldet als Benutzer "));
    setTextColor(m_ulab, QColor(0, 0, 192));
    placeControl(m_ulab, 600, 8280, 6585, 255);

    // The Tab key walks the fields from top to bottom, then the buttons.
    QWidget::setTabOrder(m_cGruppe, m_cTitels);
    QWidget::setTabOrder(m_cTitels, m_cTitel);
    QWidget::setTabOrder(m_cTitel, m_cMemo);
    QWidget::setTabOrder(m_cMemo, m_button1);
    QWidget::setTabOrder(m_button1, m_button2);
    QWidget::setTabOrder(m_button2, m_button3);
    // The title is what the user must choose in every case.
    m_cTitel->setFocus();
}

QSize ImportDialogWindow::FrameAllowance(bool toolWindow)
{
    // A tool window has a 3-pixel border and a 16-pixel title bar; a sizable
    // window a 4-pixel border and a 19-pixel title bar.
    return toolWindow ? QSize(6, 22) : QSize(8, 27);
}

void ImportDialogWindow::sizeWindow()
{
    const QSize frame = FrameAllowance(m_variant.toolWindow);
    const int width = toPixelsX(m_variant.outerWidthTwips) - frame.width();
    int height = toPixelsY(m_variant.outerHeightTwips) - frame.height();
    // The sizable build's layout lies lower than the other's in the same outer
    // height; keep its bottom row (re-login button, user name) inside the window.
    int lowest = 0;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            lowest = std::max(lowest, child->geometry().bottom() + 1);
    height = std::max(height, lowest + toPixelsY(BottomMarginTwips));

    if (m_variant.toolWindow)
        setFixedSize(width, height);
    else
        resize(width, height);
}

QSize ImportDialogWindow::frameExtra() const
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (isVisible() && frame.size() != client.size())
        return frame.size() - client.size();
    return FrameAllowance(m_variant.toolWindow);
}

void ImportDialogWindow::ShowWindow()
{
    show();
    raise();
    activateWindow();
}

void ImportDialogWindow::HideWindow()
{
    hide();
}

void ImportDialogWindow::SetActivateHandler(std::function<void()> handler)
{
    m_onActivate = std::move(handler);
}

void ImportDialogWindow::BringToTop()
{
    raise();
    // Asking for activation while active would only echo another activation.
    if (!isActiveWindow())
        activateWindow();
}

double ImportDialogWindow::Width() const
{
    return (geometry().width() + frameExtra().width()) * 1440.0 / logicalDpiX();
}

double ImportDialogWindow::Height() const
{
    return (geometry().height() + frameExtra().height()) * 1440.0 / logicalDpiY();
}

double ImportDialogWindow::ScreenWidth() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() * 1440.0 / logicalDpiX() : 0.0;
}

double ImportDialogWindow::ScreenHeight() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() * 1440.0 / logicalDpiY() : 0.0;
}

void ImportDialogWindow::SetLeft(float left)
{
    move(toPixelsX(left), pos().y());
}

void ImportDialogWindow::SetTop(float top)
{
    move(pos().x(), toPixelsY(top));
}

bool ImportDialogWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        InvokeHandler(m_onActivate);
    return handled;
}

void ImportDialogWindow::closeEvent(QCloseEvent *event)
{
    // The close box ends the program exactly as Abbrechen does; with
    // several documents it asks as Abbrechen does.
    event->ignore();
    if (m_onClose) {
        m_onClose();
        return;
    }
    m_programEnd.End(0);
}

void ImportDialogWindow::ShowPosition(const std::string &text)
{
    setWindowTitle(text.empty() ? QStringLiteral("PDF Import")
                                : QStringLiteral("PDF Import \u2013 ") + QString::fromStdString(text));
}

void ImportDialogWindow::SetCloseHandler(std::function<void()> handler)
{
    m_onClose = std::move(handler);
}

} // namespace app
