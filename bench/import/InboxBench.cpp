// One poll of the scanner's inbox with 100, 1,000 and 10,000 waiting
// documents, against the least any poll must do: list the folder and look at
// each entry once (readdir + fstatat). Both run side by side on the same
// folder in the same run. Reported per poll and per document, with the heap
// the inbox holds for what it has seen (bytes per document): both should
// stay flat as the folder grows.
#include "import/Inbox.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One folder per size, made once for the whole run.
const std::string &Folder(int documents)
{
    static std::map<int, std::string> folders;
    auto it = folders.find(documents);
    if (it != folders.end())
        return it->second;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellidor-inbox-bench-XXXXXX";
    std::string folder = ::mkdtemp(pattern.data());
    for (int i = 0; i < documents; ++i)
        std::ofstream(folder + "/Scan " + std::to_string(i) + ".pdf")
            << "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
    return folders.emplace(documents, folder).first->second;
}

struct Cleanup
{
    ~Cleanup()
    {
        for (int n : {100, 1000, 10000}) {
            std::error_code ec;
            fs::remove_all(Folder(n), ec);
        }
    }
} cleanup;

void BM_InboxPoll(benchmark::State &state)
{
    const int documents = static_cast<int>(state.range(0));
    import::InboxSettings settings;
    settings.folder = Folder(documents);
    settings.stillSeconds = 0;
    const size_t heapBefore = ::mallinfo2().uordblks;
    auto inbox = std::make_unique<import::Inbox>(settings, "bench");
    std::string reason;
    if (!inbox->Open(&reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    inbox->Poll(std::chrono::steady_clock::now()); // the first look reads each document's ends once
    size_t ready = 0;
    for (auto _ : state) {
        auto names = inbox->Poll(std::chrono::steady_clock::now());
        ready = names.size();
        benchmark::DoNotOptimize(names);
    }
    const size_t heapHeld = ::mallinfo2().uordblks - heapBefore;
    state.counters["ready"] = static_cast<double>(ready);
    state.counters["per_doc_us"] = benchmark::Counter(static_cast<double>(documents) * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_B_per_doc"] = static_cast<double>(heapHeld) / documents;
    inbox.reset();
}

void BM_ListAndStatBaseline(benchmark::State &state)
{
    const int documents = static_cast<int>(state.range(0));
    const std::string &folder = Folder(documents);
    for (auto _ : state) {
        size_t regular = 0;
        DIR *dir = ::opendir(folder.c_str());
        while (struct dirent *e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ++regular;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(regular);
    }
    state.counters["per_doc_us"] = benchmark::Counter(static_cast<double>(documents) * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ListAndStatBaseline)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxPoll)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
