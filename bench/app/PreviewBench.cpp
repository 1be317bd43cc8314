// The preview of a three-page scan at 300 dpi: from the dialog shown to page 1
// on show in the preview (child program started, pdfinfo and pdftoppm run,
// picture back in the dialog and scaled), against pdftoppm alone rendering
// page 1 at the same size from the command line. Both in the same run, on
// the same file. And the child program on its own, shut in as it always is
// against the same program on a machine without any of its layers (run
// with --ohne-abschirmung), in turns.
#include "app/preview/PreviewWindow.h"
#include "support/Interaction.h"

#include "TestDocuments.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class NoMessages : public support::MessageBoxes
{
public:
    support::MsgAnswer Show(const std::string &, support::MsgButtons, support::MsgIcon) override
    {
        return support::MsgAnswer::No;
    }
};

struct Fixture
{
    fs::path folder;
    std::string scan;
    QApplication *app = nullptr;

    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "preview_bench";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        char pattern[] = "/tmp/pellidor-preview-bench-XXXXXX";
        folder = mkdtemp(pattern);
        scan = (folder / "Scan_0001.pdf").string();
        std::ofstream(scan, std::ios::binary) << previewtest::ScanPdf(3);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The edge the preview asks for: the picture's longest side on screen.
int previewEdge = 0;

// Seconds from the dialog shown to the preview's page 1 on show, or a negative
// number when no page came.
double previewOnce(const std::string &scan)
{
    NoMessages messages;
    QWidget dialog;
    dialog.resize(503, 595);
    auto *preview = new app::preview::PreviewWindow(
        dialog, messages, [] { return std::string(); },
        app::preview::RendererSettings{QStringLiteral(PELLIDOR_PREVIEW_CHILD), 8000});
    QEventLoop loop;
    QObject::connect(preview, &app::preview::PreviewWindow::Updated, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    dialog.show();
    preview->ShowDocument(QString::fromStdString(scan));
    loop.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (preview->pageImage().isNull())
        return -1;
    const QLabel *label = preview->findChild<QLabel *>(QStringLiteral("Seite"));
    previewEdge = std::max(label->width(), label->height());
    return seconds;
}

// Seconds pdftoppm alone takes for page 1 at that edge, or negative on failure.
double pdftoppmOnce(const std::string &scan, int edge)
{
    const std::string edgeText = std::to_string(edge);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl("/usr/bin/pdftoppm", "pdftoppm", "-png", "-f", "1", "-l", "1", "-scale-to", edgeText.c_str(), "--",
              scan.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs `measured` and `baseline` (seconds, negative on failure) in turns,
// round after round, so that the load of a shared machine falls on both
// alike; records medians and their ratio under the names.
void InTurns(benchmark::State &state, const char *measuredName, const std::function<double()> &measured,
             const char *baselineName, const std::function<double()> &baseline)
{
    measured();
    std::vector<double> first, second;
    for (auto _ : state) {
        const double m = measured();
        const double b = baseline();
        if (m < 0 || b < 0) {
            state.SkipWithError("no page");
            return;
        }
        first.push_back(m * 1000);
        second.push_back(b * 1000);
        state.SetIterationTime(m);
    }
    state.counters[measuredName] = median(first);
    state.counters[baselineName] = median(second);
    state.counters["ratio"] = median(first) / median(second);
}

void BM_PreviewAgainstPdftoppmInTurns(benchmark::State &state)
{
    Fixture &f = fixture();
    InTurns(state, "preview_ms", [&] { return previewOnce(f.scan); }, "pdftoppm_ms",
            [&] { return pdftoppmOnce(f.scan, previewEdge); });
    state.counters["edge_px"] = previewEdge;
}

void BM_DialogShownToPreviewPage(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        const double seconds = previewOnce(f.scan);
        if (seconds < 0) {
            state.SkipWithError("no page shown");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["edge_px"] = previewEdge;
}

void BM_PdftoppmAlonePageOne(benchmark::State &state)
{
    Fixture &f = fixture();
    const int edge = previewEdge > 0 ? previewEdge : 559;
    for (auto _ : state) {
        const double seconds = pdftoppmOnce(f.scan, edge);
        if (seconds < 0) {
            state.SkipWithError("pdftoppm failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["edge_px"] = edge;
}

// Seconds the child program takes for page 1, started directly or (with
// `layers`) through the launcher that takes those layers away; negative
// when no page came.
double childOnce(const std::string &scan, int edge, const char *layers)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const std::string edgeText = std::to_string(edge);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::freopen("/dev/null", "w", stderr);
        if (layers)
            execl(PELLIDOR_WITHOUT_LAYERS, "preview_without_layers", layers, PELLIDOR_PREVIEW_CHILD,
                  "--ohne-abschirmung", "--seite", "1", "--kante", edgeText.c_str(), "--", scan.c_str(),
                  static_cast<char *>(nullptr));
        else
            execl(PELLIDOR_PREVIEW_CHILD, "pellidor-vorschau", "--seite", "1", "--kante", edgeText.c_str(), "--",
                  scan.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return answer.find("ergebnis ok\n") != std::string::npos ? seconds : -1;
}

// Page 1 by the child shut in against the child without any layer, in
// turns; medians and their ratio as counters.
void BM_ChildConfinedAgainstUnconfinedInTurns(benchmark::State &state)
{
    Fixture &f = fixture();
    const int edge = previewEdge > 0 ? previewEdge : 559;
    InTurns(state, "confined_ms", [&] { return childOnce(f.scan, edge, nullptr); }, "unconfined_ms",
            [&] { return childOnce(f.scan, edge, "namensraeume,landlock,seccomp"); });
    state.counters["edge_px"] = edge;
}

} // namespace

BENCHMARK(BM_ChildConfinedAgainstUnconfinedInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The preview first: the renderer alone then renders at the size it asked for.
BENCHMARK(BM_DialogShownToPreviewPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PreviewAgainstPdftoppmInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PdftoppmAlonePageOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
