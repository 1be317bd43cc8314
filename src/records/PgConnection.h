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
// Seconds a connection may take to be made, sign-in and TLS included.
constexpr int ConnectTimeoutSeconds = 5;
// After a connection broke, everything that follows on it (making it anew
// once, and every later statement) shares this much waiting on the server;
// a step that does not fit in what is left ends with its reason.
constexpr std::chrono::milliseconds BudgetAfterLoss{10000};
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

// Why the practice's setting [DATENBANK] Server cannot be used as it stands,
// judged from its text alone (no server is asked): a password in it, or a
// server reached over the network without verify-full. nullopt: usable.
std::optional<std::string> SettingRefusal(const std::string &conninfo);
// The setting as it may be shown: any password replaced by asterisks.
std::string MaskedSetting(const std::string &conninfo);

// Where a connection failed while it was being made.
enum class SignInStage
{
    Reaching, // name lookup and TCP (or socket) connect
    Tls,      // the TLS handshake and the server's certificate
    SignIn,   // start-up, authentication and the server's checks
};

// What is known about a connection that could not be made; turned into one
// German sentence by SignInReason.
struct SignInFailure
{
    SignInStage stage = SignInStage::Reaching;
    std::string host;          // as the setting gives it (or the socket folder)
    std::string database;
    std::string role;
    std::string sqlState;      // the server's, when it sent an error
    std::string serverText;    // the server's or libpq's words
    bool timedOut = false;
    int timeoutSeconds = 0;
    bool hostUnknown = false;  // the name does not resolve
    bool noRoute = false;      // no way through the network to that address
    bool needsPassword = false;
    std::string ignoredPassFile; // a password file libpq skipped for its mode
    std::string missingRootCert; // the CA file verify-full needs, absent
};
std::string SignInReason(const SignInFailure &failure);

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
    // "der Praxis-Server <host> (Datenbank <name>)", for messages.
    const std::string &target() const { return m_target; }
    // The role this session signed in as.
    const std::string &role() const { return m_role; }
    // Whether the connection broke since it was first made; from then on all
    // waiting shares BudgetAfterLoss.
    bool wasLost() const { return m_budget.has_value(); }
    // What is left of that budget (the whole of it before any loss).
    std::chrono::milliseconds budgetLeft() const;
    // The command an administrator runs when a right is missing.
    void setGrantHint(std::string hint) { m_grantHint = std::move(hint); }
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
    std::optional<std::string> awaitAnswer(std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds allowed);
    // Gives the connection up as lost, with the reason in failure.
    std::nullopt_t lose(Failure &failure, const std::string &why);
    // The deadline of a step that starts now: its own allowance, within the
    // budget left after a loss.
    std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>
    stepDeadline(std::chrono::milliseconds own) const;
    // Counts a step's waiting against the budget once the connection broke.
    void spend(std::chrono::steady_clock::time_point since);
    struct Spending
    {
        explicit Spending(Connection &c) : connection(c) {}
        ~Spending() { connection.spend(since); }
        Connection &connection;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    };
    // A failure of the server's, in the words for this connection.
    Failure classified(pg_result *result) const;
    bool driveConnect(std::chrono::steady_clock::time_point deadline, int seconds, SignInFailure &why);

    pg_conn *m_conn = nullptr;
    std::string m_target = "der Praxis-Server";
    std::string m_role;
    std::string m_database;
    std::string m_grantHint;
    // Set when the connection first broke: what is left of BudgetAfterLoss.
    std::optional<std::chrono::milliseconds> m_budget;
    bool m_script = false; // exec sends through the simple protocol (script)
};

// For tests and benchmarks: how many times this process sent statements to
// a server and waited for their answer (one exec, script or pipeline each;
// making a connection not counted).
long RoundTrips();

// The German cause for an SQLSTATE, and whether the step may be repeated.
Failure Classify(const std::string &sqlState, const std::string &serverText, const std::string &table);

} // namespace records::pg
