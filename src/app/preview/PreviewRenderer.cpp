#include "app/preview/PreviewRenderer.h"

#include "app/preview/PreviewProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace app::preview {

namespace {

const QString Impossible = QStringLiteral("Keine Vorschau möglich");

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
    }
    if (identityParts == 5)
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

PreviewRenderer::PreviewRenderer(RendererSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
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
    m_process->setArguments({QStringLiteral("--seite"), QString::number(page), QStringLiteral("--kante"),
                             QString::number(edge), QStringLiteral("--"), document});
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *process = m_process;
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
    page.page = m_page;
    report(page);
}

void PreviewRenderer::report(RenderedPage page)
{
    emit Finished(page);
}

} // namespace app::preview
