// The record store on the practice server, each figure beside its baseline
// in the same run:
//  - one entry with its checksum and audit rows through the interface
//    against bare INSERTs of the same three rows in one statement, and
//    against a bare INSERT of the entry row alone, over the same libpq
//    connection;
//  - the duplicate lookup with 0 and with 1,000,000 entries on the server;
//  - 8 processes writing at once, server against the SQLite files.
// Needs a running cluster: scripts/test-pg-cluster.sh start <state>, then
// PELLIDOR_TEST_PG_STATE=<state> records_server_bench. Each run makes its own
// database on that cluster and drops it afterwards. The figures depend on the
// cluster's fsync setting (the test cluster runs without fsync); the label says which.
#include "common/ServerBenchSupport.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/PgStore.h"
#include "records/Store.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono;
const year_month_day Today{year{2026}, month{3}, day{7}};

// A fresh database with the schema, dropped at the end of the benchmark.
class BenchDatabase
{
public:
    BenchDatabase()
    {
        static std::atomic<int> n{0};
        m_name = "bench_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        m_admin = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=postgres";
        benchsupport::RunSql(m_admin, "CREATE DATABASE " + m_name);
        m_conninfo = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=" + m_name;
        std::string message;
        if (!records::InitServerSchema(m_conninfo, &message))
            throw std::runtime_error(message);
    }
    ~BenchDatabase() { benchsupport::RunSql(m_admin, "DROP DATABASE " + m_name + " WITH (FORCE)"); }
    const std::string &conninfo() const { return m_conninfo; }
    std::string fsync() const { return benchsupport::RunSql(m_conninfo, "SHOW fsync"); }

private:
    std::string m_name, m_admin, m_conninfo;
};

records::NewEntry Entry(int32_t patient, int serial)
{
    return benchsupport::BloodTestEntry(patient, serial, "2024030512000000_Blutbild.pdf");
}
std::unique_ptr<records::RecordStore> Open(const std::string &conninfo)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "bench", "bench"}, &reason);
    if (!store)
        throw std::runtime_error(reason);
    return store;
}

void BM_ServerEntryThroughInterface(benchmark::State &state)
{
    BenchDatabase db;
    auto store = Open(db.conninfo());
    int serial = 0;
    for (auto _ : state) {
        auto e = Entry(12345, ++serial);
        if (store->StoreEntry(e, nullptr, Today).id <= 0)
            state.SkipWithError("not stored");
    }
    state.SetLabel("fsync=" + db.fsync());
}
BENCHMARK(BM_ServerEntryThroughInterface)->Unit(benchmark::kMicrosecond);

// The same row with a bare INSERT in its own (implicit) transaction over the
// same connection: the floor the interface is measured against.
void BM_ServerBareInsert(benchmark::State &state)
{
    BenchDatabase db;
    auto store = Open(db.conninfo());
    records::pg::Connection &c = *records::ConnectionOf(*store);
    int id = 0;
    for (auto _ : state) {
        records::pg::Failure f;
        if (!c.exec("INSERT INTO patientakte (block, id, patientid, typ, titel, matchcode, gruppe, file, subgruppe, "
                    "inout, quelle, status, symbol, sort, note, erstelltvon, erstelltam, geaendertam, propertys) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)",
                    {"12", std::to_string(++id), "12345", "3", "Blutbild", "BEFUND", "Befunde",
                     "2024030512000000_Blutbild.pdf", "Labor", "0", "{APPPATH}/DATA/12/2024030512000000_Blutbild.pdf",
                     "2", "0", "99", "Kurzbeschreibung", "AA", "2026-03-07", "2026-03-07", "1"},
                    f))
            state.SkipWithError(f.reason.c_str());
    }
    state.SetLabel("fsync=" + db.fsync());
}
BENCHMARK(BM_ServerBareInsert)->Unit(benchmark::kMicrosecond);

