#pragma once

#include "records/Store.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Kept out of this header on purpose: only the record layer's .cpp files see libpq-fe.h.
struct pg_conn;
struct pg_result;

namespace records::pg {

// How long one statement may take, measured on this side: a server that is
// stopped (or a network that swallows packets) never answers, and the
// server's own statement_timeout cannot fire then.
constexpr std::chrono::milliseconds StatementDeadline{8000};
// Seconds libpq waits for a connection to be made (libpq takes 2 at least).
constexpr int ConnectTimeoutSeconds = 5;
// From sending an entry to knowing what became of it, a lost COMMIT
// included: the user hears about a silent server within this time.
constexpr std::chrono::seconds OutcomeDeadline{10};

// A result of one statement; rows as text (NULL as nullopt).
class Result
{
public:
    Result() = default;
    explicit Result(pg_result *result);
    ~Result();
    Result(Result &&other) noexcept;
    Result &operator=(Result &&other) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    int rows() const;
    std::optional<std::string> value(int row, int column) const;
    std::string text(int row, int column) const { return value(row, column).value_or(std::string()); }
    long long number(int row, int column) const;
    long long affected() const;

private:
    pg_result *m_result = nullptr;
};

// A failure of a step, classified by SQLSTATE (or by the connection's state
// where the server sent none).
struct Failure
{
    FailureKind kind = FailureKind::None;
    std::string sqlState;
    std::string table;    // the table the server named, when any
    std::string reason;   // German, the server's words in brackets
    bool connectionLost = false;
    int step = -1;        // in a pipeline: the statement that failed, counted from 0
    explicit operator bool() const { return kind != FailureKind::None; }
};

using Param = std::optional<std::string>;

class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // conninfo as [DATENBANK] Server holds it; applicationName names the
    // workstation and program unless the setting names one itself.
    bool connect(const std::string &conninfo, const std::string &applicationName, Failure &failure,
                 int timeoutSeconds = ConnectTimeoutSeconds);
    void close();
    bool isOpen() const { return m_conn != nullptr; }
    // The server process of this session, known without asking the server.
    int backendPid() const;

    // Runs one statement with bound parameters, waiting at most
    // StatementDeadline; on a timeout the connection is closed and the
    // failure says that the connection was lost.
    std::optional<Result> exec(const std::string &sql, const std::vector<Param> &params, Failure &failure);
    bool run(const std::string &sql, Failure &failure) { return exec(sql, {}, failure).has_value(); }
    // Several statements separated by ';', without parameters, in one round
    // trip (the simple protocol): only for SQL of this program's own, such as
    // the schema's steps; exec never takes more than one statement.
    bool script(const std::string &sql, Failure &failure);

    // Sends the statements at once and commits them together as one implicit
    // transaction (one round trip to the server). A failing statement rolls
    // back all of them. `sent` tells whether the server may have committed
    // (everything was handed over) when the connection is lost.
    struct Step
    {
        std::string sql;
        std::vector<Param> params;
    };
    std::optional<std::vector<Result>> pipeline(const std::vector<Step> &steps, Failure &failure, bool &sent);

private:
    // Waits until the whole answer can be read, against a deadline of this
    // side's own; the reason when the connection is to be given up.
    std::optional<std::string> awaitAnswer(std::chrono::steady_clock::time_point deadline);
    // Gives the connection up as lost, with the reason in failure.
    std::nullopt_t lose(Failure &failure, const std::string &why);

    pg_conn *m_conn = nullptr;
    bool m_script = false; // exec sends through the simple protocol (script)
};

// The German cause for an SQLSTATE, and whether the step may be repeated.
Failure Classify(const std::string &sqlState, const std::string &serverText, const std::string &table);

} // namespace records::pg
