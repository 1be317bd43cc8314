/*
 * Carries the program's message boxes, delayed steps, wait cursor, beep, progress window and
 * process end on Qt and the C runtime. Parent widgets and the scheduler's context are held in
 * QPointer, which turns null when the object dies: a box then opens without a parent, and a step
 * is not scheduled. A progress run goes Begin, Update as often as wanted, then End; the window
 * appears only from within an Update, and an Update outside a run does nothing.
 */
#include "app/ui/QtPorts.h"

#include <QTimer>

#include <QPushButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace app {

// ---------------------------------------------------------- QtMessageBoxes

QtMessageBoxes::QtMessageBoxes(QString caption, QWidget *parent)
    : m_caption(std::move(caption))
    , m_parent(parent)
{
}

std::unique_ptr<QMessageBox> QtMessageBoxes::MakeBox(const std::string &text, support::MsgButtons buttons,
                                                     support::MsgIcon icon) const
{
    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case support::MsgIcon::None: qtIcon = QMessageBox::NoIcon; break;
    case support::MsgIcon::Information: qtIcon = QMessageBox::Information; break;
    case support::MsgIcon::Error: qtIcon = QMessageBox::Critical; break;
    case support::MsgIcon::Question: qtIcon = QMessageBox::Question; break;
    case support::MsgIcon::Warning: qtIcon = QMessageBox::Warning; break;
    }
    // A hidden dialog (during start-up) would place the box off its own centre.
    QWidget *parent = (m_parent && m_parent->isVisible()) ? m_parent.data() : nullptr;
    // A text of a megabyte (a path from a damaged configuration) would keep
    // the word wrapping busy for minutes; beginning and end say what happened.
    constexpr qsizetype MaxShown = 2000;
    QString shown = QString::fromStdString(text);
    // Lengths count UTF-16 units: a text of 5000 keeps its first and last 1000 and becomes 2003
    // long with the mark between them.
    if (shown.size() > MaxShown)
        shown = shown.left(MaxShown / 2) + QStringLiteral(" … ") + shown.right(MaxShown / 2);
    // Starts without buttons, since each branch below adds its own to set label, default and
    // escape button.
    auto box = std::make_unique<QMessageBox>(qtIcon, m_caption, shown, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("MessageBox"));
    // Texts carry file paths and names: show them as they are.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    // Skip and stop borrow the Yes and No codes, so Show reports skipping as MsgAnswer::Yes and
    // stopping as MsgAnswer::No.
    if (buttons == support::MsgButtons::SkipStop) {
        QPushButton *skip = box->addButton(QMessageBox::Yes);
        skip->setText(QStringLiteral("Überspringen"));
        QPushButton *stop = box->addButton(QMessageBox::No);
        stop->setText(QStringLiteral("Ablage beenden"));
        // Escape only passes over this document; ending the run is chosen on purpose.
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::Yes);
    } else if (buttons != support::MsgButtons::Ok) {
        QPushButton *yes = box->addButton(QMessageBox::Yes);
        yes->setText(QStringLiteral("Ja"));
        QPushButton *no = box->addButton(QMessageBox::No);
        no->setText(QStringLiteral("Nein"));
        box->setDefaultButton(buttons == support::MsgButtons::YesNoDefaultNo ? QMessageBox::No : QMessageBox::Yes);
        // Closing the box counts as No even where Enter means Yes.
        box->setEscapeButton(QMessageBox::No);
    } else {
        QPushButton *ok = box->addButton(QMessageBox::Ok);
        ok->setText(QStringLiteral("OK"));
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

support::MsgAnswer QtMessageBoxes::Show(const std::string &text, support::MsgButtons buttons, support::MsgIcon icon)
{
    auto box = MakeBox(text, buttons, icon);
    // Blocks in a nested event loop; Escape comes back as the escape button chosen in MakeBox.
    const int result = box->exec();
    if (buttons != support::MsgButtons::Ok)
        return result == QMessageBox::Yes ? support::MsgAnswer::Yes : support::MsgAnswer::No;
    return support::MsgAnswer::Ok;
}

// ------------------------------------------------------------- QtScheduler

void QtScheduler::After(std::chrono::milliseconds delay, std::function<void()> step)
{
    // The test covers a context already gone; passing it to the timer covers one destroyed during
    // the delay.
    if (m_context)
        QTimer::singleShot(delay, m_context.data(), std::move(step));
}

// --------------------------------------------------------------- QtPointer

void QtPointer::Busy()
{
    // The pointer is a state, not a stack: a second Busy changes nothing.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtPointer::Default()
{
    // Each restore pops one level of Qt's cursor stack, so cursors pushed elsewhere are cleared
    // too.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- QtBeeper

void QtBeeper::Beep()
{
    QApplication::beep();
}

// -------------------------------------------------------------- QtProgress

namespace {
// QProgressDialog counts in int; a per-mille scale fits every file size.
constexpr int Scale = 1000;
} // namespace

QtProgress::QtProgress(QString caption, QWidget *parent)
    : m_caption(std::move(caption))
    , m_parent(parent)
{
}

// Defined here because the header only forward-declares QProgressDialog, and unique_ptr needs the
// full type to delete it.
QtProgress::~QtProgress() = default;

void QtProgress::Begin(const std::string &text, uint64_t total)
{
    m_text = QString::fromStdString(text);
    m_total = total;
    m_running = true;
    m_lastRefreshMs = 0;
    m_started.start();
}

void QtProgress::Update(uint64_t done)
{
    if (!m_running)
        return;
    const qint64 now = m_started.elapsed();
    // Updates at 499, 500, 560 and 600 ms refresh only at 500 and 600.
    if (now < ShowAfterMs || now - m_lastRefreshMs < RefreshEveryMs)
        return;
    // Noted before refresh, which runs the event loop: an Update arriving from there within the
    // interval is turned away.
    m_lastRefreshMs = now;
    refresh(done);
}

void QtProgress::refresh(uint64_t done)
{
    if (!m_dialog) {
        m_dialog = std::make_unique<QProgressDialog>(m_text, QString(), 0, Scale,
                                                     m_parent && m_parent->isVisible() ? m_parent.data() : nullptr);
        m_dialog->setObjectName(QStringLiteral("Progress"));
        m_dialog->setWindowTitle(m_caption);
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setCancelButton(nullptr);
        // Update has already waited ShowAfterMs; Qt's own delay would come on top.
        m_dialog->setMinimumDuration(0);
        // Otherwise reaching Scale would reset and hide the window before End.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->show();
    }
    // A zero total would divide by zero, and a done beyond the total stays at Scale. For example,
    // 1,000,000 of 4,000,000 gives 250.
    const int value = m_total == 0 ? 0
                                   : static_cast<int>(static_cast<double>(std::min(done, m_total)) * Scale / static_cast<double>(m_total));
    m_dialog->setValue(value);
    // Let the window paint; the user's input waits until the copy is done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtProgress::End()
{
    m_running = false;
    m_dialog.reset();
}

QProgressDialog *QtProgress::dialog() const
{
    // Still owned here; the pointer dangles after End.
    return m_dialog.get();
}

// ---------------------------------------------------------- ExitProgramEnd

void ExitProgramEnd::End(int status)
{
    // _Exit skips the usual flushing at exit. The C++ streams go first, as their output may pass
    // through stdio's buffers.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace app
