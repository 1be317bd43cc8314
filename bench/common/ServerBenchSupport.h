#pragma once

// The test cluster for the benchmarks of the practice server
// (scripts/test-pg-cluster.sh start <state>; PELLIDOR_TEST_PG_STATE names the
// state file), and statements run on it as its superuser.
#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace benchsupport {

// The cluster's socket folder.
inline std::string ClusterSocket()
{
    const char *state = std::getenv("PELLIDOR_TEST_PG_STATE");
    if (!state)
        throw std::runtime_error("PELLIDOR_TEST_PG_STATE is not set (scripts/test-pg-cluster.sh start <state>)");
    std::ifstream in(state);
    std::string dir;
    std::getline(in, dir);
    return dir;
}

// Runs one statement; the first column of the first row, "" when there is
// none. A failing statement throws with the server's words.
inline std::string RunSql(const std::string &conninfo, const std::string &sql)
{
    PGconn *c = PQconnectdb(conninfo.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string out = ok && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    const std::string error = ok ? "" : (c && PQstatus(c) != CONNECTION_OK ? PQerrorMessage(c) : PQresultErrorMessage(r));
    PQclear(r);
    PQfinish(c);
    if (!ok)
        throw std::runtime_error(error);
    return out;
}

} // namespace benchsupport
