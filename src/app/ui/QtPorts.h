#pragma once

#include "support/Interaction.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QMessageBox;
class QProgressDialog;

// The platform ports of the dialog's handlers on Qt.
namespace app {

class QtMessageBoxes : public support::MessageBoxes
{
public:
    // caption: the program's name; parent: the dialog, for placement and modality.
    QtMessageBoxes(QString caption, QWidget *parent);

    support::MsgAnswer Show(const std::string &text, support::MsgButtons buttons, support::MsgIcon icon) override;

    // The box as Show would open it, not yet shown.
    std::unique_ptr<QMessageBox> MakeBox(const std::string &text, support::MsgButtons buttons,
                                         support::MsgIcon icon) const;

private:
    QString m_caption;
    QPointer<QWidget> m_parent;
};

class QtPointer : public support::Pointer
{
public:
    void Busy() override;
    void Default() override;
};

// Steps run by the event loop of `context`, and never after it is gone.
class QtScheduler : public support::Scheduler
{
public:
    explicit QtScheduler(QObject *context) : m_context(context) {}
    void After(std::chrono::milliseconds delay, std::function<void()> step) override;

private:
    QPointer<QObject> m_context;
};

class QtBeeper : public support::Beeper
{
public:
    void Beep() override;
};

// Shows a small modal progress window only for operations that last longer
// than ShowAfterMs; Update stays a clock read and a compare on most calls.
class QtProgress : public support::Progress
{
public:
    static constexpr qint64 ShowAfterMs = 500;
    static constexpr qint64 RefreshEveryMs = 100;

    QtProgress(QString caption, QWidget *parent);
    ~QtProgress() override;

    void Begin(const std::string &text, uint64_t total) override;
    void Update(uint64_t done) override;
    void End() override;

    // The progress window while it is shown, else nullptr.
    QProgressDialog *dialog() const;

private:
    void refresh(uint64_t done);

    QString m_caption;
    QPointer<QWidget> m_parent;
    QString m_text;
    uint64_t m_total = 0;
    bool m_running = false;
    QElapsedTimer m_started;
    qint64 m_lastRefreshMs = 0;
    std::unique_ptr<QProgressDialog> m_dialog;
};

// Ends the process at once with the given status; no further handler, no
// destructor and no exit handler runs, so nothing can be written on the way out.
class ExitProgramEnd : public support::ProgramEnd
{
public:
    [[noreturn]] void End(int status = 0) override;
};

} // namespace app
