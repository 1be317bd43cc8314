// Time from starting a program to its "PDF Import" window being mapped on the
// X server: Pellidor on the example practice (silent sign-in with the
// remembered password) against a minimal Qt program mapping an empty dialog.
// Both run on a private Xvfb, one after the other, in the same run.
//
// And for several documents in one run: the time from pressing OK on one
// document to the dialog showing the next ("Dokument k+1 von n" in its
// caption), filing included, against a fresh start of the same program
// (PellidorNA, which asks nothing after filing) to its mapped window; and
// the same for the scans of the inbox (`--eingang`, "Dokument k+1 aus dem
// Scan-Eingang").
#include "app/logic/RememberedPassword.h"
#include "support/Profile.h"

#include "TestDocuments.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

constexpr const char *SIGN_IN_TITLE = "Anmeldung";

namespace {

struct XServer
{
    pid_t pid = -1;
    std::string display;

    XServer()
    {
        // A free display number: no lock file and no socket of another server.
        for (int n = 170; n < 260 && display.empty(); ++n) {
            const std::string name = ":" + std::to_string(n);
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")
                || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            pid = fork();
            if (pid == 0) {
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       static_cast<char *>(nullptr));
                _exit(127);
            }
            for (int tries = 0; tries < 100; ++tries) {
                if (Display *probe = XOpenDisplay(name.c_str())) {
                    XCloseDisplay(probe);
                    display = name;
                    break;
                }
                usleep(50000);
            }
            if (display.empty()) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
    }
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string windowName(Display *dpy, Window w)
{
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string name;
    if (XGetWindowProperty(dpy, w, netName, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success
        && data) {
        name.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    if (name.empty()) {
        char *wmName = nullptr;
        if (XFetchName(dpy, w, &wmName) && wmName) {
            name = wmName;
            XFree(wmName);
        }
    }
    return name;
}

struct Practice
{
    fs::path root;
    std::vector<std::string> env;

    explicit Practice(const std::string &display)
    {
        char pattern[] = "/tmp/pellidor-startup-XXXXXX";
        root = mkdtemp(pattern);
        fs::copy(fs::path(PELLIDOR_SOURCE_DIR) / "examples/praxis", root / "praxis", fs::copy_options::recursive);
        fs::copy_file(fs::path(PELLIDOR_SOURCE_DIR) / "examples/Befund.pdf", root / "Befund.pdf");
        std::ofstream(root / "Scan_0001.pdf", std::ios::binary) << previewtest::ScanPdf(3);
        const fs::path local = root / "local";
        fs::create_directories(local / "QTXDATA");
        std::ofstream(root / "HKCU.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\Norvex Software\\LOGIN]\r\n"
                                            "\"LAST_FOLIANT_DATA_APPPATH\"=\""
                                         << (root / "praxis").string()
                                         << "\"\r\n\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                                            "\"LastUser\"=\"anna\"\r\n";
        // The example user's documented password, remembered as a real start would leave it.
        app::RememberedPassword((local / "QTXDATA").string()).Store("anna", "Praxis-Anna-1");
        env = {"DISPLAY=" + display,
               "QT_QPA_PLATFORM=xcb",
               "HOME=" + root.string(),
               "XDG_DATA_HOME=" + local.string(),
               "XDG_CONFIG_HOME=" + (root / "config").string(),
               "XDG_RUNTIME_DIR=" + root.string(),
               "PELLIDOR_HKCU_FILE=" + (root / "HKCU.reg").string(),
               "PATH=/usr/bin:/bin"};
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Practice()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Starts the program and returns the seconds until its window is mapped, or
// nothing when it did not appear within 20 s.
std::optional<double> timeToMap(Display *dpy, const std::vector<std::string> &argv, const std::vector<std::string> &env,
                                const std::string &title)
{
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True); // drop what earlier runs left

    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> a, e;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        for (auto &s : env)
            e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }

    std::optional<double> result;
    const int fd = ConnectionNumber(dpy);
    while (!result) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited > std::chrono::seconds(20))
            break;
        while (!result && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && windowName(dpy, ev.xmap.window) == title)
                result = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (!result) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}

struct Setup
{
    XServer server;
    Display *dpy = nullptr;
    std::optional<Practice> practice;
    Setup()
    {
        if (server.display.empty())
            return;
        dpy = XOpenDisplay(server.display.c_str());
        if (dpy)
            practice.emplace(server.display);
    }
    ~Setup()
    {
        practice.reset();
        if (dpy)
            XCloseDisplay(dpy);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void runProgram(benchmark::State &state, const std::vector<std::string> &argv,
                const std::vector<std::string> &env, const std::string &title = "PDF Import")
{
    Setup &s = setup();
    if (!s.dpy) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    for (auto _ : state) {
        auto seconds = timeToMap(s.dpy, argv, env, title);
        if (!seconds) {
            state.SkipWithError("window did not appear");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

// Measures the starts of a program up to its mapped "PDF Import". The first
// start of a command line is left out of the measurement: on a fresh display
// it pays for caches the later ones share, and for Pellidor it stands for the
// user's first start after the interactive sign-in (afterwards the session
// knows the password was verified against this hash and every further start
// is a silent one).
void MeasureWarmStarts(benchmark::State &state, const std::vector<std::string> &argv)
{
    Setup &s = setup();
    static std::map<std::vector<std::string>, bool> warmed;
    auto [it, first] = warmed.try_emplace(argv, false);
    if (first)
        it->second = timeToMap(s.dpy, argv, s.practice->env, "PDF Import").has_value();
    if (!it->second) {
        state.SkipWithError("window did not appear");
        return;
    }
    runProgram(state, argv, s.practice->env);
}

// The display and the practice, or a skipped benchmark.
Setup *ReadySetup(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.dpy) {
        state.SkipWithError("Xvfb could not be started");
        return nullptr;
    }
    return &s;
}

void BM_EmptyQtDialog(benchmark::State &state)
{
    if (ReadySetup(state))
        MeasureWarmStarts(state, {PELLIDOR_EMPTY_DIALOG});
}

void BM_PellidorOnExamplePractice(benchmark::State &state)
{
    if (Setup *s = ReadySetup(state))
        MeasureWarmStarts(state, {PELLIDOR_PROGRAM, (s->practice->root / "Befund.pdf").string()});
}

// For the breakdown: the same start up to the sign-in dialog, which appears
// when nothing is remembered, before any password hash is checked.
void BM_PellidorToSignInDialog(benchmark::State &state)
{
    Setup *ready = ReadySetup(state);
    if (!ready)
        return;
    Setup &s = *ready;
    auto env = s.practice->env;
    for (auto &v : env)
        if (v.starts_with("XDG_DATA_HOME="))
            v = "XDG_DATA_HOME=" + (s.practice->root / "empty-local").string();
    runProgram(state, {PELLIDOR_PROGRAM, (s.practice->root / "Befund.pdf").string()}, env, SIGN_IN_TITLE);
}

// The preview shown or hidden, as the example user's profile says.
void setPreview(const Practice &practice, bool shown)
{
    support::WriteProfileString((practice.root / "praxis/CONFIG/USER/anna.INI").string(), "VORSCHAU", "Anzeigen",
                                shown ? "1" : "0");
}

// Start-up with the preview on and a three-page 300 dpi scan as the document:
// the dialog is mapped before the preview's page is made.
void BM_PellidorWithPreviewOn(benchmark::State &state)
{
    if (Setup *s = ReadySetup(state)) {
        setPreview(*s->practice, true);
        MeasureWarmStarts(state, {PELLIDOR_PROGRAM, (s->practice->root / "Scan_0001.pdf").string()});
    }
}

// The same start with the preview hidden by the user: what the preview costs.
void BM_PellidorWithPreviewHidden(benchmark::State &state)
{
    Setup *ready = ReadySetup(state);
    if (!ready)
        return;
    Setup &s = *ready;
    setPreview(*s.practice, false);
    runProgram(state, {PELLIDOR_PROGRAM, (s.practice->root / "Scan_0001.pdf").string()}, s.practice->env);
    setPreview(*s.practice, true);
}


// Optionally an earlier build without a preview (PELLIDOR_BENCH_BASELINE names
// its Pellidor), for start-up and peak memory side by side in this run.
const char *baselineProgram()
{
    const char *program = std::getenv("PELLIDOR_BENCH_BASELINE");
    return program && *program ? program : nullptr;
}

void BM_BaselineProgramStartup(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.dpy || !baselineProgram()) {
        state.SkipWithError(s.dpy ? "PELLIDOR_BENCH_BASELINE not set" : "Xvfb could not be started");
        return;
    }
    runProgram(state, {baselineProgram(), (s.practice->root / "Scan_0001.pdf").string()}, s.practice->env);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The three starts taken in turns, round after round, so that the load of a
// shared machine falls on all of them alike: the empty Qt dialog, Pellidor
// with the preview hidden, Pellidor with the preview on (the 300 dpi scan as
// the document). Medians in milliseconds and their ratios as counters.
void BM_StartupInTurns(benchmark::State &state)
{
    Setup *ready = ReadySetup(state);
    if (!ready)
        return;
    Setup &s = *ready;
    const std::vector<std::string> empty{PELLIDOR_EMPTY_DIALOG};
    const std::vector<std::string> pellidor{PELLIDOR_PROGRAM, (s.practice->root / "Scan_0001.pdf").string()};
    timeToMap(s.dpy, empty, s.practice->env, "PDF Import");
    timeToMap(s.dpy, pellidor, s.practice->env, "PDF Import");
    std::vector<double> emptyMs, hiddenMs, onMs, baselineMs;
    for (auto _ : state) {
        if (baselineProgram()) {
            auto b = timeToMap(s.dpy, {baselineProgram(), pellidor[1]}, s.practice->env, "PDF Import");
            if (b)
                baselineMs.push_back(*b * 1000);
        }
        auto e = timeToMap(s.dpy, empty, s.practice->env, "PDF Import");
        setPreview(*s.practice, false);
        auto h = timeToMap(s.dpy, pellidor, s.practice->env, "PDF Import");
        setPreview(*s.practice, true);
        auto o = timeToMap(s.dpy, pellidor, s.practice->env, "PDF Import");
        if (!e || !h || !o) {
            state.SkipWithError("window did not appear");
            return;
        }
        emptyMs.push_back(*e * 1000);
        hiddenMs.push_back(*h * 1000);
        onMs.push_back(*o * 1000);
        state.SetIterationTime(*o);
    }
    state.counters["empty_ms"] = median(emptyMs);
    state.counters["hidden_ms"] = median(hiddenMs);
    state.counters["on_ms"] = median(onMs);
    state.counters["on_vs_hidden"] = median(onMs) / median(hiddenMs);
    state.counters["on_vs_empty"] = median(onMs) / median(emptyMs);
    if (!baselineMs.empty()) {
        state.counters["baseline_ms"] = median(baselineMs);
        state.counters["on_vs_baseline"] = median(onMs) / median(baselineMs);
    }
}

long peakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool hasChildren(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string text;
    std::getline(children, text);
    return text.find_first_not_of(' ') != std::string::npos;
}

// Peak resident memory of the dialog's process (VmHWM) once the dialog is up
// and, with the preview on, its first page is on show and the child is gone.
std::optional<long> peakAfterStart(Display *dpy, const std::vector<std::string> &argv,
                                   const std::vector<std::string> &env, bool preview)
{
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> a, e;
        for (auto &v : argv)
            a.push_back(const_cast<char *>(v.c_str()));
        a.push_back(nullptr);
        for (auto &v : env)
            e.push_back(const_cast<char *>(v.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    const std::string wanted = preview ? "Vorschau – Scan_0001.pdf" : "PDF Import";
    const auto start = std::chrono::steady_clock::now();
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        while (!mapped && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // The preview's caption may already name the patient it is for.
            mapped = ev.type == MapNotify && windowName(dpy, ev.xmap.window).rfind(wanted, 0) == 0;
        }
        if (!mapped) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    std::optional<long> result;
    if (mapped) {
        // The child is started right after the preview appears.
        usleep(200000);
        while (hasChildren(child) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            usleep(20000);
        usleep(500000); // the page scaled and painted
        result = peakKiB(child);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}

void peakMemory(benchmark::State &state, bool preview, const char *program = PELLIDOR_PROGRAM)
{
    Setup *ready = ReadySetup(state);
    if (!ready)
        return;
    Setup &s = *ready;
    setPreview(*s.practice, preview);
    const std::vector<std::string> argv{program, (s.practice->root / "Scan_0001.pdf").string()};
    long sum = 0, count = 0;
    for (auto _ : state) {
        auto kib = peakAfterStart(s.dpy, argv, s.practice->env, preview);
        if (!kib || *kib < 0) {
            state.SkipWithError("window did not appear");
            return;
        }
        sum += *kib;
        ++count;
    }
    setPreview(*s.practice, true);
    state.counters["peak_MiB"] = count ? double(sum) / count / 1024.0 : 0.0;
}

void BM_PeakMemoryPreviewOn(benchmark::State &state)
{
    peakMemory(state, true);
}

void BM_PeakMemoryPreviewOff(benchmark::State &state)
{
    peakMemory(state, false);
}

void BM_PeakMemoryBaselineProgram(benchmark::State &state)
{
    if (!baselineProgram()) {
        state.SkipWithError("PELLIDOR_BENCH_BASELINE not set");
        return;
    }
    peakMemory(state, false, baselineProgram());
}

// Runs a helper program to its end (xdotool).
void runToEnd(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> a, e;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        for (auto &s : env)
            e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
}

// Waits until a window's name becomes `title`; the window from a MapNotify,
// or the one watched for property changes. Gives up after 20 s.
std::optional<Window> waitForTitle(Display *dpy, const std::string &title, Window watched)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectionNumber(dpy);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && windowName(dpy, ev.xmap.window) == title)
                return ev.xmap.window;
            if (ev.type == PropertyNotify && ev.xproperty.window == watched && windowName(dpy, watched) == title)
                return watched;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
    }
    return std::nullopt;
}

void BM_PellidorNAFreshStart(benchmark::State &state)
{
    if (Setup *s = ReadySetup(state))
        MeasureWarmStarts(state, {PELLIDOR_NA_PROGRAM, (s->practice->root / "Befund.pdf").string()});
}

// From OK on one document to the next shown, filing included: documents of
// the command line, or scans of the inbox (claimed one by one).
void MeasureNextDocument(benchmark::State &state, bool fromInbox)
{
    Setup *ready = ReadySetup(state);
    if (!ready)
        return;
    Setup &s = *ready;
    // One document more than there are iterations, each with content of its
    // own so that none is asked about as filed already.
    static int run = 0;
    ++run;
    const int count = static_cast<int>(state.max_iterations) + 1;
    const fs::path folder = s.practice->root / ("Stapel-" + std::to_string(run));
    fs::create_directories(folder);
    std::vector<std::string> argv{PELLIDOR_NA_PROGRAM};
    if (fromInbox) {
        const std::string profile = (s.practice->root / "praxis/CONFIG/USER/anna.INI").string();
        support::WriteProfileString(profile, "EINGANG", "Ordner", folder.string());
        support::WriteProfileString(profile, "EINGANG", "Ruhezeit", "0");
        argv.push_back("--eingang");
    }
    for (int i = 1; i <= count; ++i) {
        const fs::path doc = folder / ("Scan " + std::to_string(i) + ".pdf");
        fs::copy_file(s.practice->root / "Befund.pdf", doc);
        std::ofstream(doc, std::ios::app) << "% Stapel " << run << " Dokument " << i << "\n";
        if (fromInbox) // oldest first: in the order they are numbered
            fs::last_write_time(doc, fs::file_time_type::clock::now() - std::chrono::minutes(count - i));
        else
            argv.push_back(doc.string());
    }
    const auto caption = [&](int k) {
        return "PDF Import \u2013 Dokument " + std::to_string(k)
               + (fromInbox ? std::string(" aus dem Scan-Eingang") : " von " + std::to_string(count));
    };

    XSelectInput(s.dpy, DefaultRootWindow(s.dpy), SubstructureNotifyMask);
    XSync(s.dpy, True);
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> a, e;
        for (auto &v : argv)
            a.push_back(const_cast<char *>(v.c_str()));
        a.push_back(nullptr);
        for (auto &v : s.practice->env)
            e.push_back(const_cast<char *>(v.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    const std::optional<Window> window = waitForTitle(s.dpy, caption(1), 0);
    if (!window) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        state.SkipWithError("window did not appear");
        return;
    }
    XSelectInput(s.dpy, *window, PropertyChangeMask);
    XSync(s.dpy, False);
    // The keyboard goes to the dialog once, as a user clicks into it.
    usleep(1000000);
    runToEnd({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^PDF Import", "windowfocus", "--sync"},
             s.practice->env);
    usleep(300000);
    int k = 1;
    for (auto _ : state) {
        // Typing the title is the user's time, not the program's.
        runToEnd({"/usr/bin/xdotool", "type", "--delay", "5", "Brief " + std::to_string(k)}, s.practice->env);
        runToEnd({"/usr/bin/xdotool", "key", "--delay", "20", "Tab", "Tab"}, s.practice->env);
        const auto start = std::chrono::steady_clock::now();
        runToEnd({"/usr/bin/xdotool", "key", "space"}, s.practice->env);
        if (!waitForTitle(s.dpy, caption(k + 1), *window)) {
            std::string shown = "the next document was not shown; caption: " + windowName(s.dpy, *window);
            Window root, parent, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(s.dpy, DefaultRootWindow(s.dpy), &root, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n; ++i) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(s.dpy, children[i], &a) && a.map_state == IsViewable)
                        shown += "; shown: " + windowName(s.dpy, children[i]);
                }
                XFree(children);
            }
            std::fprintf(stderr, "%s\n", shown.c_str());
            state.SkipWithError(shown.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ++k;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void BM_PellidorNANextDocumentInBatch(benchmark::State &state)
{
    MeasureNextDocument(state, false);
}

void BM_PellidorNANextScanOfInbox(benchmark::State &state)
{
    MeasureNextDocument(state, true);
}

} // namespace

BENCHMARK(BM_PellidorNAFreshStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PellidorNANextDocumentInBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PellidorNANextScanOfInbox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_EmptyQtDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PellidorToSignInDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PellidorOnExamplePractice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PellidorWithPreviewOn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PellidorWithPreviewHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineProgramStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeakMemoryBaselineProgram)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMemoryPreviewOff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMemoryPreviewOn)->Unit(benchmark::kMillisecond)->Iterations(3);
