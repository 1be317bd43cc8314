#include "records/PgConnection.h"

#include "records/LibPq.h"
#include "records/PgSchema.h"
#include "support/SystemError.h"

#include <poll.h>

#include <netdb.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <utility>

namespace records::pg {

namespace {

// libpq's and the server's words on one line: they go in brackets inside a
// German sentence, and a message box or log line has no room for tabs.
std::string OneLine(const std::string &text)
{
    // A run of blanks becomes one space, and leading blanks vanish because out is still empty when
    // they come. "\n a\t\tb \n" turns into "a b " in the loop and "a b" after the trailing space
    // is cut.
    std::string out;
    for (const char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Takes null as well, because libpq hands out null for an error field that a result does not
// carry.
std::string Trimmed(const char *text)
{
    return OneLine(text ? text : "");
}

// The words for a connection that broke, libpq's own in brackets.
std::string Broken(const PGconn *conn)
{
    // The text belongs to the connection, so this has to run before close(). Callers pass the
    // finished string to lose(), which closes afterwards.
    return "die Verbindung zum Praxis-Server ist abgebrochen (" + Trimmed(Pq().PQerrorMessage(conn)) + ")";
}

// Bounds every session gets from its start-up packet: a statement that waits
// on a lock or runs away ends on the server, a session left inside a
// transaction ends, and the server notices a workstation that vanished
// (keepalives, unacknowledged data) within seconds instead of the kernel's
// two hours.
constexpr const char *SessionOptions =
    "-c statement_timeout=7000 -c lock_timeout=5000 -c idle_in_transaction_session_timeout=60000 "
    "-c tcp_keepalives_idle=5 -c tcp_keepalives_interval=2 -c tcp_keepalives_count=2 -c tcp_user_timeout=9000";

std::atomic<long> SentAndAwaited{0};

// The table a statement of a function wrote to when a trigger of that
// table refused the row (the server names tables only for its own checks):
// the innermost of the statements in the error's context, as this program
// wrote it.
std::string TableInContext(const char *context)
{
    if (!context)
        return {};
    const std::string text = context;
    const std::string insert = "INSERT INTO ";
    const size_t at = text.find(insert);
    if (at == std::string::npos)
        return {};
    size_t end = at + insert.size();
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(at + insert.size(), end - at - insert.size());
}

constexpr const char *SettingName = "die Einstellung Server im Abschnitt [DATENBANK] von STDCONF.INI";

using Options = std::map<std::string, std::string>;

// The array ends at the entry whose keyword is null, and a null list gives an empty map. Unset and
// empty values are both left out, so a key that is missing means "not set" in the checks below.
// The list stays the caller's to free.
Options OptionsOf(PQconninfoOption *list)
{
    Options out;
    for (PQconninfoOption *o = list; o && o->keyword; ++o)
        if (o->val && *o->val)
            out[o->keyword] = o->val;
    return out;
}

// What the setting itself says (no defaults); empty when it is not valid.
Options ParsedOptions(const std::string &conninfo)
{
    // Both the parsed list and the error text are allocated by libpq and go back through its own
    // free functions. On a parse error the list is null and the map stays empty.
    char *error = nullptr;
    PQconninfoOption *parsed = Pq().PQconninfoParse(conninfo.c_str(), &error);
    if (error)
        Pq().PQfreemem(error);
    Options out = OptionsOf(parsed);
    if (parsed)
        Pq().PQconninfoFree(parsed);
    return out;
}

// What libpq uses for this connection: the setting, then a service file,
// then the environment and its defaults.
Options EffectiveOptions(PGconn *conn)
{
    PQconninfoOption *used = Pq().PQconninfo(conn);
    Options out = OptionsOf(used);
    if (used)
        Pq().PQconninfoFree(used);
    return out;
}

// An absent key reads as an empty string; since OptionsOf() drops empty values, callers can test
// for "not set" with empty().
std::string Value(const Options &options, const char *key)
{
    const auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
}

// Empty items are kept so that positions in host and hostaddr still match: "a,,b" gives "a", ""
// and "b". An empty list gives one empty item, not none.
std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        out.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// A host reached over the network, not through a socket file: an address
// given, or a name that is no socket folder.
bool OverNetwork(const std::string &host, const std::string &hostaddr)
{
    // A leading '/' is a socket folder and a leading '@' an abstract socket name; with neither
    // host nor address libpq uses its default, which does not count as network here.
    return !hostaddr.empty() || (!host.empty() && host[0] != '/' && host[0] != '@');
}

// Pairs host and hostaddr by position and pads the shorter list with empty strings. With host
// "db1,/run/pg" and no hostaddr, the first pair counts as network and the second does not, so the
// result is just "db1". An address without a name stands in for the name.
std::vector<std::string> NetworkHosts(const Options &options)
{
    const std::vector<std::string> hosts = Split(Value(options, "host"));
    const std::vector<std::string> addrs = Split(Value(options, "hostaddr"));
    std::vector<std::string> out;
    for (size_t i = 0; i < std::max(hosts.size(), addrs.size()); ++i) {
        const std::string host = i < hosts.size() ? hosts[i] : std::string();
        const std::string addr = i < addrs.size() ? addrs[i] : std::string();
        if (OverNetwork(host, addr))
            out.push_back(host.empty() ? addr : host);
    }
    return out;
}

// The value is returned as written, so a setting with several hosts shows the whole
// comma-separated list in messages.
std::string HostOf(const Options &options)
{
    const std::string host = Value(options, "host");
    return host.empty() ? (Value(options, "hostaddr").empty() ? "(Socket)" : Value(options, "hostaddr")) : host;
}

// Must go on starting with "der ": classified() cuts exactly those four characters to fit the text
// after "auf dem".
std::string TargetOf(const Options &options)
{
    return "der Praxis-Server " + HostOf(options) + " (Datenbank " + Value(options, "dbname") + ")";
}

// Over the network only a server whose certificate names the host it was
// asked for may see the password: anything less lets a machine in between
// (or a server that declines TLS) ask for it in clear. verify-ca is not
// enough either: every certificate of the practice CA would pass, so any
// machine holding one could pose as the server.
std::optional<std::string> TlsRefusal(const Options &options)
{
    // Socket connections need no certificate, so an empty list ends the check. Otherwise one
    // sslmode covers the whole list, and one network host among several sockets is enough to
    // demand verify-full. The message names the first such host.
    const std::vector<std::string> hosts = NetworkHosts(options);
    if (hosts.empty())
        return std::nullopt;
    const std::string mode = Value(options, "sslmode");
    if (mode == "verify-full")
        return std::nullopt;
    return SettingName + std::string(" erreicht den Praxis-Server ") + hosts.front() + " (Datenbank "
        + Value(options, "dbname") + ") über das Netz ohne „sslmode=verify-full“"
        + (mode.empty() ? std::string() : " (dort steht sslmode=" + mode + ")")
        + "; ohne geprüftes Zertifikat könnte ein anderer Rechner das Kennwort abfangen, darum wird keine "
          "Verbindung aufgebaut (bitte „sslmode=verify-full sslrootcert=<Datei der Praxis-CA>“ eintragen)";
}

bool Resolves(const Options &options)
{
    // With an address given, the name only has to match the certificate:
    // it is never looked up.
    if (!Value(options, "hostaddr").empty())
        return true;
    for (const std::string &host : Split(Value(options, "host"))) {
        if (!OverNetwork(host, {}))
            continue;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (found)
            ::freeaddrinfo(found);
        if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL)
            return false;
    }
    return true;
}

// The home folder as libpq finds it: from the user database, not $HOME.
std::string HomeFolder()
{
    // The strings in entry point into buffer, so the folder is copied into a std::string before
    // both go out of scope. A failed lookup or an unknown user gives an empty string.
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_dir ? found->pw_dir : "";
}

// libpq reads a password file only when no one but its owner may read it,
// and says so only on standard error, which nobody sees.
std::string IgnoredPassFile(const Options &options)
{
    // Returns the path when a regular file exists with at least one permission bit for group or
    // others: mode 0640 is reported, mode 0600 gives an empty string. A missing file also gives an
    // empty string, as then the cause is a missing password and not the mode.
    std::string file = Value(options, "passfile");
    if (file.empty())
        file = HomeFolder() + "/.pgpass";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return file;
}

std::string MissingRootCert(const Options &options)
{
    // "system" is libpq's word for the trust store of the TLS library, so there is no file to look
    // for. Otherwise the result is the path that could not be found, or empty when it is there.
    std::string file = Value(options, "sslrootcert");
    if (file == "system")
        return {};
    if (file.empty())
        file = HomeFolder() + "/.postgresql/root.crt";
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? std::string() : file;
}

// Sorts libpq's status into the three stages the messages tell apart. CONNECTION_BAD falls to the
// default, Reaching, so the caller has to pass the last status from before the failure.
SignInStage StageOf(ConnStatusType status)
{
    switch (status) {
    case CONNECTION_SSL_STARTUP:
        return SignInStage::Tls;
    case CONNECTION_MADE:
    case CONNECTION_AWAITING_RESPONSE:
    case CONNECTION_AUTH_OK:
    case CONNECTION_SETENV:
    case CONNECTION_CHECK_WRITABLE:
    case CONNECTION_CONSUME:
    case CONNECTION_CHECK_TARGET:
    case CONNECTION_CHECK_STANDBY:
    case CONNECTION_GSS_STARTUP:
        return SignInStage::SignIn;
    default:
        return SignInStage::Reaching;
    }
}

// With verbose errors libpq writes the server's "SEVERITY:  SQLSTATE:  text".
const std::regex &ServerError()
{
    // For "FATAL:  28P01:  password authentication failed" group 1 is 28P01 and group 2 the text
    // up to the end of the line. The two blanks after the colon are part of the pattern. It is
    // static because compiling a regex is costly.
    static const std::regex pattern(":  ([0-9A-Z]{5}):  ?([^\n]*)");
    return pattern;
}

// An empty result means that no server error was found in the text, so the words are taken as
// libpq's own. SignInReason() then judges by timeout, password and stage.
std::string SqlStateIn(const std::string &text)
{
    std::smatch m;
    return std::regex_search(text, m, ServerError()) ? m[1].str() : std::string();
}

// Drops severity, code and the lines after the first; without a match the whole text is kept so
// that nothing is lost.
std::string ServerWords(const std::string &text)
{
    std::smatch m;
    return std::regex_search(text, m, ServerError()) ? OneLine(m[2].str()) : OneLine(text);
}

// A plain, case-sensitive search that is true on the first hit. An empty phrase would match any
// text, so callers must not pass one.
bool Says(const std::string &text, std::initializer_list<const char *> phrases)
{
    for (const char *phrase : phrases)
        if (text.find(phrase) != std::string::npos)
            return true;
    return false;
}

std::string OutOfBudget()
{
    return "die Verbindung zum Praxis-Server war abgebrochen, und in den "
        + std::to_string(BudgetAfterLoss.count() / 1000)
        + " Sekunden danach ließ sich dieser Schritt nicht mehr ausführen";
}

// The bound values as libpq takes them; NULL for an absent one.
std::vector<const char *> ParamValues(const std::vector<Param> &params)
{
    // The pointers borrow from params, which must stay alive and unchanged until the send call has
    // returned. An empty string is sent as an empty value and not as NULL.
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const Param &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    return values;
}

// The whole class 08 and the errors of a server going down mean the session is gone.
bool LosesSession(const std::string &state)
{
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test: "08006" passes, "40081" does not.
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

// The codes and prefixes tested here do not overlap, so their order is free. The sentence for
// 40001 and 40P01 already speaks of several attempts, so it reads right when the caller has
// stopped repeating.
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

// Kind and connectionLost are set independently: 57P01 is Refused and also marks the session as
// gone. With code 23505, text "duplicate key" and table "t" the bracket reads "(Tabelle t,
// SQLSTATE 23505: duplicate key)"; without a table that part is left out.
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

// Judges the setting alone and opens no connection; nullopt means no objection. A host that comes
// from a service file or the environment is not visible here, which is why connect() runs
// TlsRefusal() again on the effective values.
std::optional<std::string> SettingRefusal(const std::string &conninfo)
{
    if (!LoadLibPq(nullptr))
        return std::nullopt; // the connection names the missing library
    char *error = nullptr;
    PQconninfoOption *parsed = Pq().PQconninfoParse(conninfo.c_str(), &error);
    if (!parsed) {
        const std::string why = Trimmed(error);
        if (error)
            Pq().PQfreemem(error);
        return SettingName + std::string(" ist keine gültige Verbindungsangabe (") + why + ")";
    }
    // The map holds copies, so the parsed list can be freed before the checks.
    const Options given = OptionsOf(parsed);
    Pq().PQconninfoFree(parsed);
    if (given.count("password"))
        return SettingName + std::string(" enthält ein Kennwort; ein Kennwort gehört nicht in die gemeinsame "
                                         "Einstellung, die jeder lesen kann, sondern in die Datei ~/.pgpass jedes "
                                         "Benutzers (Modus 0600)");
    return TlsRefusal(given);
}

std::string MaskedSetting(const std::string &conninfo)
{
    static const std::regex keyword(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s&]*))", std::regex::icase);
    static const std::regex uri(R"((://[^/:@\s]*:)[^@/\s]*@)");
    return std::regex_replace(std::regex_replace(conninfo, keyword, "$1********"), uri, "$1********@");
}

std::string SignInReason(const SignInFailure &f)
{
    const std::string where = f.host + " (Datenbank " + f.database + ")";
    const std::string server = "der Praxis-Server " + where;
    const std::string words = f.serverText.empty() ? std::string() : " (" + f.serverText + ")";
    const std::string &state = f.sqlState;
    if (state == "3D000")
        return "auf dem Praxis-Server " + f.host + " gibt es die Datenbank " + f.database + " nicht" + words;
    if (state == "28P01")
        return server + " hat die Anmeldung der Rolle " + f.role + " abgelehnt: das Kennwort stimmt nicht" + words;
    if (state.rfind("28", 0) == 0)
        return server + " lässt die Rolle " + f.role
            + " nicht an: es gibt sie dort nicht, oder pg_hba.conf erlaubt diese Anmeldung nicht" + words;
    if (state == "42501")
        return "der Rolle " + f.role + " fehlt auf dem Praxis-Server " + where
            + " das Recht, sich anzumelden; ein Administrator gibt es ihr mit „GRANT " + FilingRoleOf(f.database)
            + " TO " + f.role + ";“" + words;
    if (state == "57P03" || state == "57P01" || state == "57P02")
        return server + " wird gerade gestartet oder beendet und nimmt keine Anmeldung an" + words;
    if (state == "53300")
        return server + " nimmt keine weiteren Verbindungen an (alle Verbindungen belegt)" + words;
    if (!state.empty())
        return server + " hat die Anmeldung abgelehnt" + words;
    if (f.timedOut) {
        const std::string seconds = std::to_string(f.timeoutSeconds) + " Sekunden";
        if (f.stage == SignInStage::Reaching)
            return server + " war innerhalb von " + seconds + " nicht erreichbar (Netz oder Rechner nicht erreichbar)";
        return server + " hat die Anmeldung nicht innerhalb von " + seconds + " beantwortet";
    }
    if (!f.ignoredPassFile.empty())
        return server + " verlangt für die Rolle " + f.role + " ein Kennwort, aber die Datei " + f.ignoredPassFile
            + " wird nicht gelesen, weil andere Benutzer sie lesen dürfen (bitte „chmod 600 " + f.ignoredPassFile
            + "“)";
    if (f.needsPassword)
        return server + " verlangt für die Rolle " + f.role
            + " ein Kennwort, und für diesen Benutzer ist keines hinterlegt (~/.pgpass)" + words;
    switch (f.stage) {
    case SignInStage::Reaching:
        if (f.noRoute)
            return server + " ist über das Netz nicht zu erreichen: zu diesem Rechner führt gerade kein Weg "
                            "(Netzwerkkabel, Netz oder Server-Rechner prüfen)" + words;
        if (f.hostUnknown)
            return "der Rechnername " + f.host + " des Praxis-Servers (Datenbank " + f.database
                + ") ist unbekannt" + words;
        return server + " läuft nicht oder nimmt an dieser Adresse keine Verbindungen an" + words;
    case SignInStage::Tls:
        // The server went away in the middle of the handshake: no fault of
        // the certificates.
        if (Says(f.serverText, {"closed the connection unexpectedly", "beendete die Verbindung unerwartet",
                                "EOF detected", "Dateiende entdeckt", std::strerror(ECONNRESET),
                                "Connection reset by peer"}))
            break;
        if (Says(f.serverText, {"does not support SSL", "unterstützt kein SSL"}))
            return server + " bietet keine verschlüsselte Verbindung an; ohne sie wird kein Kennwort gesendet"
                + words;
        if (!f.missingRootCert.empty() && Says(f.serverText, {f.missingRootCert.c_str()}))
            return "für den Praxis-Server " + where + " fehlt die Datei der Praxis-CA " + f.missingRootCert
                + ", mit der sein Zertifikat geprüft wird (sslrootcert)" + words;
        if (Says(f.serverText, {"does not match host name", "stimmt nicht mit dem Hostnamen",
                                "host name from server certificate", "Hostnamen des Servers nicht aus"}))
            return "das Zertifikat des Praxis-Servers " + where
                + " ist für einen anderen Rechnernamen ausgestellt; die Einstellung muss den Namen nennen, der im "
                  "Zertifikat steht" + words;
        if (Says(f.serverText, {"certificate verify failed"}))
            return "das Zertifikat des Praxis-Servers " + where
                + " ist nicht von der Praxis-CA unterschrieben, der dieser Arbeitsplatz vertraut (sslrootcert)"
                + words;
        return "die verschlüsselte Verbindung zum Praxis-Server " + where + " kam nicht zustande" + words;
    case SignInStage::SignIn:
        break;
    }
    return "die Verbindung zum Praxis-Server " + where
        + " brach während der Anmeldung ab; der Server wurde wohl beendet oder neu gestartet" + words;
}

// Takes ownership of the result; null is allowed and stands for a result without rows.
Result::Result(pg_result *result)
    : m_result(result)
{
}

Result::~Result()
{
    if (m_result)
        Pq().PQclear(m_result);
}

// Leaves null behind, so the other object's destructor does not clear the same result again.
Result::Result(Result &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}

Result &Result::operator=(Result &&other) noexcept
{
    // Without this test a self-move would free the result and then keep the freed pointer.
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

// No result, a position past the end and an SQL NULL all come back as nullopt. The value is copied
// out, so it outlives the Result.
std::optional<std::string> Result::value(int row, int column) const
{
    const LibPq &pq = Pq();
    if (!m_result || row >= pq.PQntuples(m_result) || column >= pq.PQnfields(m_result)
        || pq.PQgetisnull(m_result, row, column))
        return std::nullopt;
    return std::string(pq.PQgetvalue(m_result, row, column),
                       static_cast<size_t>(pq.PQgetlength(m_result, row, column)));
}

// NULL and a missing field read as 0, just like a stored 0; use value() where the difference
// matters. Parsing stops at the first character that is no digit, so "12.7" gives 12.
long long Result::number(int row, int column) const
{
    const auto v = value(row, column);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

// libpq reports the count as text, and as an empty text for commands that have none, which gives 0
// here.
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

// Can be called repeatedly, as the pointer is reset after the release. The budget and the stored
// target, role and database stay as they are, so a reconnect still counts against an earlier loss.
void Connection::close()
{
    if (m_conn)
        Pq().PQfinish(m_conn);
    m_conn = nullptr;
}

// The stored budget may have gone below zero through spend(), hence the clamp. Before a first loss
// there is no budget and the full allowance is returned.
std::chrono::milliseconds Connection::budgetLeft() const
{
    return m_budget ? std::max(*m_budget, std::chrono::milliseconds(0)) : BudgetAfterLoss;
}

// Gives both the end point to wait for and the length that was granted, because messages name the
// length. With 3000 ms of budget left, a step that asks for 10000 ms gets 3000; with no budget
// running it gets its 10000.
std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>
Connection::stepDeadline(std::chrono::milliseconds own) const
{
    const std::chrono::milliseconds allowed = m_budget ? std::min(own, budgetLeft()) : own;
    return {std::chrono::steady_clock::now() + allowed, allowed};
}

// Does nothing while no budget runs, so time costs nothing until a connection has been lost.
void Connection::spend(std::chrono::steady_clock::time_point since)
{
    if (m_budget)
        *m_budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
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
    const auto refuse = [&](std::string reason) {
        failure.kind = FailureKind::Refused;
        failure.connectionLost = true;
        failure.reason = std::move(reason);
        close();
        return false;
    };
    // Refused before anything is sent anywhere.
    if (auto refusal = SettingRefusal(conninfo))
        return refuse(*refusal);
    const Options given = ParsedOptions(conninfo);
    if (m_budget && budgetLeft().count() <= 0)
        return refuse(OutOfBudget());

    // The practice's own values come after these and win; the session's
    // bounds go in the start-up packet, so they cost no round trip.
    std::string options = SessionOptions;
    if (const auto own = given.find("options"); own != given.end() && !own->second.empty())
        options += " " + own->second;
    const char *keys[] = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "tcp_user_timeout", "client_encoding", "fallback_application_name", "dbname", "options",
                          nullptr};
    const char *values[] = {"1", "5", "2", "2", "9000", "UTF8", applicationName.c_str(), conninfo.c_str(),
                            options.c_str(), nullptr};
    int seconds = std::max(timeoutSeconds, 1);
    if (const auto own = given.find("connect_timeout"); own != given.end() && std::atoi(own->second.c_str()) > 0)
        seconds = std::min(seconds, std::max(std::atoi(own->second.c_str()), 2));
    const auto started = std::chrono::steady_clock::now();
    auto [deadline, allowed] = stepDeadline(std::chrono::seconds(seconds));
    seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(allowed).count());

    m_conn = Pq().PQconnectStartParams(keys, values, 1);
    if (!m_conn)
        return refuse("kein Speicher für die Verbindung zum Praxis-Server");
    // The SQLSTATE of a refused sign-in then stands in the message.
    Pq().PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    // What libpq itself uses, a service file and the environment included:
    // judged again before the server can ask for a password.
    const Options used = EffectiveOptions(m_conn);
    m_target = TargetOf(used);
    m_role = Value(used, "user");
    m_database = Value(used, "dbname");
    if (auto refusal = TlsRefusal(used))
        return refuse(*refusal);

    SignInFailure signIn;
    const bool ok = driveConnect(deadline, seconds, signIn);
    spend(started);
    if (!ok) {
        signIn.host = HostOf(used);
        signIn.database = Value(used, "dbname");
        signIn.role = m_role;
        if (signIn.stage == SignInStage::Reaching && !signIn.timedOut)
            signIn.hostUnknown = !Resolves(used);
        // libpq words a failed connect() with strerror, in this process's language.
        signIn.noRoute = Says(signIn.serverText, {std::strerror(EHOSTUNREACH), std::strerror(ENETUNREACH),
                                                  "No route to host", "Network is unreachable"});
        if (signIn.needsPassword)
            signIn.ignoredPassFile = IgnoredPassFile(used);
        if (signIn.stage == SignInStage::Tls)
            signIn.missingRootCert = MissingRootCert(used);
        return refuse(SignInReason(signIn));
    }
    return true;
}

// Drives libpq's connection against this side's deadline: libpq's own
// connect_timeout counts per host and per attempt, and says "timeout expired"
// without telling the sign-in from the network.
bool Connection::driveConnect(std::chrono::steady_clock::time_point deadline, int seconds, SignInFailure &why)
{
    const LibPq &pq = Pq();
    // Starts as if the last poll had asked for writing, as libpq expects after
    // PQconnectStartParams. stage trails one step behind: it keeps the status from before each
    // PQconnectPoll, since after a failure the status is CONNECTION_BAD and would read as
    // Reaching.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    ConnStatusType stage = pq.PQstatus(m_conn);
    for (;;) {
        if (pq.PQstatus(m_conn) == CONNECTION_BAD)
            polling = PGRES_POLLING_FAILED;
        if (polling == PGRES_POLLING_OK)
            return true;
        if (polling == PGRES_POLLING_FAILED)
            break;
        // Worked out anew in each round, so interrupted or brief waits do not stretch the total
        // time.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why.timedOut = true;
            why.timeoutSeconds = seconds;
            stage = pq.PQstatus(m_conn);
            break;
        }
        // The socket is asked for in each round because libpq may open another one when it moves
        // on to the next address.
        pollfd p{pq.PQsocket(m_conn), static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            why.serverText = support::SystemErrorText(errno);
            break;
        }
        // Covers an interrupted wait and an elapsed one; the top of the loop then decides by the
        // clock.
        if (ready <= 0)
            continue;
        stage = pq.PQstatus(m_conn);
        polling = pq.PQconnectPoll(m_conn);
    }
    why.stage = StageOf(stage);
    const std::string text = pq.PQerrorMessage(m_conn);
    why.sqlState = SqlStateIn(text);
    // Text set by a failed poll() is kept, as libpq's message knows nothing of that error.
    if (why.serverText.empty())
        why.serverText = why.sqlState.empty() ? OneLine(text) : ServerWords(text);
    // Only a server that asked for a password and got none: a sign-in that
    // broke off after the password went is a broken connection.
    why.needsPassword = why.sqlState.empty() && !why.timedOut && pq.PQconnectionNeedsPassword(m_conn);
    return false;
}

// The budget starts with the first loss and is not renewed by later ones, so repeated reconnects
// share one allowance. The return type lets functions that return an optional write "return
// lose(...)".
std::nullopt_t Connection::lose(Failure &failure, const std::string &why)
{
    if (!m_budget)
        m_budget = BudgetAfterLoss;
    failure.kind = FailureKind::Refused;
    failure.connectionLost = true;
    failure.sqlState = "08006";
    failure.reason = why;
    close();
    return std::nullopt;
}

// A stopped server keeps its sockets open (its kernel even answers
// keepalives), so only a clock on this side notices it.
std::optional<std::string> Connection::awaitAnswer(std::chrono::steady_clock::time_point deadline,
                                                   std::chrono::milliseconds allowed)
{
    // Returns nullopt when the next PQgetResult can answer without blocking, otherwise the reason.
    // It leaves the connection open, so the caller has to pass the reason on to lose().
    const int fd = Pq().PQsocket(m_conn);
    for (;;) {
        const int flushed = Pq().PQflush(m_conn);
        if (flushed < 0)
            return Broken(m_conn);
        // Both are needed: the query must have left completely, and its answer must have arrived.
        if (flushed == 0 && !Pq().PQisBusy(m_conn))
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return m_target + " antwortet nicht (keine Antwort innerhalb von "
                + std::to_string(std::chrono::ceil<std::chrono::seconds>(allowed).count()) + " Sekunden)";
        // Reading is watched even while sending, because a server that cannot get rid of its
        // output may stop taking input. Writing is watched only while data is left; otherwise
        // poll() would return at once and the loop would spin.
        pollfd p{fd, static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return "die Verbindung zum Praxis-Server ist abgebrochen (" + support::SystemErrorText(errno) + ")";
        if (ready > 0 && !Pq().PQconsumeInput(m_conn))
            return Broken(m_conn);
    }
}

Failure Connection::classified(pg_result *result) const
{
    const char *state = Pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *table = Pq().PQresultErrorField(result, PG_DIAG_TABLE_NAME);
    Failure f = Classify(state ? state : "08006", Trimmed(Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)),
                         table ? table : TableInContext(Pq().PQresultErrorField(result, PG_DIAG_CONTEXT)));
    if (!state)
        f.connectionLost = true;
    if (f.sqlState == "42501") {
        const std::string grant =
            m_grantHint.empty() ? "GRANT " + FilingRoleOf(m_database) + " TO " + m_role + ";" : m_grantHint;
        f.reason = "der Rolle " + m_role + " fehlt auf dem " + m_target.substr(4)
            + " das Recht dazu; ein Administrator gibt es ihr mit „" + grant + "“";
        f.reason += " (SQLSTATE 42501: " + Trimmed(Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) + ")";
    }
    return f;
}

bool Connection::script(const std::string &sql, Failure &failure)
{
    // The flag makes exec() use PQsendQuery, which accepts several statements in one string but no
    // parameters. It must be cleared again, or the next exec() would silently leave out its
    // parameters.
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
    if (m_budget && budgetLeft().count() <= 0)
        return lose(failure, OutOfBudget());
    // The step's waiting counts against the budget, also when this very step
    // finds the connection gone and so starts it.
    const Spending spending(*this);
    const auto [deadline, allowed] = stepDeadline(StatementDeadline);
    const std::vector<const char *> values = ParamValues(params);
    // Text parameters only; the server takes each as the type of the place it goes to.
    const int sent = m_script ? Pq().PQsendQuery(m_conn, sql.c_str())
        : Pq().PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    if (!sent)
        return lose(failure, Broken(m_conn));
    ++SentAndAwaited;
    if (const auto why = awaitAnswer(deadline, allowed))
        return lose(failure, *why);

    std::optional<Result> last;
    Failure first;
    while (PGresult *r = Pq().PQgetResult(m_conn)) {
        Result result(r);
        const ExecStatusType status = Pq().PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !first)
            first = classified(r);
        last = std::move(result);
    }
    if (first || Pq().PQstatus(m_conn) != CONNECTION_OK) {
        failure = first ? first : Classify("08006", Trimmed(Pq().PQerrorMessage(m_conn)), "");
        if (Pq().PQstatus(m_conn) != CONNECTION_OK) {
            if (!m_budget)
                m_budget = BudgetAfterLoss;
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
    if (m_budget && budgetLeft().count() <= 0)
        return lose(failure, OutOfBudget());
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
    ++SentAndAwaited;

    const Spending spending(*this);
    const auto [deadline, allowed] = stepDeadline(StatementDeadline);
    std::vector<Result> results;
    Failure first;
    for (;;) {
        if (const auto why = awaitAnswer(deadline, allowed))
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
            first = classified(r);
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

long RoundTrips()
{
    return SentAndAwaited.load();
}

} // namespace records::pg
