// One record entry against a bare SQLite INSERT of the same row, at three
// table sizes, and the creation of a new record database against a bare
// creation of the same schema. Both sides use the same connection settings
// (rollback journal, synchronous=FULL, busy timeout) and do the same per-call
// work: open, write one row in its own transaction, close.
#include "records/Database.h"
#include "records/RecordStore.h"
#include "records/Schema.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const year_month_day Today{year{2024}, month{3}, day{5}};

// Answers with constants, so no lookup cost enters the measurement. BindRow binds the same texts:
// for patient 250 both sides use "P-4711" and "F-250".
class BenchPatient : public records::PatientNumbers
{
public:
    std::string PatientNumber() override { return "P-4711"; }
    std::string CaseNumber(int32_t patientId) override { return "F-" + std::to_string(patientId); }
};

records::AkteEntry Entry()
{
    records::AkteEntry e;
    e.APatId = 250; // block 0
    e.Matchcode = "BEFUND";
    e.Gruppe = "Befunde";
    e.TitelGruppe = "Labor";
    e.DokTyp = 3;
    e.File = "2024030512000000_Blutbild.pdf";
    e.ATitle = "Blutbild";
    e.Source = "/srv/DATA/0/2024030512000000_Blutbild.pdf";
    e.AUserID = "AA";
    e.State = 2;
    e.Symbol = 7;
    e.GroupIndex = 4;
    e.Note = "Kurzbeschreibung";
    e.InOut = 1;
    e.Satzid = 12;
    e.HASHValue = "ab12cd34";
    return e;
}

// Accepts SQLITE_DONE and SQLITE_ROW as well as SQLITE_OK, because it also judges the results of
// sqlite3_step. Without a connection the message comes from the code alone.
void Check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// Passes the statement itself as the label, so an exception names the SQL that failed.
void Exec(sqlite3 *db, const char *sql)
{
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// The same 24 fields AddAkte writes for Entry().
constexpr const char *InsertSql =
    "INSERT INTO PatientAkte (PatientID, Typ, Titel, MATCHCODE, Gruppe, FILE, SUBGruppe, INOUT, Quelle, Status, "
    "Symbol, Sort, Note, HASHVALUE, PatNrExt, PatNr, PatientFallNr, SatzID, ErstelltVon, ErstelltAm, "
    "GeaendertAm) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20, ?21)";

// The positions follow the column list of InsertSql, and both have to change together: ?7
// (SUBGruppe) takes TitelGruppe and ?12 (Sort) takes GroupIndex. Patient, file and source are
// separate parameters so that Fill can vary them from row to row while the rest stays the same.
void BindRow(sqlite3_stmt *s, const records::AkteEntry &e, double patientId, const std::string &file,
             const std::string &source)
{
    const auto text = [s](int i, const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because several
        // values are temporaries, such as the "F-" number, which are gone before the statement is
        // stepped.
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    sqlite3_bind_double(s, 1, patientId);
    sqlite3_bind_double(s, 2, e.DokTyp);
    text(3, e.ATitle);
    text(4, e.Matchcode);
    text(5, e.Gruppe);
    text(6, file);
    text(7, e.TitelGruppe);
    sqlite3_bind_int64(s, 8, e.InOut);
    text(9, source);
    sqlite3_bind_int64(s, 10, e.State);
    sqlite3_bind_int64(s, 11, e.Symbol);
    sqlite3_bind_int64(s, 12, e.GroupIndex);
    text(13, e.Note);
    text(14, e.HASHValue);
    text(15, "P-4711");
    text(16, "P-4711");
    text(17, "F-" + std::to_string(static_cast<int>(patientId)));
    sqlite3_bind_double(s, 18, e.Satzid);
    text(19, e.AUserID);
    text(20, "2024-03-05");
    text(21, "2024-03-05");
}

// The busy timeout and the synchronous setting belong to the connection and are not stored in the
// file, so they are set again on every open. The caller owns the handle and has to close it.
sqlite3 *OpenLikeTheRecordStore(const std::string &path, int flags)
{
    sqlite3 *db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), db, "open");
    sqlite3_busy_timeout(db, records::DefaultBusyTimeoutMs);
    Exec(db, "PRAGMA synchronous = FULL");
    Exec(db, "PRAGMA journal_mode = DELETE");
    return db;
}

// Temporary folder with one record database per table size, built once.
class Fixtures
{
public:
    // Created on first use and destroyed at normal program exit, which is when the temporary
    // folder is removed.
    static Fixtures &instance()
    {
        static Fixtures fixtures;
        return fixtures;
    }

    // Returns the folder, not the database file, and builds it only when a size is first asked
    // for. The benchmarks call it ahead of their timing loop, so the fill is not measured.
    // Benchmarks with the same size share one database, and the rows that one of them adds stay
    // there for the next.
    std::string root(int64_t rows)
    {
        auto it = m_roots.find(rows);
        if (it != m_roots.end())
            return it->second;
        const fs::path root = m_dir / ("rows" + std::to_string(rows));
        fs::create_directory(root);
        const std::string path = (root / "0.MDB").string();
        records::CreatePatientAkteDatabase(path);
        Fill(path, rows);
        return m_roots[rows] = root.string();
    }

    // An existing folder is no error here, which matters because the library may call a benchmark
    // function several times while it settles the iteration count.
    fs::path scratch(const std::string &name)
    {
        const fs::path p = m_dir / name;
        fs::create_directories(p);
        return p;
    }

    ~Fixtures()
    {
        // The overload with an error code does not report a failed removal by throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

private:
    Fixtures()
    {
        // The location matters for the figures: the measured writes wait for the disk that holds
        // this folder.
        const char *base = std::getenv("PELLIDOR_BENCH_DIR");
        std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "pellidor-bench-XXXXXX")
                                  .string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
    }

