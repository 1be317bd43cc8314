// pellidor-vorschau: renders one page of a document for the dialog's preview.
//
// Documents come from scanners, mail and patients' media, so they are treated
// as hostile: this program runs apart from the dialog, sets hard limits on
// itself, opens the document and then shuts itself in (Confinement.h)
// before it reads a byte of it. PDFs are left to poppler's pdftoppm (a
// maintained Debian package that receives security fixes), which inherits
// limits and confinement. Images are decoded here with an allocation limit.
//
//   pellidor-vorschau [--ohne-abschirmung] --seite <n> --kante <pixels> -- <document>
//   pellidor-vorschau --pruefen
//
// --ohne-abschirmung: show the page even where this machine gives no
// confinement beyond the limits (the dialog passes it when STDCONF.INI
// allows that); --pruefen: print what confinement this machine gives.
//
// Output format: see PreviewProtocol.h.
#include "app/preview/Confinement.h"
#include "app/preview/PreviewProtocol.h"
#ifdef PELLIDOR_PREVIEW_ATTEMPTS
#include "PreviewAttempts.h"
#endif

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace app::preview;

constexpr const char *PdfToPpm = "/usr/bin/pdftoppm";
constexpr const char *PdfInfo = "/usr/bin/pdfinfo";

// Address space for this program and each renderer it starts: enough for a
// page of a large scan at preview size, far below what a bomb asks for.
constexpr rlim_t AddressSpaceLimit = rlim_t{1} << 30;
// Processor time: at the soft limit the kernel sends SIGXCPU, which is
// reported as a page that needs too long; the hard limit kills whatever
// ignores that. Below the dialog's own wall-clock limit for a page.
constexpr rlim_t ProcessorSeconds = 6;
constexpr rlim_t ProcessorSecondsHard = 8;
// Images are decoded here; larger ones are refused before any allocation.
constexpr int ImageAllocationLimitMiB = 256;

void SetLimit(int resource, rlim_t value, rlim_t hard = 0)
{
    struct rlimit limit {value, hard == 0 ? value : hard};
    setrlimit(resource, &limit);
}

// Limits first: nothing of the document has been read yet.
void ApplyLimits()
{
    // Dies with the dialog instead of rendering for nobody.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(1);
    prctl(PR_SET_DUMPABLE, 0);
    SetLimit(RLIMIT_CORE, 0);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves terabytes of address space for itself; a
    // sanitizer build limits only the renderers it starts (below).
    SetLimit(RLIMIT_AS, AddressSpaceLimit);
#endif
    SetLimit(RLIMIT_CPU, ProcessorSeconds, ProcessorSecondsHard);
    // Neither this program nor a renderer writes a file; this caps standard
    // output where it is one (pipes are not files).
    SetLimit(RLIMIT_FSIZE, static_cast<rlim_t>(MaxOutputBytes));
    SetLimit(RLIMIT_NOFILE, 32);
}

struct Header
{
    std::string text;
    void Add(const char *key, const std::string &value) { text += std::string(key) + ' ' + value + '\n'; }
    void Add(const char *key, long long value) { Add(key, std::to_string(value)); }
};

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int Finish(Header &header, const char *result, const std::string &png = {})
{
    header.Add("ergebnis", result);
    header.text += '\n';
    WriteAll(STDOUT_FILENO, header.text.data(), header.text.size());
    if (std::string_view(result) == ResultOk)
        WriteAll(STDOUT_FILENO, png.data(), png.size());
    return std::string_view(result) == ResultOk ? 0 : 3;
}

void AddIdentity(Header &header, const struct stat &st)
{
    header.Add("geraet", static_cast<long long>(st.st_dev));
    header.Add("inode", static_cast<long long>(st.st_ino));
    header.Add("groesse", static_cast<long long>(st.st_size));
    header.Add("mtime", static_cast<long long>(st.st_mtim.tv_sec));
    header.Add("mtime_ns", static_cast<long long>(st.st_mtim.tv_nsec));
    header.Add("ctime", static_cast<long long>(st.st_ctim.tv_sec));
    header.Add("ctime_ns", static_cast<long long>(st.st_ctim.tv_nsec));
}

bool SameState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct ToolRun
{
    bool started = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    bool outputTooLarge = false;
    bool outOfMemory = false;    // the renderer said so on its error output
    bool outOfProcessorTime = false;
    std::string output;
};

