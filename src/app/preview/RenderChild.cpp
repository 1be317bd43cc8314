// pellidor-vorschau: renders one page of a document for the dialog's preview.
//
// Documents come from scanners, mail and patients' media, so they are treated
// as hostile: this program runs apart from the dialog, sets hard limits on
// itself before it reads a byte, and leaves PDFs to poppler's pdftoppm (a
// maintained Debian package that receives security fixes), which inherits the
// limits. Images are decoded here with an allocation limit.
//
//   pellidor-vorschau --seite <n> --kante <pixels> -- <document>
//
// Output format: see PreviewProtocol.h.
#include "app/preview/PreviewProtocol.h"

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
constexpr rlim_t ProcessorSeconds = 6;
// Images are decoded here; larger ones are refused before any allocation.
constexpr int ImageAllocationLimitMiB = 256;

void SetLimit(int resource, rlim_t value)
{
    struct rlimit limit {value, value};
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
    SetLimit(RLIMIT_CPU, ProcessorSeconds);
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
}

bool SameState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

struct ToolRun
{
    bool started = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    bool outputTooLarge = false;
    std::string output;
};

// Runs a renderer on the open document: exec'd by its absolute path with an
// argument array (no shell), the document handed over as descriptor 3 so
// that it reads exactly the file this program opened, whatever the path
// names by now. The renderer inherits the limits; it gets nothing on
// standard input and its messages are dropped.
ToolRun RunTool(const char *program, std::initializer_list<std::string> arguments, int documentFd,
                size_t maxOutput)
{
    ToolRun run;
    if (::access(program, X_OK) != 0)
        return run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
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
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0
            || ::dup2(devNull, STDERR_FILENO) < 0)
            _exit(126);
        // dup2 onto itself keeps close-on-exec; the document must stay open.
        if (documentFd == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : ::dup2(documentFd, 3) < 0)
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

const char *ResultOfSignal(int signal)
{
    return signal == SIGXCPU ? ResultTooSlow : ResultCrashed;
}

const char *RenderPdf(int fd, int page, int edge, Header &header, std::string &png)
{
    const std::string document = "/dev/fd/3";
    ToolRun info = RunTool(PdfInfo, {"--", document}, fd, 1 << 20);
    if (!info.started)
        return ResultNoRenderer;
    if (info.signal != 0)
        return ResultOfSignal(info.signal);
    if (!info.exited || info.exitCode != 0)
        return ResultBroken;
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
                             fd, static_cast<size_t>(MaxOutputBytes) - 4096);
    if (!render.started)
        return ResultNoRenderer;
    if (render.outputTooLarge)
        return ResultTooLarge;
    if (render.signal != 0)
        return ResultOfSignal(render.signal);
    if (!render.exited || render.exitCode != 0 || render.output.size() < 8
        || render.output.compare(0, 4, "\x89PNG") != 0)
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
    std::fprintf(stderr, "Aufruf: pellidor-vorschau --seite <n> --kante <pixel> -- <dokument>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    ApplyLimits();
    std::signal(SIGPIPE, SIG_IGN);

    int page = 1;
    int edge = 1200;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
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

    std::string png;
    const char *result = nullptr;
    if (LooksLikePdf(fd)) {
        result = RenderPdf(fd, page, edge, header, png);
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