    // One transaction, no journal, no syncs: only the fixture's build is fast,
    // the measured writes use the record store's settings.
    static void Fill(const std::string &path, int64_t rows)
    {
        if (rows == 0)
            return;
        sqlite3 *db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open fixture");
        // A negative cache_size is a number of KiB, so this allows 262144 KiB, or 256 MiB, of page
        // cache during the fill.
        Exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144");
        Exec(db, "BEGIN");
        sqlite3_stmt *s = nullptr;
        Check(sqlite3_prepare_v2(db, InsertSql, -1, &s, nullptr), db, "prepare");
        // The fixed seed repeats the same sequence of patients on each run. They are drawn from 0
        // to 500, so in the table of 1,000,000 rows each has about 2,000, including patient 250,
        // to whom the measured entries belong.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> patient(0, 500);
        const records::AkteEntry e = Entry();
        for (int64_t i = 0; i < rows; ++i) {
            // File names carry a growing time stamp, as the filing makes them.
            const std::string file = std::to_string(20200101000000000LL + i * 7) + "_Dokument.pdf";
            // The number grows by 7 per row: the first file is 20200101000000000_Dokument.pdf, the
            // second 20200101000000007_Dokument.pdf.
            BindRow(s, e, patient(random), file, "/srv/DATA/0/" + file);
            Check(sqlite3_step(s), db, "insert");
            // A stepped statement has to be reset before new values can be bound. The old bindings
            // survive the reset, but BindRow overwrites all of them.
            sqlite3_reset(s);
        }
        // sqlite3_close refuses to close a connection that still has an unfinalized statement, so
        // this has to come first.
        sqlite3_finalize(s);
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }

    fs::path m_dir;
    std::map<int64_t, std::string> m_roots;
};

// Measures the complete call, including building the entry. An ID of 0 counts as failure; the loop
// is then left at once with the reason as the benchmark's error.
void BM_AddAkte(benchmark::State &state)
{
    const std::string root = Fixtures::instance().root(state.range(0));
    BenchPatient patient;
    for (auto _ : state) {
        records::AkteEntry e = Entry();
        std::string reason;
        if (records::AddAkte(root, e, &patient, Today, &reason) == 0) {
            state.SkipWithError(reason.c_str());
            break;
        }
    }
}

// Does by hand, on the database that BM_AddAkte uses for the same size, what one entry needs:
// open, lock, prepare, bind, insert, commit, close. Preparing inside the loop is deliberate, since
// a statement cannot outlive its connection.
void BM_BareInsert(benchmark::State &state)
{
    const std::string path = Fixtures::instance().root(state.range(0)) + "/0.MDB";
    const records::AkteEntry e = Entry();
    for (auto _ : state) {
        sqlite3 *db = OpenLikeTheRecordStore(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        // IMMEDIATE takes the write lock at the start of the transaction instead of at the INSERT.
        Exec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt *s = nullptr;
        Check(sqlite3_prepare_v2(db, InsertSql, -1, &s, nullptr), db, "prepare");
        BindRow(s, e, e.APatId, e.File, e.Source);
        Check(sqlite3_step(s), db, "insert");
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        sqlite3_finalize(s);
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }
}

// Each iteration creates a file under a new number. The existence test and the removal run with
// the clock paused, so only the creation counts; the removal also lets the numbering start at 0
// again in the next call.
void BM_CreatePatientAkteDatabase(benchmark::State &state)
{
    const fs::path folder = Fixtures::instance().scratch("create");
    int n = 0;
    for (auto _ : state) {
        const std::string path = (folder / (std::to_string(n++) + ".MDB")).string();
        records::CreatePatientAkteDatabase(path);
        state.PauseTiming();
        if (!fs::exists(path))
            state.SkipWithError("no database created");
        fs::remove(path);
        state.ResumeTiming();
    }
}

// The same schema written straight into the final file in one transaction.
std::string SchemaScript()
{
    std::string sql = "BEGIN; CREATE TABLE PatientAkte (";
    bool first = true;
    // Columns and indexes come from the tables in the records namespace, so a change made there
    // reaches this baseline too.
    for (const auto &f : records::PatientAkteFields) {
        if (!first)
            sql += ", ";
        first = false;
        sql += *records::ColumnDefinition(std::string("\"") + f.name + "\"", f.type, f.size, f.attributes);
    }
    sql += ");";
    // Each index bears the name of the column it covers, which is why the same name appears twice
    // in the statement.
    for (const auto &i : records::PatientAkteIndexes)
        sql += std::string(i.unique ? " CREATE UNIQUE INDEX \"" : " CREATE INDEX \"") + i.name
            + "\" ON PatientAkte (\"" + i.name + "\");";
    return sql + " COMMIT;";
}

void BM_BareCreate(benchmark::State &state)
{
    const fs::path folder = Fixtures::instance().scratch("bare-create");
    const std::string script = SchemaScript();
    int n = 0;
    for (auto _ : state) {
        const std::string path = (folder / (std::to_string(n++) + ".MDB")).string();
        sqlite3 *db = OpenLikeTheRecordStore(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        Exec(db, script.c_str());
        sqlite3_close(db);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
}

// Pairs side by side, so each is measured next to its baseline in one run.
// Real time: with synchronous=FULL most of the cost is waiting for the disk.
BENCHMARK(BM_AddAkte)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The first benchmark to run for a size pays for building its table, outside the measured time;
// its partner finds the table ready.
BENCHMARK(BM_AddAkte)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddAkte)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreatePatientAkteDatabase)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCreate)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
