#include "app/preview/PreviewRenderer.h"

#include "app/preview/PreviewProtocol.h"
#include "support/Profile.h"
#include "support/TextUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app::preview {

namespace {

const QString Impossible = QStringLiteral("Keine Vorschau möglich");

// What the child may say on its error output, read at most.
constexpr qsizetype MaxMessageBytes = 4096;

// No descriptor of the dialog (its files, the display's connection,
// sockets) stays open across the exec of the child. Done in the dialog
// before each start, not between fork and exec: Qt starts a child without
// copying the dialog's memory only when it runs no code of ours there. The
// dialog itself starts no other program.
void CloseOnExecFromThree()
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < most; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The children this process has now, from the process table.
std::vector<pid_t> OwnChildren()
{
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent *entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *stat = std::fopen(path, "re");
        if (!stat)
            continue;
        char line[512] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
        const std::string text(line, n);
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self)
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

QString WithReason(const QString &reason)
{
    return Impossible + QStringLiteral(": ") + reason;
}

} // namespace

QString FailureText(const QString &result)
{
    if (result == QLatin1String(ResultUnreadable))
        return WithReason(QStringLiteral("Die Datei kann nicht gelesen werden."));
    if (result == QLatin1String(ResultNotAFile))
        return WithReason(QStringLiteral("Das ist keine gewöhnliche Datei."));
    if (result == QLatin1String(ResultBroken))
        return WithReason(QStringLiteral("Die Datei ist beschädigt oder hat kein lesbares Format."));
    if (result == QLatin1String(ResultUnknownType))
        return WithReason(QStringLiteral("Dieses Dateiformat kann nicht angezeigt werden."));
    if (result == QLatin1String(ResultTooLarge))
        return WithReason(QStringLiteral("Das Dokument ist für eine Vorschau zu groß."));
    if (result == QLatin1String(ResultTooSlow))
        return WithReason(QStringLiteral("Die Darstellung braucht zu viel Rechenzeit und wurde abgebrochen."));
    if (result == QLatin1String(ResultCrashed))
        return WithReason(QStringLiteral("Die Darstellung ist abgestürzt; die Datei ist vermutlich beschädigt."));
    if (result == QLatin1String(ResultChanged))
        return WithReason(QStringLiteral("Die Datei wurde während der Darstellung verändert."));
    if (result == QLatin1String(ResultNoPage))
        return WithReason(QStringLiteral("Diese Seite gibt es nicht."));
    if (result == QLatin1String(ResultUnconfined))
        return WithReason(QStringLiteral("Dieser Rechner kann die Darstellung nicht abschirmen "
                                         "(siehe „pellidor-vorschau --pruefen“), und STDCONF.INI erlaubt sie "
                                         "ohne Abschirmung nicht."));
    if (result == QLatin1String(ResultNoRenderer))
        return WithReason(QStringLiteral("Das Programm pdftoppm (Paket poppler-utils) ist nicht installiert."));
    return WithReason(QStringLiteral("Die Darstellung ist fehlgeschlagen."));
}

