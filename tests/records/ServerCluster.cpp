/*
 * Gives tests PostgreSQL databases to work on, either one database on a shared cluster or a whole
 * cluster per test. A ServerDatabase finds the cluster's socket folder, creates its database over
 * an administrative connection and drops it at the end. Failed statements come back as text
 * starting with "ERROR", which callers have to check for; only the constructor turns them into
 * exceptions.
 */
#include "ServerCluster.h"

#include "records/PgSchema.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace recordstest {

// Each call uses a connection of its own, so SET or an open transaction does not carry over to the
// next one. An empty result can mean a command, no rows, NULL or an empty value.
std::string ServerDatabase::Run(const std::string &conninfo, const std::string &statement)
{
    PGconn *c = PQconnectdb(conninfo.c_str());
    std::string out;
    if (PQstatus(c) != CONNECTION_OK) {
        out = std::string("ERROR: ") + PQerrorMessage(c);
    } else {
        PGresult *r = PQexec(c, statement.c_str());
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            out = std::string("ERROR: ") + PQresultErrorMessage(r);
        else if (PQntuples(r) > 0 && PQnfields(r) > 0)
            out = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    // libpq requires this after a failed connection attempt too, or the connection object leaks.
    PQfinish(c);
    return out;
}

// The environment variable wins over the path compiled in. A state file that cannot be read gives
// an empty string, the same as no cluster.
std::string ClusterSocketDir()
{
    const char *state = std::getenv("PELLIDOR_TEST_PG_STATE");
#ifdef PELLIDOR_TEST_PG_STATE_FILE
    if (!state)
        state = PELLIDOR_TEST_PG_STATE_FILE;
#endif
    if (!state)
        return {};
    std::ifstream in(state);
    std::string dir;
    std::getline(in, dir);
    return dir;
}

ServerDatabase::ServerDatabase(bool withSchema)
{
    static std::atomic<int> counter{0};
    const std::string dir = ClusterSocketDir();
    if (dir.empty())
        throw std::runtime_error("no test cluster: PELLIDOR_TEST_PG_STATE is not set or names no running cluster");
    // The process id separates test programs running at once, the counter the databases within
    // one: process 4321 makes t_4321_0, then t_4321_1.
    m_name = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const std::string admin = "host=" + dir + " user=postgres dbname=postgres";
    const std::string made = Run(admin, "CREATE DATABASE " + m_name);
    if (made.rfind("ERROR", 0) == 0)
        throw std::runtime_error(made);
    m_conninfo = "host=" + dir + " user=postgres dbname=" + m_name;
    if (withSchema) {
        std::string message;
        if (!records::InitServerSchema(m_conninfo, &message))
            throw std::runtime_error(message);
    }
}

ServerDatabase::~ServerDatabase()
{
    // PostgreSQL cannot drop the database a session is connected to, hence the detour through
    // postgres. FORCE ends sessions still open on it, which would otherwise block the drop.
    Run("host=" + ClusterSocketDir() + " user=postgres dbname=postgres",
        "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
}

std::string ServerDatabase::sql(const std::string &statement) const
{
    return Run(m_conninfo, statement);
}

records::StoredEntry FileOneEntry(const std::string &conninfo, int32_t patient, const std::string &title,
                                  std::chrono::year_month_day today)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    // A failed open is reported in the same form as a refused filing, so callers check only one
    // result.
    if (!store)
        return {0, {records::FailureKind::Refused, reason}};
    records::NewEntry e;
    e.entry.APatId = patient;
    e.entry.ATitle = title;
    e.filingId = records::NewFilingId();
    return store->StoreEntry(e, nullptr, today);
}

int OwnClusterTest::Script(const std::string &action)
{
    const std::string command =
        std::string("'") + PELLIDOR_TEST_PG_SCRIPT + "' " + action + " '" + state + "' >/dev/null 2>&1";
    // system() returns a wait status, where exit code 1 typically appears as 256, so compare it
    // with 0 only.
    return std::system(command.c_str());
}

void OwnClusterTest::SetUp()
{
    // The state file is read only after a successful start. If this fails, GoogleTest skips the
    // test body but still runs TearDown.
    ASSERT_EQ(Script("start"), 0);
    std::ifstream(state) >> dir;
    conninfo = "host=" + dir + " user=postgres dbname=postgres";
}

void OwnClusterTest::TearDown()
{
    Script("stop");
}

} // namespace recordstest
