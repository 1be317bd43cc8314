// Filing a large document (copy with its SHA-256 in the same pass, flush,
// entry and checksum row) against `cp` followed by `sync FILE` of that copy
// only, so both flush the same data, in the same run; and the peak memory of
// a process that files it. The document size is PELLIDOR_BENCH_MIB (default
// 1024); it lies in a temporary folder below $TMPDIR (or /tmp), beside the
// data root, so both copies write to the same file system. Targets: filing
// within 1.10x of cp + sync FILE, peak memory under 64 MiB.

#include "common/FilingRig.h"

#include "support/Profile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint64_t DocumentBytes()
{
    const char *mib = std::getenv("PELLIDOR_BENCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

void Run(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

// A data root and a document of DocumentBytes() in one temporary folder,
// removed with everything in it at the end.
class Practice
{
public:
    Practice()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellidor-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        dataRoot = root + "/Daten";
        fs::create_directories(dataRoot + "/CONFIG");
        fs::create_directories(dataRoot + "/AKTEN");
        std::ofstream(dataRoot + "/CONFIG/STDCONF.INI") << "[PATH]\nAKTEN=" << dataRoot << "/AKTEN\nDATA=\n";
        source = root + "/Befund.pdf";
        {
            std::ofstream out(source, std::ios::binary);
            std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
            std::mt19937_64 random(42);
            for (uint64_t done = 0; done < DocumentBytes(); done += 1 << 20) {
                for (auto &v : block)
                    v = random();
                out.write(reinterpret_cast<const char *>(block.data()), 1 << 20);
            }
        }
        // The source itself must not be part of any measured flush.
        Run({"sync"});
        support::SetDataRoot(dataRoot);
    }
    ~Practice()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Files the document once through the real filing; returns the stored copy.
    std::string File()
    {
        benchsupport::FilingRig rig(dataRoot, "Großer Befund");
        // From the second run on the document is already in the record:
        // the duplicate question is answered Ja, as a user filing it again would.
        rig.messages.answers = {support::MsgAnswer::Yes};
        rig.File(source);
        // Only the duplicate question may be asked (its default is Nein).
        for (const auto &shown : rig.messages.shown)
            if (shown.buttons != support::MsgButtons::YesNoDefaultNo)
                throw std::runtime_error("filing failed: " + shown.text);
        for (auto &e : fs::directory_iterator(dataRoot + "/DATA/12"))
            return e.path().string();
        throw std::runtime_error("no stored copy");
    }

    std::string root, dataRoot, source;
};

Practice &TheDocument()
{
    static Practice practice;
    return practice;
}

void Discard(const std::string &path)
{
    fs::remove(path);
    Run({"sync"});
}

// Both copies in every iteration, so that both see the same disk and page
// cache; the time reported is the filing's, the counters give both and their ratio.
void BM_FilingVersusCpSync(benchmark::State &state)
{
    Practice &p = TheDocument();
    const std::string cpTarget = p.root + "/cp-copy.pdf";
    double filingTotal = 0, cpTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Run({"cp", p.source, cpTarget});
        Run({"sync", cpTarget});
        double cpSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        Discard(cpTarget);

        t0 = Clock::now();
        std::string stored = p.File();
        double filingSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        Discard(stored);

        state.SetIterationTime(filingSeconds);
        filingTotal += filingSeconds;
        cpTotal += cpSeconds;
    }
    state.counters["cp_syncfile_s"] = cpTotal / static_cast<double>(state.iterations());
    state.counters["filing_s"] = filingTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = filingTotal / cpTotal;
    state.counters["MiB"] = static_cast<double>(DocumentBytes() >> 20);
    state.SetBytesProcessed(static_cast<int64_t>(DocumentBytes()) * state.iterations());
}
BENCHMARK(BM_FilingVersusCpSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A child process files the document; its peak resident set (ru_maxrss)
// bounds what filing needs, inherited pages of this process included.
void BM_FilingPeakMemory(benchmark::State &state)
{
    Practice &p = TheDocument();
    long peakKiB = 0, baselineKiB = 0;
    for (auto _ : state) {
        for (bool file : {false, true}) {
            pid_t pid = fork();
            if (pid == 0) {
                int rc = 0;
                if (file) {
                    try {
                        Discard(p.File());
                    } catch (...) {
                        rc = 1;
                    }
                }
                _exit(rc);
            }
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                state.SkipWithError("the filing child failed");
            (file ? peakKiB : baselineKiB) = usage.ru_maxrss;
        }
    }
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["baseline_MiB"] = static_cast<double>(baselineKiB) / 1024.0;
    state.counters["MiB"] = static_cast<double>(DocumentBytes() >> 20);
}
BENCHMARK(BM_FilingPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