RenderedPage ParseChildOutput(const QByteArray &output)
{
    RenderedPage page;
    const qsizetype end = output.indexOf("\n\n");
    if (end < 0) {
        page.failure = FailureText(QStringLiteral("?"));
        return page;
    }
    QString result;
    import::FileIdentity identity;
    int identityParts = 0;
    for (const QByteArray &line : output.left(end).split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (key == "ergebnis")
            result = QString::fromLatin1(value);
        else if (key == "seiten" && ok)
            page.pageCount = static_cast<int>(std::clamp<qlonglong>(number, 0, 1 << 30));
        else if (key == "geraet" && ok)
            identity.device = static_cast<uint64_t>(number), ++identityParts;
        else if (key == "inode" && ok)
            identity.inode = static_cast<uint64_t>(number), ++identityParts;
        else if (key == "groesse" && ok)
            identity.size = static_cast<uint64_t>(number), ++identityParts;
        else if (key == "mtime" && ok)
            identity.modifiedSeconds = number, ++identityParts;
        else if (key == "mtime_ns" && ok)
            identity.modifiedNanoseconds = number, ++identityParts;
        else if (key == "ctime" && ok)
            identity.changedSeconds = number, ++identityParts;
        else if (key == "ctime_ns" && ok)
            identity.changedNanoseconds = number, ++identityParts;
    }
    if (identityParts == 7)
        page.identity = identity;
    if (result != QLatin1String(ResultOk)) {
        page.failure = FailureText(result);
        return page;
    }
    // Decoded here, in the dialog, is only a PNG the child wrote itself at
    // preview size; a picture larger than that is not believed.
    QImage image;
    if (!image.loadFromData(output.mid(end + 2), "PNG") || image.width() > MaxEdgePixels
        || image.height() > MaxEdgePixels) {
        page.failure = FailureText(QStringLiteral("?"));
        return page;
    }
    page.ok = true;
    page.image = image;
    return page;
}

bool MayRunUnconfined(const std::string &stdConfFile)
{
    return support::text::TrimSpaces(support::ReadProfileString(stdConfFile, "PROGRAM", "IMPORTPREVIEWUNCONFINED")) == "1";
}

PreviewRenderer::PreviewRenderer(RendererSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    // Nothing the child starts can read this process's memory or attach to
    // it, and what it leaves running is handed to this process, not lost to
    // the system's init, so that it ends with the renderer.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PreviewRenderer::onTimeout);
}

PreviewRenderer::~PreviewRenderer()
{
    // The process objects go with this one; a child still running is killed
    // and reaped first, which SIGKILL makes a matter of moments.
    m_timer->stop();
    for (QProcess *process : findChildren<QProcess *>()) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    endLeftovers(true);
}

void PreviewRenderer::endLeftovers(bool wait)
{
    if (wait) {
        killLeftovers(OwnChildren(), true);
        return;
    }
    // Reading the process table may wait on a process that is being torn
    // down (a renderer of a gigabyte just killed); the dialog does not: the
    // table is read on a thread of its own, the verdict is made here.
    QPointer<PreviewRenderer> self(this);
    try {
        std::thread([self] {
            std::vector<pid_t> children = OwnChildren();
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [self, children] {
                    if (self)
                        self->killLeftovers(children, false);
                });
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: looked at when the renderer goes.
    }
}

void PreviewRenderer::killLeftovers(const std::vector<pid_t> &children, bool wait)
{
    // Every child of this process that no process object of the renderer
    // runs is something a preview left behind (the child's namespace
    // normally takes everything with it; this is for a machine without, and
    // for the namespace's first process, handed here when the child is
    // killed). Decided here, where the process objects are started, so that
    // one started meanwhile is never taken for a leftover.
    std::set<pid_t> own;
    for (QProcess *process : findChildren<QProcess *>())
        if (process->state() != QProcess::NotRunning)
            own.insert(static_cast<pid_t>(process->processId()));
    bool left = false;
    for (const pid_t pid : children) {
        if (own.count(pid) != 0)
            continue;
        ::kill(pid, SIGKILL);
        // Torn down in a while: the dialog does not wait but looks again
        // shortly; its end waits a little, then leaves it to the system.
        for (int round = 0; ::waitpid(pid, nullptr, WNOHANG) == 0; ++round) {
            if (!wait || round >= 500) {
                left = true;
                break;
            }
            ::usleep(1000);
        }
    }
    if (left && !wait)
        QTimer::singleShot(200, this, [this] { endLeftovers(false); });
}

void PreviewRenderer::passOnMessages()
{
    // Printed once per run of the dialog, for the administrator; only lines
    // the child program writes itself, and only printable text.
    static std::set<QByteArray> said;
    for (const QByteArray &line : m_messages.split('\n')) {
        if (!line.startsWith("pellidor-vorschau: ") || said.count(line) != 0)
            continue;
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            continue;
        said.insert(line);
        std::fprintf(stderr, "%s\n", line.constData());
    }
    m_messages.clear();
}

QString PreviewRenderer::DefaultChildProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(ChildProgramName));
}

