// db migrate of one block database with N entries (a checksum row for every
// third) into a fresh database of the test cluster: the time, and the peak
// memory of the migrating process (VmHWM, reset before the run) beside its
// memory before the run. The 100,000-entry run is the baseline of the
// 1,000,000-entry one: the time grows with the rows, the memory must not.
// Needs a running cluster: scripts/test-pg-cluster.sh start <state>, then
// PELLIDOR_TEST_PG_STATE=<state> records_migration_bench.
#include "common/ServerBenchSupport.h"
#include "records/Database.h"
#include "records/Migration.h"
#include "records/PgSchema.h"
#include "records/RecordStore.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a whole script of statements through one short-lived connection; execution stops at the
// first statement that fails. The error text is copied before sqlite3_free releases it, and the
// database is closed before the throw, so a failing script leaks neither.
void Sqlite(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error(text);
}

// Finds the status line that starts with the key and returns its number. For "VmHWM:     5120 kB"
// strtol skips the blanks and stops at " kB", giving 5120. The key has to include the colon, and
// -1 means that no line matched.
long StatusKiB(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    return -1;
}

void BM_Migration(benchmark::State &state)
{
    const int64_t rows = state.range(0);
    const char *base = std::getenv("TMPDIR");
    // mkdtemp writes the generated name over the X characters in place, so the string has to be a
    // modifiable one. An empty TMPDIR counts as unset.
    std::string folder = std::string(base && *base ? base : "/tmp") + "/pellidor-migbench-XXXXXX";
    if (!mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::string root = folder + "/AKTEN";
    fs::create_directories(root);
    const std::string file = root + "/12.MDB";
    if (!records::CreatePatientAkteDatabase(file, nullptr))
        throw std::runtime_error("cannot create " + file);
    // The recursive query counts i from 1 to rows. Patients run from 12000 to 12999, and the
    // second INSERT picks the IDs divisible by 3, so IDs 1 to 100,000 give 33,333 checksum rows.
    // Their SHA256 is just the ID padded with zeros to 64 characters.
    Sqlite(file, "CREATE TABLE PatientAkteChecksum (ENTRYID INTEGER PRIMARY KEY, PATIENTID INTEGER NOT NULL, "
                 "SIZE INTEGER NOT NULL, SHA256 TEXT NOT NULL, ALGORITHM TEXT NOT NULL);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + std::to_string(rows)
        + ") INSERT INTO PatientAkte (PatientID, Titel, MATCHCODE, Quelle, FILE, ErstelltAm, Status, Typ, "
          "Propertys, WERT, DIGGISET) SELECT 12000 + i % 1000, 'Befund Nr. ' || i || ' – Größe', 'LAB01', "
          "'{APPPATH}/DATA/12/' || i || '.pdf', i || '.pdf', '2026-03-07', i % 4, 300.0, '1', 12.5, -1 FROM n;"
          "INSERT INTO PatientAkteChecksum SELECT ID, PatientID, ID * 10, printf('%064d', ID), 'SHA-256' "
          "FROM PatientAkte WHERE ID % 3 = 0;");

    const std::string admin = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=postgres";
    const std::string name = "migbench_" + std::to_string(::getpid()) + "_" + std::to_string(rows);
    double seconds = 0;
    long before = 0, peak = 0;
    for (auto _ : state) {
        benchsupport::RunSql(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        benchsupport::RunSql(admin, "CREATE DATABASE " + name);
        const std::string conninfo = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=" + name;
        std::string message;
        if (!records::InitServerSchema(conninfo, &message))
            throw std::runtime_error(message);
        // A child of its own, its peak reset, so that only the migration counts.
        int pipeFd[2];
        if (::pipe(pipeFd) != 0)
            throw std::runtime_error("pipe failed");
        // The clock starts after the database and its schema exist and stops once the child is
        // reaped, so the figure includes the fork and the child's exit but not the set-up.
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Writing 5 resets VmHWM to the current resident size. The temporary stream is
            // destroyed at the end of this statement, which flushes the write before the next line
            // reads the status.
            std::ofstream("/proc/self/clear_refs") << "5";
            long figures[2] = {StatusKiB("VmRSS:"), 0};
            std::string reason;
            const bool ok = records::MigrateFilesToServer({root, folder + "/EVENTS.DB"}, conninfo,
                                                          [](const std::string &) {}, &reason);
            figures[1] = StatusKiB("VmHWM:");
            // The few bytes fit into the pipe's buffer, so the child does not wait for the reader.
            // It leaves with _exit to skip the exit handlers and stdio buffers inherited from the
            // benchmark process.
            if (::write(pipeFd[1], figures, sizeof figures) != sizeof figures)
                ::_exit(2);
            ::_exit(ok ? 0 : 1);
        }
        ::close(pipeFd[1]);
        long figures[2] = {0, 0};
        // The parent has closed its own write end, so a child that dies before writing yields end
        // of file here instead of blocking forever.
        const bool read = ::read(pipeFd[0], figures, sizeof figures) == sizeof figures;
        ::close(pipeFd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the migration failed");
        before = figures[0];
        peak = figures[1];
        state.SetIterationTime(seconds);
    }
    benchsupport::RunSql(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    fs::remove_all(folder);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["s"] = seconds;
    state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
// One iteration is one full migration into a new database. Manual time makes the benchmark report
// the interval given to SetIterationTime and leave out the DROP, CREATE and schema steps inside
// the loop.
BENCHMARK(BM_Migration)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
