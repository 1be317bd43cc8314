// The duplicate lookup of a filing (records::FindSameDocument: open the
// patient's record database, search the checksum, then the patient's entries
// without one) in a block database with no entries and with 1 000 000
// entries, all with checksums, spread over the 1000 patients of the block
// (1000 entries each). The document looked for is new, so both searches run
// to their end. Target: at 1 000 000 entries within 2x of the empty database.
#include "records/Checksums.h"
#include "records/Database.h"
#include "records/RecordStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string RandomHex(std::mt19937_64 &random)
{
    char hex[65];
    for (int i = 0; i < 4; ++i)
        std::snprintf(hex + 16 * i, 17, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(hex, 64);
}

// A record store with one block database (block 12) of `entries` entries.
class Store
{
public:
    explicit Store(long entries)
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellidor-lookup-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        const std::string path = records::idAkte(root, 12345);
        records::CreatePatientAkteDatabase(path);
        records::Database db;
        std::string error;
        if (!db.open(path, records::Database::Mode::ExistingOnly, &error) || !records::EnsureChecksumTable(db, &error)
            || !db.exec("PRAGMA synchronous = OFF; BEGIN", &error))
            throw std::runtime_error(error);
        records::Statement entry(db, "INSERT INTO PatientAkte (ID, PatientID, Titel, Quelle, ErstelltAm) "
                                     "VALUES (?1, ?2, 'Befund', ?3, '2025-01-01')");
        records::Statement sum(db, "INSERT INTO PatientAkteChecksum (ENTRYID, PATIENTID, SIZE, SHA256, ALGORITHM) "
                                   "VALUES (?1, ?3, 100000, ?2, 'SHA-256')");
        std::mt19937_64 random(7);
        for (long id = 1; id <= entries; ++id) {
            const int32_t patient = 11500 + static_cast<int32_t>(id % 1000);
            if (!entry.bindInt64(1, id) || !entry.bindInt64(2, patient)
                || !entry.bindText(3, "{APPPATH}/DATA/12/" + std::to_string(id) + "_Befund.pdf")
                || entry.step() != records::Statement::Step::Done || !entry.reset() || !sum.bindInt64(1, id) || !sum.bindInt64(3, patient)
                || !sum.bindText(2, RandomHex(random)) || sum.step() != records::Statement::Step::Done || !sum.reset())
                throw std::runtime_error("insert failed: " + entry.error() + sum.error());
        }
        if (!db.exec("COMMIT", &error))
            throw std::runtime_error(error);
    }
    ~Store()
    {
        if (std::getenv("PELLIDOR_BENCH_KEEP"))
            return;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

void BM_DuplicateLookup(benchmark::State &state)
{
    Store store(state.range(0));
    records::DocumentChecksum sum;
    sum.size = 100000;
    std::mt19937_64 random(99);
    sum.sha256 = RandomHex(random);
    for (auto _ : state) {
        std::string error;
        auto found = records::FindSameDocument(
            store.root, 12345, sum, [](const std::string &q) { return q; }, &error);
        if (found || !error.empty())
            state.SkipWithError(("unexpected result: " + error).c_str());
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DuplicateLookup)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
