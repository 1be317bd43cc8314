#pragma once

// The test cluster for the benchmarks of the practice server
// (scripts/test-pg-cluster.sh start <state>; PELLIDOR_TEST_PG_STATE names the
// state file), and statements run on it as its superuser.
#include "records/Store.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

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

// A port on 127.0.0.1 that nothing listens on just now.
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A blood test of the patient as a filing hands it to the store; `serial`
// makes its checksum (and so its content) its own.
inline records::NewEntry BloodTestEntry(int32_t patient, int serial, const std::string &file)
{
    records::NewEntry n;
    n.entry.APatId = patient;
    n.entry.Matchcode = "BEFUND";
    n.entry.Gruppe = "Befunde";
    n.entry.TitelGruppe = "Labor";
    n.entry.DokTyp = 3;
    n.entry.File = file;
    n.entry.ATitle = "Blutbild";
    n.entry.Source = "{APPPATH}/DATA/12/" + file;
    n.entry.AUserID = "AA";
    n.entry.State = 2;
    n.entry.Note = "Kurzbeschreibung";
    records::DocumentChecksum sum;
    sum.size = 1000 + static_cast<uint64_t>(serial);
    char hex[65];
    std::snprintf(hex, sizeof hex, "%064x", serial);
    sum.sha256 = hex;
    n.checksum = sum;
    n.filingId = records::NewFilingId();
    n.audit.workstation = "bench";
    n.audit.login = "AA";
    n.audit.document = "/scan/Blutbild.pdf";
    return n;
}

} // namespace benchsupport