// Runs a renderer on the open document: exec'd by its absolute path with an
// argument array (no shell), the document handed over as descriptor 3 so
// that it reads exactly the file this program opened, whatever the path
// names by now (poppler's tools take "fd://3" for it). The renderer inherits the limits and the confinement; it
// gets nothing on standard input, and its messages are read only to tell
// memory exhaustion from a crash.
ToolRun RunTool(const char *program, std::initializer_list<std::string> arguments, int documentFd, int devNull,
                size_t maxOutput)
{
    ToolRun run;
    if (::access(program, X_OK) != 0)
        return run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    // Never a file in any folder: a file in memory.
    const int messages = ::memfd_create("renderer-messages", MFD_CLOEXEC);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        SetLimit(RLIMIT_AS, AddressSpaceLimit);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0
            || ::dup2(messages >= 0 ? messages : devNull, STDERR_FILENO) < 0)
            _exit(126);
        // dup2 onto itself keeps close-on-exec; the document must stay open.
        if (documentFd == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : ::dup2(documentFd, 3) < 0)
            _exit(126);
        // The renderer reads the descriptor from where it stands, and the
        // renderer before it shared that position.
        if (::lseek(3, 0, SEEK_SET) != 0)
            _exit(126);
        char *const environment[] = {const_cast<char *>("LC_ALL=C"), nullptr};
        ::execve(program, argv.data(), environment);
        _exit(127);
    }
    run.started = true;
    ::close(out[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (run.output.size() + static_cast<size_t>(n) > maxOutput) {
            run.outputTooLarge = true;
            ::kill(pid, SIGKILL);
            break;
        }
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.outOfProcessorTime = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1 >= ProcessorSeconds;
    if (messages >= 0) {
        char said[8192];
        const ssize_t n = ::pread(messages, said, sizeof said, 0);
        const std::string_view text(said, n > 0 ? static_cast<size_t>(n) : 0);
        run.outOfMemory = text.find("Out of memory") != std::string_view::npos
                          || text.find("out of memory") != std::string_view::npos
                          || text.find("bad_alloc") != std::string_view::npos;
        ::close(messages);
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// Why a renderer gave no page: out of processor time, out of memory, or
// nothing of the two (a crash or a refusal); nullptr when it did not fail.
const char *ResultOfFailure(const ToolRun &run)
{
    if (run.signal == SIGXCPU || (run.signal == SIGKILL && run.outOfProcessorTime))
        return ResultTooSlow;
    if ((run.signal != 0 || run.exitCode != 0) && run.outOfMemory)
        return ResultTooLarge;
    if (run.signal != 0)
        return ResultCrashed;
    if (!run.exited || run.exitCode != 0)
        return ResultBroken;
    return nullptr;
}

const char *RenderPdf(int fd, int devNull, int page, int edge, Header &header, std::string &png)
{
    // Not a path: the confined renderer could not open the document by any
    // name (not even /proc/self/fd), only read the descriptor it inherits.
    const std::string document = "fd://3";
    ToolRun info = RunTool(PdfInfo, {"--", document}, fd, devNull, 1 << 20);
    if (!info.started)
        return ResultNoRenderer;
    if (const char *failure = ResultOfFailure(info))
        return failure;
    long long pages = 0;
    const size_t at = info.output.find("\nPages:");
    const size_t first = info.output.rfind("Pages:", 0);
    if (at != std::string::npos || first == 0) {
        const size_t from = (first == 0 ? 0 : at + 1) + 6;
        pages = std::strtoll(info.output.c_str() + from, nullptr, 10);
    }
    if (pages <= 0)
        return ResultBroken;
    header.Add("seiten", pages);
    if (page > pages)
        return ResultNoPage;

    const std::string pageText = std::to_string(page);
    ToolRun render = RunTool(PdfToPpm,
                             {"-png", "-f", pageText, "-l", pageText, "-scale-to", std::to_string(edge), "--",
                              document},
                             fd, devNull, static_cast<size_t>(MaxOutputBytes) - 4096);
    if (!render.started)
        return ResultNoRenderer;
    if (render.outputTooLarge)
        return ResultTooLarge;
    if (const char *failure = ResultOfFailure(render))
        return failure;
    if (render.output.size() < 8 || render.output.compare(0, 4, "\x89PNG") != 0)
        return ResultBroken;
    png = std::move(render.output);
    return ResultOk;
}

const char *RenderImage(int fd, int page, int edge, Header &header, std::string &png)
{
    QImageReader::setAllocationLimit(ImageAllocationLimitMiB);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return ResultUnreadable;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // Photos from phones and cameras are stored sideways with a note how to turn them.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return ResultUnknownType;
    const int count = std::max(1, reader.imageCount());
    header.Add("seiten", count);
    if (page > count)
        return ResultNoPage;
    if (page > 1 && !reader.jumpToImage(page - 1))
        return ResultNoPage;
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() * 4
                              > (static_cast<long long>(ImageAllocationLimitMiB) << 20))
        return ResultTooLarge;
    QImage image = reader.read();
    if (image.isNull())
        return reader.error() == QImageReader::InvalidDataError && size.isValid()
                           && static_cast<long long>(size.width()) * size.height() * 4
                                  > (static_cast<long long>(ImageAllocationLimitMiB) << 20)
                       ? ResultTooLarge
                       : ResultBroken;
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
#ifdef PELLIDOR_PREVIEW_ATTEMPTS
    // Test build only: what a decoder taken over by the document would try.
    for (const auto &[key, value] : previewtest::MakeAttempts(fd))
        image.setText(QString::fromStdString(key), QString::fromStdString(value));
#endif
    if (!image.save(&out, "PNG"))
        return ResultBroken;
    png = out.data().toStdString();
    return ResultOk;
}

bool LooksLikePdf(int fd)
{
    // Readers accept the marker anywhere in the first kilobyte.
    char head[1024];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

int Usage()
{
    std::fprintf(stderr, "Aufruf: pellidor-vorschau [--ohne-abschirmung] --seite <n> --kante <pixel> -- <dokument>\n"
                         "       pellidor-vorschau --pruefen\n");
    return 2;
}

// Once on standard error, for the administrator: which layer this machine
// lacks. The dialog passes these lines on.
void SayWhatIsMissing(const Confinement &confinement)
{
    for (const std::string &line : confinement.missing)
        std::fprintf(stderr, "pellidor-vorschau: %s; die Vorschau läuft ohne diese Schicht.\n", line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing of the dialog's: no descriptor but the standard ones, no
    // environment (display, home, passwords).
    CloseDescriptorsFrom(3);
    ::clearenv();
    ApplyLimits();
    std::signal(SIGPIPE, SIG_IGN);

    int page = 1;
    int edge = 1200;
    bool mayRunUnconfined = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pruefen" && argc == 2) {
            const Confinement confinement = Confine({PdfToPpm, PdfInfo}, [](const char *) {});
            const std::string report = DescribeConfinement(confinement);
            WriteAll(STDOUT_FILENO, report.data(), report.size());
            return confinement.Complete() ? 0 : confinement.AnyLayer() ? 1 : 4;
        }
        if (arg == "--ohne-abschirmung") {
            mayRunUnconfined = true;
            continue;
        }
        if (arg == "--" && i + 1 == argc - 1) {
            path = argv[i + 1];
            break;
        }
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--seite")
            page = std::atoi(argv[++i]);
        else if (arg == "--kante")
            edge = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (path == nullptr || page < 1 || edge < 16)
        return Usage();
    edge = std::min(edge, MaxEdgePixels);

    Header header;
    // Never waits for a writer (FIFO) or hardware (device).
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Finish(header, ResultUnreadable);
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return Finish(header, ResultUnreadable);
    if (!S_ISREG(before.st_mode))
        return Finish(header, ResultNotAFile);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    AddIdentity(header, before);
    // Opened now, while the file system may still be seen: the renderers'
    // standard input and error output.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // From here on nothing reaches beyond what Confine leaves.
    const Confinement confinement
        = Confine({PdfToPpm, PdfInfo}, [&header](const char *result) { Finish(header, result); });
    SayWhatIsMissing(confinement);
    if (!confinement.AnyLayer() && !mayRunUnconfined)
        return Finish(header, ResultUnconfined);

    std::string png;
    const char *result = nullptr;
    if (LooksLikePdf(fd)) {
        result = RenderPdf(fd, devNull, page, edge, header, png);
    } else {
        QCoreApplication app(argc, argv);
        result = RenderImage(fd, page, edge, header, png);
    }
    // What was shown must be what the identity names: a scanner still writing
    // the file, or a program replacing its content, makes the page worthless.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !SameState(before, after))
        return Finish(header, ResultChanged);
    return Finish(header, result, png);
}