// The rows an entry consists of on the server (the entry, its checksum row,
// its audit row) written with three bare INSERTs sent at once, one round trip
// and one transaction, over the same connection: the floor for what the
// filing function writes, without its lock, sequence and checks.
void BM_ServerBareRowsOfAnEntry(benchmark::State &state)
{
    BenchDatabase db;
    auto store = Open(db.conninfo());
    records::pg::Connection &c = *records::ConnectionOf(*store);
    int id = 0;
    for (auto _ : state) {
        records::pg::Failure f;
        const std::string entry = std::to_string(++id), filing = records::NewFilingId();
        char hex[65];
        std::snprintf(hex, sizeof hex, "%064x", id);
        bool sent = false;
        if (!c.pipeline(
                {{"INSERT INTO patientakte (block, id, filing_id, patientid, typ, titel, matchcode, gruppe, file, "
                  "subgruppe, inout, quelle, status, symbol, sort, note, erstelltvon, erstelltam, geaendertam, "
                  "propertys) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, "
                  "$19, $20)",
                  {"12", entry, filing, "12345", "3", "Blutbild", "BEFUND", "Befunde", "2024030512000000_Blutbild.pdf",
                   "Labor", "0", "{APPPATH}/DATA/12/2024030512000000_Blutbild.pdf", "2", "0", "99", "Kurzbeschreibung",
                   "AA", "2026-03-07", "2026-03-07", "1"}},
                 {"INSERT INTO patientakte_checksum (block, entryid, patientid, size, sha256, algorithm) VALUES ($1, "
                  "$2, $3, $4, $5, 'SHA-256')",
                  {"12", entry, "12345", std::to_string(1000 + id), hex}},
                 {"INSERT INTO audit (time, workstation, login, claimed_login, patient, outcome, document, entry, "
                  "stored, sha256, reason, filing_id) VALUES (now(), 'bench', session_user, 'AA', $1, 'filed', "
                  "'/scan/Blutbild.pdf', $2, $3, $4, '', $5)",
                  {"12345", entry, "2024030512000000_Blutbild.pdf", hex, filing}}},
                f, sent))
            state.SkipWithError(f.reason.c_str());
    }
    state.SetLabel("fsync=" + db.fsync());
}
BENCHMARK(BM_ServerBareRowsOfAnEntry)->Unit(benchmark::kMicrosecond);

// Lookup of a document the patient does not hold (the common case, and the
// one that reads furthest), on an empty server and on one with 1,000,000
// entries of 100,000 patients in the same block range, each with its checksum.
void BM_ServerDuplicateLookup(benchmark::State &state)
{
    BenchDatabase db;
    const long long entries = state.range(0);
    if (entries > 0) {
        benchsupport::RunSql(db.conninfo(),
            "INSERT INTO patientakte (block, id, patientid, titel, quelle) SELECT 12, i, 12000 + i % 100000, "
            "'Befund', '{APPPATH}/DATA/12/' || i || '.pdf' FROM generate_series(1, " + std::to_string(entries) + ") i");
        benchsupport::RunSql(db.conninfo(), "INSERT INTO patientakte_checksum SELECT 12, id, patientid::integer, 1000 + id, "
                           "lpad(to_hex(id), 64, '0'), 'SHA-256' FROM patientakte");
        benchsupport::RunSql(db.conninfo(), "ANALYZE");
    }
    auto store = Open(db.conninfo());
    records::DocumentChecksum sum;
    sum.size = 42;
    sum.sha256 = std::string(64, 'f');
    for (auto _ : state) {
        std::string error;
        auto found = store->FindSameDocument(12345, sum, [](const std::string &) { return ""; }, &error);
        benchmark::DoNotOptimize(found);
        if (!error.empty())
            state.SkipWithError(error.c_str());
    }
    state.SetLabel(std::to_string(entries) + " entries");
}
BENCHMARK(BM_ServerDuplicateLookup)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// 8 processes, each storing `per` entries at once; entries per second.
double Writers(const records::StoreSettings &settings, int per)
{
    const auto start = steady_clock::now();
    std::vector<pid_t> children;
    for (int w = 0; w < 8; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string reason;
            auto store = records::OpenRecordStore(settings, &reason);
            for (int i = 0; store && i < per; ++i) {
                auto e = Entry(12345, w * per + i);
                const auto stored = store->StoreEntry(e, nullptr, Today);
                if (stored.id <= 0) {
                    std::fprintf(stderr, "writer %d: %s\n", w, stored.failure.reason.c_str());
                    ::_exit(1);
                }
            }
            ::_exit(store ? 0 : 2);
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok)
        throw std::runtime_error("a writer failed");
    return 8.0 * per / duration<double>(steady_clock::now() - start).count();
}

void BM_EightWritersServer(benchmark::State &state)
{
    BenchDatabase db;
    for (auto _ : state)
        state.counters["entries_per_s"] = Writers({"", db.conninfo(), "bench", "bench"}, 200);
    state.SetLabel("8 x 200, fsync=" + db.fsync() + ", " + benchsupport::RunSql(db.conninfo(), "SELECT count(*) FROM patientakte")
                   + " entries");
}
BENCHMARK(BM_EightWritersServer)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EightWritersSqliteFiles(benchmark::State &state)
{
    const std::string root = std::filesystem::temp_directory_path() / ("pellidor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    for (auto _ : state)
        state.counters["entries_per_s"] = Writers({root, "", "bench", "bench"}, 200);
    std::filesystem::remove_all(root);
    state.SetLabel("8 x 200, local disk");
}
BENCHMARK(BM_EightWritersSqliteFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
