#include "records/PgConnection.h"

#include "records/LibPq.h"
#include "support/SystemError.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace records::pg {

namespace {

std::string Trimmed(const char *text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The words for a connection that broke, libpq's own in brackets.
std::string Broken(const PGconn *conn)
{
    return "die Verbindung zum Praxis-Server ist abgebrochen (" + Trimmed(Pq().PQerrorMessage(conn)) + ")";
}

// The bound values as libpq takes them; NULL for an absent one.
std::vector<const char *> ParamValues(const std::vector<Param> &params)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const Param &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    return values;
}

// The whole class 08 and the errors of a server going down mean the session is gone.
bool LosesSession(const std::string &state)
{
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

const char *CauseOf(const std::string &state)
{
    if (state == "40001" || state == "40P01")
        return "eine gleichzeitige Ablage eines anderen Arbeitsplatzes kam dazwischen, auch nach mehreren Versuchen";
    if (state == "57014")
        return "der Praxis-Server hat die Anweisung nicht in der erlaubten Zeit ausgeführt";
    if (state == "55P03")
        return "die Daten sind auf dem Praxis-Server von einer anderen Ablage gesperrt";
    if (state == "22001")
        return "ein Wert passt nicht in sein Feld auf dem Praxis-Server";
    if (state == "22003")
        return "eine Zahl liegt außerhalb des Bereichs ihres Feldes auf dem Praxis-Server";
    if (state.rfind("23", 0) == 0 || state == "P0001")
        return "eine Regel der Datenbank auf dem Praxis-Server (Bedingung, Schlüssel oder Trigger) lässt die Zeile nicht zu";
    if (state == "42501")
        return "der Rolle auf dem Praxis-Server fehlt das Recht dazu";
    if (state == "42P01" || state == "42703" || state == "42883")
        return "auf dem Praxis-Server fehlt eine Tabelle oder ein Feld der Ablage (pellidor-admin db init / db upgrade)";
    if (state.rfind("28", 0) == 0)
        return "der Praxis-Server hat die Anmeldung abgelehnt";
    if (state.rfind("53", 0) == 0)
        return "dem Praxis-Server fehlen Mittel (Speicher, Plattenplatz oder freie Verbindungen)";
    if (state == "57P01" || state == "57P02" || state == "57P03")
        return "der Praxis-Server wird gerade beendet oder gestartet";
    if (state.rfind("08", 0) == 0)
        return "die Verbindung zum Praxis-Server ist abgebrochen";
    if (state == "25006")
        return "der Praxis-Server nimmt gerade nur Lesezugriffe an";
    return "Fehler des Praxis-Servers";
}

} // namespace

Failure Classify(const std::string &sqlState, const std::string &serverText, const std::string &table)
{
    Failure f;
    f.sqlState = sqlState;
    f.table = table;
    f.connectionLost = LosesSession(sqlState);
    // Only serialization failures and deadlocks are repeated: every other
    // error would only come again, or hides a fault that must be seen.
    f.kind = (sqlState == "40001" || sqlState == "40P01") ? FailureKind::Retry : FailureKind::Refused;
    f.reason = std::string(CauseOf(sqlState)) + " (";
    if (!table.empty())
        f.reason += "Tabelle " + table + ", ";
    f.reason += "SQLSTATE " + sqlState + ": " + serverText + ")";
    return f;
}

Result::Result(pg_result *result)
    : m_result(result)
{
}

Result::~Result()
{
    if (m_result)
        Pq().PQclear(m_result);
}

Result::Result(Result &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}

Result &Result::operator=(Result &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            Pq().PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const
{
    return m_result ? Pq().PQntuples(m_result) : 0;
}

std::optional<std::string> Result::value(int row, int column) const
{
    const LibPq &pq = Pq();
    if (!m_result || row >= pq.PQntuples(m_result) || column >= pq.PQnfields(m_result)
        || pq.PQgetisnull(m_result, row, column))
        return std::nullopt;
    return std::string(pq.PQgetvalue(m_result, row, column),
                       static_cast<size_t>(pq.PQgetlength(m_result, row, column)));
}

long long Result::number(int row, int column) const
{
    const auto v = value(row, column);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

long long Result::affected() const
{
    return m_result ? std::strtoll(Pq().PQcmdTuples(m_result), nullptr, 10) : 0;
}

Connection::~Connection()
{
    close();
}

int Connection::backendPid() const
{
    return m_conn ? Pq().PQbackendPID(m_conn) : 0;
}

void Connection::close()
{
    if (m_conn)
        Pq().PQfinish(m_conn);
    m_conn = nullptr;
}

bool Connection::connect(const std::string &conninfo, const std::string &applicationName, Failure &failure,
                         int timeoutSeconds)
{
    close();
    failure = {};
    std::string why;
    if (!LoadLibPq(&why)) {
        failure.kind = FailureKind::Refused;
        failure.reason = why;
        return false;
    }
    char *parseError = nullptr;
    PQconninfoOption *parsed = Pq().PQconninfoParse(conninfo.c_str(), &parseError);
    if (!parsed) {
        failure.kind = FailureKind::Refused;
        failure.reason = "die Einstellung Server im Abschnitt [DATENBANK] von STDCONF.INI ist keine gültige "
                         "Verbindungsangabe ("
            + Trimmed(parseError) + ")";
        Pq().PQfreemem(parseError);
        return false;
    }
    Pq().PQconninfoFree(parsed);

    // The practice's own values come last and win; the ones before them only
    // make sure that a dead or silent server is noticed within seconds.
    const std::string timeout = std::to_string(std::max(timeoutSeconds, 2));
    const char *keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
    const char *values[] = {timeout.c_str(), "1", "5", "2", "2", "9000", applicationName.c_str(), conninfo.c_str(),
                            nullptr};
    m_conn = Pq().PQconnectdbParams(keys, values, 1);
    if (!m_conn || Pq().PQstatus(m_conn) != CONNECTION_OK) {
        failure.kind = FailureKind::Refused;
        failure.connectionLost = true;
        const std::string libpq = m_conn ? Trimmed(Pq().PQerrorMessage(m_conn)) : "kein Speicher";
        if (m_conn && Pq().PQconnectionNeedsPassword(m_conn))
            failure.reason = "der Praxis-Server verlangt ein Kennwort, und für diesen Benutzer ist keines hinterlegt "
                             "(~/.pgpass) (" + libpq + ")";
        else if (m_conn && Pq().PQconnectionUsedPassword(m_conn))
            failure.reason = "der Praxis-Server hat die Anmeldung abgelehnt; das Kennwort oder der Benutzer stimmt "
                             "nicht (" + libpq + ")";
        else
            failure.reason = "der Praxis-Server ist nicht erreichbar oder hat die Verbindung abgelehnt (" + libpq + ")";
        close();
        return false;
    }
    // Bounds on the server's side too: a statement that waits on a lock or
    // runs away ends there, and a session left in a transaction is ended.
    if (!script("SET statement_timeout = 7000; SET lock_timeout = 5000; "
             "SET idle_in_transaction_session_timeout = 60000; SET client_encoding = 'UTF8'",
             failure)) {
        close();
        return false;
    }
    return true;
}

std::nullopt_t Connection::lose(Failure &failure, const std::string &why)
{
    failure.kind = FailureKind::Refused;
    failure.connectionLost = true;
    failure.sqlState = "08006";
    failure.reason = why;
    close();
    return std::nullopt;
}

// A stopped server keeps its sockets open (its kernel even answers
// keepalives), so only a clock on this side notices it.
std::optional<std::string> Connection::awaitAnswer(std::chrono::steady_clock::time_point deadline)
{
    const int fd = Pq().PQsocket(m_conn);
    for (;;) {
        const int flushed = Pq().PQflush(m_conn);
        if (flushed < 0)
            return Broken(m_conn);
        if (flushed == 0 && !Pq().PQisBusy(m_conn))
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "der Praxis-Server antwortet nicht (keine Antwort innerhalb von "
                   + std::to_string(StatementDeadline.count() / 1000) + " Sekunden)";
        pollfd p{fd, static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return "die Verbindung zum Praxis-Server ist abgebrochen (" + support::SystemErrorText(errno) + ")";
        if (ready > 0 && !Pq().PQconsumeInput(m_conn))
            return Broken(m_conn);
    }
}

bool Connection::script(const std::string &sql, Failure &failure)
{
    m_script = true;
    const bool ok = exec(sql, {}, failure).has_value();
    m_script = false;
    return ok;
}

std::optional<Result> Connection::exec(const std::string &sql, const std::vector<Param> &params, Failure &failure)
{
    failure = {};
    if (!m_conn)
        return lose(failure, "keine Verbindung zum Praxis-Server");
    const std::vector<const char *> values = ParamValues(params);
    // Text parameters only; the server takes each as the type of the place it goes to.
    const int sent = m_script ? Pq().PQsendQuery(m_conn, sql.c_str())
        : Pq().PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    if (!sent)
        return lose(failure, Broken(m_conn));
    if (const auto why = awaitAnswer(std::chrono::steady_clock::now() + StatementDeadline))
        return lose(failure, *why);

    std::optional<Result> last;
    Failure first;
    while (PGresult *r = Pq().PQgetResult(m_conn)) {
        Result result(r);
        const ExecStatusType status = Pq().PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !first) {
            const char *state = Pq().PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const char *table = Pq().PQresultErrorField(r, PG_DIAG_TABLE_NAME);
            first = Classify(state ? state : "08006", Trimmed(Pq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)),
                             table ? table : "");
            if (!state)
                first.connectionLost = true;
        }
        last = std::move(result);
    }
    if (first || Pq().PQstatus(m_conn) != CONNECTION_OK) {
        failure = first ? first : Classify("08006", Trimmed(Pq().PQerrorMessage(m_conn)), "");
        if (Pq().PQstatus(m_conn) != CONNECTION_OK) {
            failure.connectionLost = true;
            close();
        }
        return std::nullopt;
    }
    if (!last)
        last.emplace();
    return last;
}

std::optional<std::vector<Result>> Connection::pipeline(const std::vector<Step> &steps, Failure &failure, bool &sent)
{
    failure = {};
    sent = false;
    if (!m_conn)
        return lose(failure, "keine Verbindung zum Praxis-Server");
    if (!Pq().PQenterPipelineMode(m_conn))
        return lose(failure, Broken(m_conn));
    for (const Step &step : steps) {
        const std::vector<const char *> values = ParamValues(step.params);
        if (!Pq().PQsendQueryParams(m_conn, step.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0))
            return lose(failure, Broken(m_conn));
    }
    // From here the server may commit: the statements up to the sync are one
    // implicit transaction, committed when the sync arrives.
    sent = true;
    if (!Pq().PQpipelineSync(m_conn))
        return lose(failure, Broken(m_conn));

    const auto deadline = std::chrono::steady_clock::now() + StatementDeadline;
    std::vector<Result> results;
    Failure first;
    for (;;) {
        if (const auto why = awaitAnswer(deadline))
            return lose(failure, *why);
        PGresult *r = Pq().PQgetResult(m_conn);
        if (!r) {
            if (Pq().PQstatus(m_conn) != CONNECTION_OK)
                return lose(failure, Broken(m_conn));
            continue; // the end of one statement's results
        }
        const ExecStatusType status = Pq().PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
            Pq().PQclear(r);
            break;
        }
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            results.emplace_back(r);
            continue;
        }
        if (status != PGRES_PIPELINE_ABORTED && !first) {
            const char *state = Pq().PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const char *table = Pq().PQresultErrorField(r, PG_DIAG_TABLE_NAME);
            first = Classify(state ? state : "08006", Trimmed(Pq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)),
                             table ? table : "");
            first.step = static_cast<int>(results.size());
        }
        Pq().PQclear(r);
    }
    Pq().PQexitPipelineMode(m_conn);
    if (first) {
        failure = first;
        return std::nullopt;
    }
    return results;
}

} // namespace records::pg