bool PreviewRenderer::Busy() const
{
    return m_process != nullptr;
}

void PreviewRenderer::Cancel()
{
    m_timer->stop();
    if (!m_process)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    // Killed and reaped without waiting here: the process object goes when
    // the child is gone.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        process->kill();
}

void PreviewRenderer::Render(const QString &document, int page, int edge)
{
    Cancel();
    m_output.clear();
    m_messages.clear();
    m_tooMuchOutput = false;
    m_timedOut = false;
    m_page = page;
    if (!QFileInfo(m_settings.childProgram).isExecutable()) {
        RenderedPage missing;
        missing.page = page;
        missing.failure = WithReason(QStringLiteral("Das Vorschauprogramm %1 fehlt.")
                                         .arg(QString::fromLatin1(ChildProgramName)));
        // Reported from the event loop, as every other result.
        QTimer::singleShot(0, this, [this, missing] { report(missing); });
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_settings.childProgram);
    QStringList arguments;
    if (m_settings.mayRunUnconfined)
        arguments << QStringLiteral("--ohne-abschirmung");
    arguments << QStringLiteral("--seite") << QString::number(page) << QStringLiteral("--kante")
              << QString::number(edge) << QStringLiteral("--") << document;
    m_process->setArguments(arguments);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Nothing of the dialog's goes along: no environment (display, home,
    // passwords), no open descriptor.
    m_process->setProcessEnvironment(QProcessEnvironment());
    CloseOnExecFromThree();
    QProcess *process = m_process;
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QByteArray more = process->readAllStandardError();
        if (process == m_process)
            m_messages += more.left(std::max<qsizetype>(0, MaxMessageBytes - m_messages.size()));
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process != m_process)
            return;
        m_output += process->readAllStandardOutput();
        if (m_output.size() > MaxOutputBytes) {
            m_tooMuchOutput = true;
            process->kill();
        }
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_process)
            onFinished();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process && error == QProcess::FailedToStart)
            onFinished();
    });
    m_timer->start(m_settings.pageTimeLimitMs);
    m_process->start(QIODevice::ReadOnly);
}

void PreviewRenderer::onTimeout()
{
    if (!m_process)
        return;
    m_timedOut = true;
    // PR_SET_PDEATHSIG takes the renderer the child started along with it.
    m_process->kill();
}

void PreviewRenderer::onFinished()
{
    m_timer->stop();
    QProcess *process = m_process;
    m_process = nullptr;
    m_output += process->readAllStandardOutput();
    const bool crashed = process->exitStatus() == QProcess::CrashExit || process->error() == QProcess::FailedToStart;
    const bool failedToStart = process->error() == QProcess::FailedToStart;
    process->disconnect(this);
    process->deleteLater();

    RenderedPage page;
    if (m_timedOut) {
        page.failure = WithReason(QStringLiteral("Die Darstellung hat zu lange gedauert und wurde abgebrochen."));
    } else if (m_tooMuchOutput) {
        page.failure = FailureText(QLatin1String(ResultTooLarge));
    } else if (failedToStart) {
        page.failure = WithReason(QStringLiteral("Das Vorschauprogramm konnte nicht gestartet werden."));
    } else {
        page = ParseChildOutput(m_output);
        if (!page.ok && crashed && page.failure.isEmpty())
            page.failure = FailureText(QLatin1String(ResultCrashed));
        if (!page.ok && crashed && m_output.indexOf("\n\n") < 0)
            page.failure = FailureText(QLatin1String(ResultCrashed));
    }
    m_output.clear();
    passOnMessages();
    endLeftovers(false);
    page.page = m_page;
    report(page);
}

void PreviewRenderer::report(RenderedPage page)
{
    emit Finished(page);
}

} // namespace app::preview
