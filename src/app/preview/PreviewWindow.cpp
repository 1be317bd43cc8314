/*
 * Shows one document beside a dialog and keeps what is on show in step with the dialog's position,
 * visibility and chosen document. ShowDocument sets the path and asks for page 1; render sends the
 * request to PreviewRenderer, whose Finished signal comes back through onRendered as a picture, a
 * failure text or a description. The event loop carries the wait in between, so m_path, m_page,
 * m_pageCount and m_image hold the state that page turning, resizing and hiding rely on. A
 * SourceGuard is told which file identity was shown and forgets it when that view ends. The event
 * filter on the dialog and its native window drives placement and the delayed first start.
 */
#include "app/preview/PreviewWindow.h"

#include "app/preview/PreviewProtocol.h"
#include "support/Profile.h"
#include "support/TextUtil.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace app::preview {

namespace {

// Room between the dialog's frame and the preview's.
constexpr int Gap = 6;
// An A4 page standing beside the dialog, as tall as the dialog.
constexpr double PageAspect = 210.0 / 297.0;
// After the dialog first appears, the preview's wait before it starts.
constexpr int SettleMs = 50;
// Below this the preview goes over the dialog's edge rather than shrink further.
constexpr int MinimumWidth = 240;

// Types shown as a picture; anything else is described. A name that lies
// about its content is still only read by the child.
bool CanBeShown(const QString &path)
{
    static const QStringList shown{QStringLiteral("pdf"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                   QStringLiteral("jpe"), QStringLiteral("png"),  QStringLiteral("tif"),
                                   QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("gif")};
    // Only the last suffix counts, in lower case: "Scan.PDF" gives "pdf" and is shown,
    // "brief.pdf.zip" gives "zip" and is described. A name without a suffix goes to the child too,
    // which can still answer that it does not know the type.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() || shown.contains(suffix);
}

// Steps are 1024, with German separators: 1536 bytes give "1,5 KB", and 1572864 bytes give "1,5
// MB". Below 1024 the exact byte count is shown.
QString SizeText(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1024)
        return german.toString(bytes) + QStringLiteral(" Bytes");
    if (bytes < 1024 * 1024)
        return german.toString(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return german.toString(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

// The renderer and the labels and buttons must exist before the closing updateControls, which asks
// the renderer whether it is busy and writes to those widgets.
PreviewWindow::PreviewWindow(QWidget &dialog, support::MessageBoxes &messages,
                             std::function<std::string()> profileFile, RendererSettings settings)
    : QWidget(&dialog)
    , m_dialog(dialog)
    , m_profileFile(std::move(profileFile))
{
    setObjectName(QStringLiteral("Vorschau"));
    // A tool window of the dialog: no task-bar button, closes with it, and
    // it does not take the keyboard from the dialog when it appears.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Vorschau"));

    m_renderer = new PreviewRenderer(std::move(settings), this);
    connect(m_renderer, &PreviewRenderer::Finished, this, &PreviewWindow::onRendered);
    // The guard gets a way to have the current page made again; render itself returns at once when
    // there is no document or the preview is hidden by choice.
    m_guard = std::make_unique<SourceGuard>(messages, [this] { render(); });

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("Dateityp"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->hide();

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("Seite"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setWordWrap(true);
    m_picture->setMinimumSize(120, 160);
    // With Ignored the label's content has no say in the layout: the label takes the space that is
    // left and showPicture fits the page to it, not the other way round.
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QPalette pal = m_picture->palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    pal.setColor(QPalette::WindowText, Qt::white);
    m_picture->setPalette(pal);
    m_picture->setAutoFillBackground(true);

    m_previous = new QPushButton(QStringLiteral("◀ Seite zurück"), this);
    m_previous->setObjectName(QStringLiteral("SeiteZurueck"));
    m_previous->setToolTip(QStringLiteral("Vorige Seite (Bild auf)"));
    // A click must not move the keyboard focus onto a button; the same holds for the next button
    // below.
    m_previous->setFocusPolicy(Qt::NoFocus);
    m_next = new QPushButton(QStringLiteral("Seite vor ▶"), this);
    m_next->setObjectName(QStringLiteral("SeiteVor"));
    m_next->setToolTip(QStringLiteral("Nächste Seite (Bild ab)"));
    m_next->setFocusPolicy(Qt::NoFocus);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Seitenzahl"));
    m_status->setAlignment(Qt::AlignCenter);
    connect(m_previous, &QPushButton::clicked, this, &PreviewWindow::PreviousPage);
    connect(m_next, &QPushButton::clicked, this, &PreviewWindow::NextPage);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_previous);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_next);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_icon);
    layout->addWidget(m_picture, 1);
    layout->addLayout(bottom);

    // F9 in the dialog shows and hides the preview; the dialog's own keys are untouched.
    m_toggle = new QShortcut(QKeySequence(Qt::Key_F9), &dialog);
    m_toggle->setContext(Qt::WindowShortcut);
    // The shortcut belongs to the dialog, but the connection has the preview as its context, so it
    // ends when the preview does.
    connect(m_toggle, &QShortcut::activated, this, [this] { SetWanted(!Wanted()); });

    dialog.installEventFilter(this);
    // Expose events go to the native window, not to the widget, and that window may not have been
    // created yet. In that case eventFilter installs the filter on the dialog's Show, and
    // m_watchingWindow keeps it from being done twice.
    if (QWindow *window = dialog.windowHandle()) {
        window->installEventFilter(this);
        m_watchingWindow = true;
    }
    updateControls();
}

PreviewWindow::~PreviewWindow()
{
    m_dialog.removeEventFilter(this);
}

import::ShownDocument &PreviewWindow::shownDocument()
{
    return *m_guard;
}

// Showing is the default: no profile function, an empty file name, an exception or any value other
// than "0" (spaces trimmed) all mean true.
bool PreviewWindow::readWanted() const
{
    if (!m_profileFile)
        return true;
    const std::string file = m_profileFile();
    if (file.empty())
        return true;
    try {
        return support::text::TrimSpaceTabCrVtFf(support::ReadProfileString(file, ProfileSection, ProfileKey)) != "0";
    } catch (...) {
        return true;
    }
}

void PreviewWindow::writeWanted(bool wanted)
{
    if (!m_profileFile)
        return;
    const std::string file = m_profileFile();
    if (file.empty())
        return;
    try {
        support::WriteProfileString(file, ProfileSection, ProfileKey, wanted ? "1" : "0");
    } catch (...) {
        // Not remembered, still done for this run.
    }
}

bool PreviewWindow::Wanted() const
{
    return m_wanted;
}

void PreviewWindow::SetWanted(bool wanted)
{
    // Until the profile has been read, m_wanted is just its initial true. m_wantedRead makes a
    // first call with true go through all the same, so that the choice is written.
    if (wanted == m_wanted && m_wantedRead)
        return;
    m_wanted = wanted;
    m_wantedRead = true;
    writeWanted(wanted);
    if (!wanted) {
        m_renderer->Cancel();
        // What is no longer on show cannot be compared with what gets filed.
        m_guard->Forget();
        hide();
        // The preview may have had the keyboard, for instance when F9 was pressed in it, so the
        // dialog is made active again.
        m_dialog.activateWindow();
        return;
    }
    // Coming back makes the current page afresh, so the user returns to the page that was left and
    // the guard, which forgot the document on hiding, learns its identity again from the result.
    if (m_dialog.isVisible() && !m_path.isEmpty()) {
        place();
        show();
        m_page = std::max(1, m_page);
        render();
    }
}

void PreviewWindow::SetPatient(const QString &name)
{
    m_patient = name;
    updateTitle();
}

void PreviewWindow::updateTitle()
{
    QString title = QStringLiteral("Vorschau");
    if (!m_path.isEmpty())
        title += QStringLiteral(" – ") + QFileInfo(m_path).fileName();
    if (!m_patient.isEmpty())
        title += QStringLiteral(" – für ") + m_patient;
    setWindowTitle(title);
}

void PreviewWindow::ShowDocument(const QString &path)
{
    // The page in progress is given up before m_path changes, because onRendered credits a result
    // to whatever m_path holds at that moment.
    m_renderer->Cancel();
    m_guard->Forget();
    m_waitingForDialog = false;
    m_path = path;
    m_page = 1;
    m_pageCount = 0;
    m_image = QImage();
    m_failure.clear();
    updateTitle();
    // Read anew for each document, as the profile file may by now be another user's.
    m_wanted = readWanted();
    m_wantedRead = true;
    if (!m_wanted || path.isEmpty()) {
        hide();
        updateControls();
        return;
    }
    // Nothing competes with the dialog for the screen and the processor
    // before it is on screen: the window and the child wait for that.
    if (!dialogOnScreen()) {
        // From here the Expose branch of eventFilter takes over: it clears the flag and does the
        // place, show and render skipped here.
        m_waitingForDialog = true;
        return;
    }
    place();
    show();
    render();
}

// isVisible turns true as soon as the dialog is asked to show; isExposed tells whether the window
// system really has it on screen. The handle is null until the native window exists.
bool PreviewWindow::dialogOnScreen() const
{
    const QWindow *window = m_dialog.windowHandle();
    return m_dialog.isVisible() && window && window->isExposed();
}

void PreviewWindow::render()
{
    if (m_path.isEmpty() || !m_wanted)
        return;
    if (!CanBeShown(m_path)) {
        showDescription(QString());
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The label is measured in logical pixels, the picture is wanted in device pixels: a label of
    // 600 x 848 at ratio 2 asks for an edge of 1696. The clamp on the next line keeps the request
    // between 200 and 2400, so ratio 3 would give 2400 instead of 2544.
    const int edge = static_cast<int>(std::lround(std::max(m_picture->width(), m_picture->height()) * ratio));
    m_renderer->Render(m_path, m_page, std::clamp(edge, 200, 2400));
    // This text stays because updateControls leaves the status alone while the renderer is busy;
    // it is replaced when the result arrives.
    m_status->setText(QStringLiteral("Vorschau wird erstellt …"));
    updateControls();
}

void PreviewWindow::onRendered(const RenderedPage &page)
{
    // Done for failures as well: the child may have read the document and still have made no page
    // from it.
    if (page.identity)
        m_guard->Shown(m_path.toStdString(), *page.identity);
    // A result without a count keeps the earlier one, so after one page fails the user can still
    // turn to the others.
    if (page.pageCount > 0)
        m_pageCount = page.pageCount;
    if (page.ok) {
        m_page = page.page;
        m_image = page.image;
        m_failure.clear();
        showPicture();
    } else if (page.failure == FailureText(QLatin1String(ResultUnknownType))) {
        // RenderedPage carries the reason only as text, so the unknown type is recognised by
        // comparing with the text FailureText gives for it. A change to how that text is built
        // must keep both sides equal.
        showDescription(page.failure);
    } else {
        m_image = QImage();
        m_failure = page.failure;
        m_icon->hide();
        m_picture->setPixmap(QPixmap());
        // showDescription leaves the label in rich text; a failure message is to appear literally,
        // whatever characters it contains.
        m_picture->setTextFormat(Qt::PlainText);
        m_picture->setText(m_failure);
    }
    updateControls();
    emit Updated();
}

void PreviewWindow::showPicture()
{
    // No image means a failure or a description is in the label. Returning here keeps a resize
    // from wiping that text.
    if (m_image.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // Scaled from the kept m_image, never from the last pixmap, so repeated resizing does not add
    // up losses. The target is in device pixels; setting the ratio afterwards makes a 600 x 848
    // pixmap at ratio 2 cover 300 x 424 logical pixels.
    QPixmap pixmap = QPixmap::fromImage(m_image.scaled(m_picture->size() * ratio, Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_icon->hide();
    m_picture->setPixmap(pixmap);
}

// For a type that cannot be shown: what the file is, from its name and the
// file system only; its content is never read here.
void PreviewWindow::showDescription(const QString &reason)
{
    // Dropping the image stops resizeEvent from painting the former page over the text, and a
    // count of 0 disables both page buttons and empties the status.
    m_image = QImage();
    m_pageCount = 0;
    m_failure = reason;
    const QFileInfo info(m_path);
    // MatchExtension decides by the name alone; the default mode could open the file to look at
    // its content.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The label shows rich text, so everything taken from outside is escaped; a file named
    // "a<b.doc" would otherwise be read as markup.
    QString text = QStringLiteral("<p><b>%1</b></p>").arg(info.fileName().toHtmlEscaped());
    text += QStringLiteral("<p>%1</p>").arg(type.comment().toHtmlEscaped());
    if (info.exists()) {
        text += QStringLiteral("<p>%1</p>").arg(SizeText(info.size()));
        text += QStringLiteral("<p>geändert am %1</p>")
                    .arg(german.toString(info.lastModified(), QStringLiteral("dd.MM.yyyy HH:mm")));
    }
    text += QStringLiteral("<p>Für diesen Dateityp gibt es keine Vorschau.</p>");
    if (!reason.isEmpty())
        text += QStringLiteral("<p>%1</p>").arg(reason.toHtmlEscaped());
    m_icon->setPixmap(icon.pixmap(64, 64));
    m_icon->show();
    m_picture->setPixmap(QPixmap());
    m_picture->setTextFormat(Qt::RichText);
    m_picture->setText(text);
    updateControls();
    emit Updated();
}

QString PreviewWindow::statusText() const
{
    return m_status->text();
}

void PreviewWindow::updateControls()
{
    const bool busy = m_renderer->Busy();
    if (!busy) {
        if (m_pageCount > 0)
            m_status->setText(QStringLiteral("Seite %1 von %2").arg(m_page).arg(m_pageCount));
        else
            m_status->clear();
    }
    // On page 1 of 3 only the next button is enabled, on page 3 only the previous one; with one
    // page or an unknown count neither is.
    m_previous->setEnabled(m_pageCount > 1 && m_page > 1);
    m_next->setEnabled(m_pageCount > 1 && m_page < m_pageCount);
}

void PreviewWindow::NextPage()
{
    // Checked here too, since the Page Down key does not pass through the button that
    // updateControls disables.
    if (m_pageCount <= 1 || m_page >= m_pageCount)
        return;
    // The number moves before the page is there, so two quick presses on page 1 of 5 ask for page
    // 3 and the request for page 2 is abandoned.
    ++m_page;
    render();
}

void PreviewWindow::PreviousPage()
{
    if (m_page <= 1)
        return;
    --m_page;
    render();
}

QRect PreviewPlacement(const QRect &dialogFrame, const QSize &previewFrame, const QRect &screenArea)
{
    // QRect::right() is the last pixel inside, hence the + 1 in rightOf but not here. With the
    // dialog ending at 699 and the screen at 1919, the room is 1919 - 699 - 6 = 1214; a frame that
    // wide starts at 706 and ends exactly at 1919.
    const int rightRoom = screenArea.right() - dialogFrame.right() - Gap;
    const int leftRoom = dialogFrame.left() - Gap - screenArea.left();
    const int wanted = previewFrame.width();
    auto rightOf = [&](int width) {
        return QRect(dialogFrame.right() + 1 + Gap, dialogFrame.top(), width, previewFrame.height());
    };
    auto leftOf = [&](int width) {
        return QRect(dialogFrame.left() - Gap - width, dialogFrame.top(), width, previewFrame.height());
    };
    if (wanted <= rightRoom)
        return rightOf(wanted);
    if (wanted <= leftRoom)
        return leftOf(wanted);
    // Narrower rather than over the dialog, while a page can still be made out.
    if (std::max(rightRoom, leftRoom) >= MinimumWidth)
        return rightRoom >= leftRoom ? rightOf(rightRoom) : leftOf(leftRoom);
    // Flush with the screen's right edge: with the last pixel at 1023 and a width of 500 the frame
    // starts at 524. The maximum keeps the left edge on screen when the preview is wider than the
    // screen.
    return QRect(std::max(screenArea.left(), screenArea.right() + 1 - wanted), dialogFrame.top(), wanted,
                 previewFrame.height());
}

void PreviewWindow::place()
{
    const QRect dialogFrame = m_dialog.frameGeometry();
    QScreen *screen = m_dialog.screen() ? m_dialog.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The preview's own frame, as far as the window system has told; before
    // it is shown, the dialog's frame is the best guess.
    const QSize frameExtra = isVisible() && frameGeometry().size() != geometry().size()
                                 ? frameGeometry().size() - geometry().size()
                                 : dialogFrame.size() - m_dialog.size();
    // The height is that of the content, so that frame and content together match the dialog's
    // frame: 630 high with 30 for the title bar leaves 600, and the A4 ratio makes that 424 wide.
    // The lower limit of 200 holds for very flat dialogs.
    const int height = std::max(200, dialogFrame.height() - frameExtra.height());
    const int width = static_cast<int>(std::lround(height * PageAspect));
    const QRect frame = PreviewPlacement(dialogFrame, QSize(width, height) + frameExtra, area);
    // resize takes the size without the frame, move the position with it, so the extra is taken
    // off again here. The width may be less than asked for if PreviewPlacement narrowed it.
    resize(frame.size() - frameExtra);
    move(frame.topLeft());
}

bool PreviewWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dialog.windowHandle() && event->type() == QEvent::Expose && m_waitingForDialog
        && m_dialog.windowHandle()->isExposed()) {
        // Cleared at once, because Expose can come repeatedly and the start is to be scheduled a
        // single time.
        m_waitingForDialog = false;
        // A moment more for the dialog to paint itself and the window
        // system to settle before a second window and the child take their share.
        QTimer::singleShot(SettleMs, this, [this] {
            // During the wait the user may have hidden the preview or the dialog may have gone, so
            // the conditions are checked again.
            if (!m_wanted || m_path.isEmpty() || !m_dialog.isVisible())
                return;
            place();
            show();
            render();
        });
    }
    if (watched == &m_dialog) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (isVisible())
                place();
            break;
        case QEvent::Show:
            if (QWindow *window = m_dialog.windowHandle(); window && !m_watchingWindow) {
                window->installEventFilter(this);
                m_watchingWindow = true;
            }
            // Back after the dialog was hidden (signing in again): at once.
            if (m_wanted && !m_path.isEmpty() && !m_waitingForDialog) {
                place();
                show();
            }
            break;
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
    }
    // The base class does not swallow the event, so the dialog still gets everything watched here.
    return QWidget::eventFilter(watched, event);
}

void PreviewWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_PageDown:
        NextPage();
        return;
    case Qt::Key_PageUp:
        PreviousPage();
        return;
    case Qt::Key_F9:
        SetWanted(false);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PreviewWindow::closeEvent(QCloseEvent *event)
{
    // The close box hides the preview for good (until F9); the dialog stays.
    event->ignore();
    // Going through SetWanted rather than just hiding also stops the renderer, makes the guard
    // forget the document and writes the choice to the profile.
    SetWanted(false);
}

void PreviewWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rescales the page at hand without asking the child again; a sharper picture for a larger
    // window comes with the next render.
    showPicture();
}

} // namespace app::preview
