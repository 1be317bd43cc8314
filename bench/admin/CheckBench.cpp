// `pellidor-admin check` over a store of 10 000 documents (PELLIDOR_BENCH_DOCS,
// PELLIDOR_BENCH_KIB KiB each, default 100), every one with its checksum,
// against `sha256sum` over the same files, in the same run and with the same
// warm page cache. Target: check within 1.5x of sha256sum.
#include "records/Checksums.h"
#include "records/Database.h"
#include "records/RecordStore.h"
#include "support/Sha256.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Builds a throwaway document store on disk and times two external programs reading it: the admin
// tool's check and sha256sum. The Store constructor writes the folders, the database rows and the
// files, and keeps the list of paths that sha256sum later gets as arguments. Run starts each
// program and waits for it, so the wall time around a call covers process start as well as
// hashing. The store lives as long as the benchmark function's local variable and is deleted with
// it.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long EnvNumber(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    // Unset and empty both give the fallback, but text that does not start with a number gives 0,
    // as strtol does.
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// Runs a program with its output thrown away; returns its exit status.
int Run(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    // The pointers borrow the strings in argv, which must stay unchanged until the program is
    // spawned; the closing null ends the list.
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal yields -1, so callers comparing with 0 see a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Store
{
public:
    Store()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellidor-check-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::create_directories(root + "/CONFIG");
        fs::create_directories(root + "/AKTEN");
        fs::create_directories(root + "/DATA/12");
        std::ofstream(root + "/CONFIG/STDCONF.INI") << "[PATH]\nAKTEN={APPPATH}/AKTEN\nDATA=\n";

        const std::string path = records::idAkte(root + "/AKTEN", 12345);
        records::CreatePatientAkteDatabase(path);
        records::Database db;
        std::string error;
        // A single transaction spans all inserts, which spares a commit per row.
        if (!db.open(path, records::Database::Mode::ExistingOnly, &error) || !records::EnsureChecksumTable(db, &error)
            || !db.exec("BEGIN", &error))
            throw std::runtime_error(error);
        records::Statement entry(db, "INSERT INTO PatientAkte (ID, PatientID, Titel, Quelle) VALUES (?1, 12345, 'B', ?2)");
        records::Statement sum(db, "INSERT INTO PatientAkteChecksum VALUES (?1, 12345, ?2, ?3, 'SHA-256')");
        // KiB to bytes: 100 << 10 is 102400, which fills 12800 64-bit words.
        const size_t bytes = static_cast<size_t>(EnvNumber("PELLIDOR_BENCH_KIB", 100)) << 10;
        std::vector<uint64_t> content(bytes / sizeof(uint64_t));
        // The fixed seed gives the same file contents in every run.
        std::mt19937_64 random(5);
        for (long id = 1; id <= EnvNumber("PELLIDOR_BENCH_DOCS", 10000); ++id) {
            for (auto &v : content)
                v = random();
            // The first document becomes 20260000001_Befund.pdf.
            const std::string name = "DATA/12/" + std::to_string(20260000000 + id) + "_Befund.pdf";
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the next one is begun.
            std::ofstream(root + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(bytes));
            files.push_back(root + "/" + name);
            support::Sha256 hash;
            hash.update(content.data(), bytes);
            // Both statements are reused for each document, hence the reset after every step.
            if (!entry.bindInt64(1, id) || !entry.bindText(2, "{APPPATH}/" + name)
                || entry.step() != records::Statement::Step::Done || !entry.reset() || !sum.bindInt64(1, id)
                || !sum.bindInt64(2, static_cast<int64_t>(bytes)) || !sum.bindText(3, hash.finishHex())
                || sum.step() != records::Statement::Step::Done || !sum.reset())
                throw std::runtime_error("insert failed");
        }
        if (!db.exec("COMMIT", &error))
            throw std::runtime_error(error);
    }
    ~Store()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root, ec);
    }
    std::string root;
    std::vector<std::string> files;
};

void BM_CheckVersusSha256sum(benchmark::State &state)
{
    Store store;
    const std::vector<std::string> check{PELLIDOR_ADMIN, "--data-root", store.root, "check"};
    std::vector<std::string> sums{"sha256sum"};
    sums.insert(sums.end(), store.files.begin(), store.files.end());
    // Both read from the page cache: one untimed run of each first.
    if (Run(check) != 0 || Run(sums) != 0) {
        state.SkipWithError("check or sha256sum failed on the sound store");
        return;
    }
    double checkTotal = 0, sumTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Run(sums);
        const double sumSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        Run(check);
        const double checkSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Only the check counts as the benchmark's time; sha256sum appears in the counters alone.
        state.SetIterationTime(checkSeconds);
        checkTotal += checkSeconds;
        sumTotal += sumSeconds;
    }
    state.counters["sha256sum_s"] = sumTotal / static_cast<double>(state.iterations());
    state.counters["check_s"] = checkTotal / static_cast<double>(state.iterations());
    // Ratio of the summed times: 3 s of check against 2 s of sha256sum gives 1.5.
    state.counters["ratio"] = checkTotal / sumTotal;
    state.counters["documents"] = static_cast<double>(store.files.size());
}
BENCHMARK(BM_CheckVersusSha256sum)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
