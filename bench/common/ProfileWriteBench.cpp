// What taking turns costs a profile write: the writer as it is (lock file,
// read again under the lock, replace) against the same read-edit-replace
// without the lock, side by side on the same file.
#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/ProfileFormat.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A user profile of the usual size: the patient and 50 remembered titles.
std::string MakeProfile()
{
    char pattern[] = "/tmp/pellidor-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/ANNA.INI";
    std::ofstream out(path, std::ios::binary);
    out << "[Patient]\r\nPATID=1500\r\n[FIRSTINSERTMATCHES]\r\n";
    for (int i = 0; i < 50; ++i)
        out << "Ueberschrift" << i << "=Titel " << i << "\r\n";
    return path;
}

void BM_ProfileWriteTakingTurns(benchmark::State &state)
{
    const std::string path = MakeProfile();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(support::TryWriteProfileString(path, "Patient", "PATID", std::to_string(++i)));
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void BM_ProfileWriteWithoutLock(benchmark::State &state)
{
    const std::string path = MakeProfile();
    int i = 0;
    for (auto _ : state) {
        support::fileio::FileToReplace file;
        bool ok = support::fileio::ReadFileToReplace(path, file);
        auto updated = support::profile::SetValue(file.content, "Patient", "PATID", std::to_string(++i));
        ok = ok && updated && support::fileio::ReplaceFile(file, *updated);
        benchmark::DoNotOptimize(ok);
    }
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

BENCHMARK(BM_ProfileWriteWithoutLock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileWriteTakingTurns)->Unit(benchmark::kMicrosecond);

} // namespace
