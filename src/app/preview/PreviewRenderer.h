#pragma once

#include "import/FileOps.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class QProcess;
class QTimer;

namespace app::preview {

// One page as the child program made it, or why there is none.
struct RenderedPage
{
    bool ok = false;
    QImage image;
    int page = 1;
    int pageCount = 0;
    // The document as the child read it; empty when it could not be opened.
    std::optional<import::FileIdentity> identity;
    // German, for the user: why there is no page.
    QString failure;
};

// Where the child program is and how long a page may take.
struct RendererSettings
{
    QString childProgram;     // absolute path of pellidor-vorschau
    int pageTimeLimitMs = 8000;
    // Shows pages even where this machine cannot confine the child beyond
    // its resource limits (STDCONF.INI [PROGRAM] IMPORTPREVIEWUNCONFINED=1).
    bool mayRunUnconfined = false;
};

// Has pages rendered by the child program, one at a time, without ever
// waiting for it: the dialog's event loop keeps running while a page is made.
// A child that outlives the time limit is killed and its page reported as
// impossible. Starting a new page abandons the one in progress. The child
// gets no environment and no descriptor of the dialog; the dialog cannot be
// inspected by it (not dumpable), and whatever it left running is ended
// with the renderer (this process adopts it as a subreaper).
class PreviewRenderer : public QObject
{
    Q_OBJECT
public:
    explicit PreviewRenderer(RendererSettings settings, QObject *parent = nullptr);
    ~PreviewRenderer() override;

    // page counts from 1; edge is the longest side the picture may have, in pixels.
    void Render(const QString &document, int page, int edge);
    void Cancel();
    bool Busy() const;

    // The child program beside the running program.
    static QString DefaultChildProgram();

signals:
    void Finished(const app::preview::RenderedPage &page);

private:
    void onFinished();
    void onTimeout();
    void report(RenderedPage page);
    void passOnMessages();
    // Kills every child of this process the renderer did not start itself
    // (what a preview left), reaping it; `wait` waits for it a little.
    void endLeftovers(bool wait);
    void killLeftovers(const std::vector<pid_t> &children, bool wait);

    RendererSettings m_settings;
    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    QByteArray m_output;
    QByteArray m_messages;
    bool m_tooMuchOutput = false;
    bool m_timedOut = false;
    int m_page = 1;
};

// The German reason for a result the child gave.
QString FailureText(const QString &result);

// The setting in STDCONF.INI that lets the preview run where this machine
// cannot confine it.
bool MayRunUnconfined(const std::string &stdConfFile);

// Reads the child's answer: header, empty line, PNG.
RenderedPage ParseChildOutput(const QByteArray &output);

} // namespace app::preview
