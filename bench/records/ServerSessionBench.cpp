// One filing's session with the practice server over TLS (verify-full) and
// SCRAM, as a workstation has it: the connection, the duplicate lookup, the
// entry with its checksum and audit rows, named inside its transaction and
// committed. Round trips after the connection are counted beside the time.
//
//  - BM_FilingSessionOverTls/now: through the record store, as the filing
//    does it now (the schema check goes with the lookup, the audit row with
//    the entry): connection + 3 round trips.
//  - BM_FilingSessionOverTls/before: the same session as the program of
//    schema version 2 held it, statement for statement on a database of that
//    version in the same cluster: the schema check, the lookup in two
//    statements, the rows, COMMIT and the audit row each in a round trip of
//    their own (connection + 6).
//
// The benchmark starts a cluster of its own that listens on 127.0.0.1 with
// TLS only (a practice CA and a server certificate for "localhost" made with
// openssl) and a role that signs in with SCRAM from a password file, and
// stops it at the end. Loopback has almost no latency: on a practice's
// network every round trip adds its time (about 0.3–1 ms), so the count is
// the figure that carries over.
#include "common/ServerBenchSupport.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/PgStore.h"
#include "records/Store.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono;
const year_month_day Today{year{2026}, month{3}, day{7}};

void Shell(const std::string &script)
{
    if (std::system(("bash -euc '" + script + "' >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("setting up the TLS cluster failed: " + script.substr(0, 120));
}

// The cluster with TLS, two practice databases (this version's schema and
// version 2's) and the filing role's member "praxis" signing in with SCRAM.
class TlsCluster
{
public:
    TlsCluster()
    {
        char pattern[] = "/tmp/pellidor-tlsbench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_port = std::to_string(benchsupport::FreePort());
        Shell("PELLIDOR_PG_LISTEN=127.0.0.1 PELLIDOR_PG_PORT=" + m_port + " " PELLIDOR_TEST_PG_SCRIPT " start "
              + m_dir + "/cluster");
        std::ifstream(m_dir + "/cluster") >> m_socket;
        Shell("cd " + m_dir
              + "; openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Praxis-CA -keyout ca.key -out ca.crt; "
                "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr; "
                "printf \"subjectAltName=DNS:localhost\" > san.ext; "
                "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
                "-out server.crt; cp server.crt server.key "
              + m_socket + "/data/; chmod 600 " + m_socket + "/data/server.key; if [ $(id -u) = 0 ]; then chown "
              + "postgres: " + m_socket + "/data/server.crt " + m_socket + "/data/server.key; fi; "
              + "printf \"hostssl all praxis 127.0.0.1/32 scram-sha-256\\n\" >> " + m_socket + "/data/pg_hba.conf; "
              + "printf \"localhost:" + m_port + ":*:praxis:geheim\\n\" > pgpass; chmod 600 pgpass");
        Sql("postgres", "ALTER SYSTEM SET ssl = on");
        Sql("postgres", "SELECT pg_reload_conf()");
        Sql("postgres", "CREATE DATABASE jetzt");
        Sql("postgres", "CREATE DATABASE vorher");
        Sql("postgres", "CREATE ROLE praxis LOGIN PASSWORD 'geheim'");
        ::sleep(1);
        ::setenv("PGPASSFILE", (m_dir + "/pgpass").c_str(), 1);
        std::string message;
        if (!records::InitServerSchema(Owner("jetzt"), &message)
            || !records::InitOlderServerSchema(Owner("vorher"), 2, &message))
            throw std::runtime_error(message);
        Sql("postgres", "GRANT jetzt_ablage, vorher_ablage TO praxis");
        // The version before made a block's numbering on its own as well.
        Sql("vorher", "SELECT pellidor_block_open(12)");
        // The new cluster settles before anything is timed.
        for (const char *database : {"jetzt", "vorher"})
            Sql(database, "VACUUM ANALYZE");
        Sql("postgres", "CHECKPOINT");
    }
    ~TlsCluster()
    {
        std::system(("'" PELLIDOR_TEST_PG_SCRIPT "' stop '" + m_dir + "/cluster' >/dev/null 2>&1").c_str());
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // As a workstation's setting names the server.
    std::string Setting(const std::string &database) const
    {
        return "host=localhost port=" + m_port + " dbname=" + database + " user=praxis sslmode=verify-full "
            + "sslrootcert=" + m_dir + "/ca.crt";
    }
    void Sql(const std::string &database, const std::string &statement) const
    {
        PGconn *c = PQconnectdb(Owner(database).c_str());
        PGresult *r = PQexec(c, statement.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const std::string error = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok)
            throw std::runtime_error(statement + ": " + error);
    }
    std::string Owner(const std::string &database) const
    {
        return "host=" + m_socket + " port=" + m_port + " user=postgres dbname=" + database;
    }

private:
    std::string m_dir, m_port, m_socket;
};

TlsCluster &Cluster()
{
    static TlsCluster cluster;
    return cluster;
}

// The filing's values, a fresh document (no earlier entry) each time.
records::NewEntry Entry(int serial)
{
    return benchsupport::BloodTestEntry(12345, serial, "2026030712000000_Blutbild-" + std::to_string(serial) + ".pdf");
}

// Time spent after the connection was made, summed over a benchmark's
// iterations: on loopback the connection (TLS, SCRAM) dwarfs the rest.
double AfterConnectMs = 0;

using Clock = steady_clock;
void CountSince(Clock::time_point connected)
{
    AfterConnectMs += duration<double, std::milli>(Clock::now() - connected).count();
}

// Now: the record store, in the order the filing asks it.
bool SessionNow(const std::string &setting, int serial, std::string &why)
{
    auto store = records::OpenRecordStore({"", setting, "bench", "bench", true}, &why);
    if (!store)
        return false;
    const auto connected = Clock::now();
    records::FieldLimits limits;
    if (!store->ReadFieldLimits(12345, limits, &why))
        return false;
    records::NewEntry e = Entry(serial);
    const auto earlier = store->FindSameDocument(12345, *e.checksum, [](const std::string &) { return ""; }, &why);
    if (!why.empty() || earlier)
        return false;
    e.beforeCommit = [](std::string *) { return true; }; // the copy is named here
    const auto stored = store->StoreEntry(e, nullptr, Today);
    why = stored.failure.reason;
    CountSince(connected);
    return stored.id > 0;
}

// Before: the statements of the program of schema version 2, one round
// trip each as it sent them.
bool SessionBefore(const std::string &setting, int serial, std::string &why)
{
    records::pg::Connection c;
    records::pg::Failure f;
    const auto fail = [&] {
        why = f.reason;
        return false;
    };
    if (!c.connect(setting, "bench bench", f))
        return fail();
    const auto connected = Clock::now();
    records::NewEntry e = Entry(serial);
    const std::string sum = e.checksum->sha256, size = std::to_string(e.checksum->size);
    if (!c.exec("SELECT max(version) FROM pellidor_schema", {}, f))
        return fail();
    if (!c.exec("SELECT a.id, to_char(a.erstelltam, 'YYYY-MM-DD'), a.titel FROM patientakte_checksum c "
                "JOIN patientakte a ON a.block = c.block AND a.id = c.entryid "
                "WHERE c.sha256 = $1 AND c.size = $2 AND c.patientid = $3 AND c.block = $4 "
                "AND a.patientid = $3 ORDER BY a.id LIMIT 1",
                {sum, size, "12345", "12"}, f))
        return fail();
    if (!c.exec("SELECT a.id, to_char(a.erstelltam, 'YYYY-MM-DD'), a.titel, a.quelle FROM patientakte a "
                "WHERE a.block = $2 AND a.patientid = $1 AND NOT EXISTS (SELECT 1 FROM patientakte_checksum c "
                "WHERE c.block = a.block AND c.entryid = a.id) ORDER BY a.id",
                {"12345", "12"}, f))
        return fail();
    const records::AkteEntry &a = e.entry;
    bool sent = false;
    const auto rows = c.pipeline(
        {{"BEGIN", {}},
         {"SELECT pellidor_ablegen($1::integer, $2::uuid, jsonb_build_object('patientid', $3::text, 'typ', $4::text, "
          "'titel', $5::text, 'matchcode', $6::text, 'gruppe', $7::text, 'file', $8::text, 'subgruppe', $9::text, "
          "'inout', $10::text, 'quelle', $11::text, 'status', $12::text, 'symbol', $13::text, 'sort', $14::text, "
          "'note', $15::text, 'propertys', $16::text, 'erstelltvon', $17::text, 'erstelltam', $18::text, "
          "'geaendertam', $19::text), $20::bigint, $21, $22)",
          {"12", e.filingId, "12345", "3", a.ATitle, a.Matchcode, a.Gruppe, a.File, a.TitelGruppe, "0", a.Source, "2",
           "0", "99", a.Note, "1", a.AUserID, "2026-03-07", "2026-03-07", size, sum, "SHA-256"}}},
        f, sent);
    if (!rows || rows->size() < 2)
        return fail();
    if (!c.run("COMMIT", f))
        return fail();
    if (!c.exec("SELECT pellidor_protokoll($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                {records::NewFilingId(), "bench", "anna", "12345", "filed", "/scan/Blutbild.pdf",
                 (*rows)[1].text(0, 0), a.File, sum, "", e.filingId},
                f))
        return fail();
    CountSince(connected);
    return true;
}

void BM_FilingSessionOverTls(benchmark::State &state)
{
    const bool now = state.range(0) == 1;
    const std::string setting = Cluster().Setting(now ? "jetzt" : "vorher");
    // The block's numbering is made by the first entry; not timed.
    std::string why;
    static int serial = 0;
    if (!(now ? SessionNow : SessionBefore)(setting, ++serial, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const long before = records::pg::RoundTrips();
    AfterConnectMs = 0;
    for (auto _ : state) {
        if (!(now ? SessionNow : SessionBefore)(setting, ++serial, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.counters["round_trips"] = benchmark::Counter(static_cast<double>(records::pg::RoundTrips() - before),
                                                       benchmark::Counter::kAvgIterations);
    state.counters["ms_after_connect"] = benchmark::Counter(AfterConnectMs, benchmark::Counter::kAvgIterations);
    state.SetLabel(now ? "now: connection + lookup with schema check, rows, COMMIT"
                       : "before: connection + schema check, 2 lookups, rows, COMMIT, audit row");
}
BENCHMARK(BM_FilingSessionOverTls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
