/*
 * Wraps SQLite's C interface in two owners: Database holds a connection, Statement a prepared
 * statement on it. A caller opens a Database, builds a Statement from it, binds values, steps and
 * reads columns while step() reports a row. Failures come back as return values, with a German
 * cause followed by the file path and SQLite's own message. A Statement keeps the raw connection
 * handle for its error texts, so it must be finished with before its Database closes.
 */
#include "records/Database.h"
#include "records/Text.h"

#include "support/FileIo.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace records {

namespace {

// Shared by the whole process and read once per open(), so a change affects only connections
// opened afterwards. It is atomic because threads may set and read it at the same time.
std::atomic<int> g_busyTimeoutMs{DefaultBusyTimeoutMs};

const char *CauseOf(int rc, int systemErrno, const std::string &systemText)
{
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF is 5, SQLITE_BUSY. Without the mask, extended codes would fall through to the
    // general text.
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "die Aktendatenbank ist von einem anderen Programm gesperrt";
    case SQLITE_NOTADB:
        return "die Datei ist keine Aktendatenbank";
    case SQLITE_CORRUPT:
        return "die Aktendatenbank ist beschädigt";
    case SQLITE_READONLY:
        return "die Aktendatenbank ist schreibgeschützt";
    case SQLITE_FULL:
        return "auf dem Datenträger der Aktendatenbank ist kein Platz mehr frei";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "der Zugriff auf die Aktendatenbank wurde verweigert";
    case SQLITE_NOMEM:
        return "dem System fehlt Arbeitsspeicher";
    case SQLITE_CONSTRAINT:
        return "ein Wert passt nicht in sein Feld der Aktendatenbank";
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        // These two codes say only that a file operation failed, so the operating system's error
        // number supplies the cause. Zero or an unlisted number gets the general wording.
        switch (systemErrno) {
        case ENOENT:
            return "die Aktendatenbank oder ihr Ordner ist nicht vorhanden";
        case EACCES:
        case EPERM:
            return "der Zugriff auf die Aktendatenbank oder ihren Ordner wurde verweigert";
        case EROFS:
            return "der Datenträger der Aktendatenbank ist schreibgeschützt";
        case ENOSPC:
        case EDQUOT:
            return "auf dem Datenträger der Aktendatenbank ist kein Platz mehr frei";
        default:
            return (rc & 0xFF) == SQLITE_CANTOPEN ? "die Aktendatenbank lässt sich nicht öffnen"
                                                  : "Ein-/Ausgabefehler beim Zugriff auf die Aktendatenbank";
        }
    case SQLITE_ERROR:
        // SQLite reports a missing table or column with the plain SQLITE_ERROR, so only its
        // message tells them apart. A query says "no such column", an INSERT naming an unknown
        // field says "has no column".
        if (systemText.find("no such table") != std::string::npos)
            return "in der Aktendatenbank fehlt eine Tabelle";
        if (systemText.find("no such column") != std::string::npos
            || systemText.find("has no column") != std::string::npos)
            return "in der Aktendatenbank fehlt ein Feld";
        return "die Aktendatenbank hat nicht den erwarteten Aufbau";
    default:
        return "Fehler der Aktendatenbank";
    }
}

std::string FailureOn(sqlite3 *db, int rc, const std::string &path, const std::string &systemText)
{
    // The error number must be read from the connection while it is still open; without a
    // connection 0 is passed, which selects the general wording.
    return DatabaseFailureText(rc, db ? sqlite3_system_errno(db) : 0, path, systemText);
}

std::string PathOf(sqlite3 *db)
{
    const char *name = db ? sqlite3_db_filename(db, "main") : nullptr;
    return name ? name : "";
}

} // namespace

// Puts the cause first and the technical part in brackets: SQLITE_NOTADB on a.db gives "die Datei
// ist keine Aktendatenbank (a.db: file is not a database)". An empty path is left out together
// with its colon.
std::string DatabaseFailureText(int rc, int systemErrno, const std::string &path, const std::string &systemText)
{
    std::string text = CauseOf(rc, systemErrno, systemText);
    text += " (";
    if (!path.empty())
        text += path + ": ";
    return text + systemText + ")";
}

// Accepts extended codes too: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19,
// SQLITE_CONSTRAINT. RecordChecksum uses this to tell a refused row from other failures.
bool IsConstraintCode(int rc)
{
    return (rc & 0xFF) == SQLITE_CONSTRAINT;
}

void SetBusyTimeoutMs(int ms)
{
    // With 0 SQLite does not wait at all, and a locked database fails at once.
    g_busyTimeoutMs.store(ms < 0 ? 0 : ms);
}

int BusyTimeoutMs()
{
    return g_busyTimeoutMs.load();
}

Database::~Database()
{
    close();
}

// The handle moves and the source is left null, so just one object closes it.
Database::Database(Database &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

bool Database::open(const std::string &path, Mode mode, std::string *error)
{
    close();
    // NOMUTEX turns off SQLite's lock on the connection: threads may each have their own Database
    // but must not use one at the same time.
    int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::CreateOrOpen) {
        // Made here rather than by SQLite, whose new files get the rights the
        // umask leaves; in a practice's folder they are the folder's. An
        // empty file is an empty database to SQLite.
        if (const int fd = support::fileio::CreateFile(path, O_RDWR | O_CLOEXEC); fd >= 0)
            ::close(fd);
        flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close below. SQLite
        // usually returns a handle even when opening fails, and it has to be closed; the handle is
        // null when memory ran out, hence the fallback to sqlite3_errstr.
        SetError(error, FailureOn(db, rc, path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    // From here on failures carry extended codes, which is why the code tests mask the low byte.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs());
    if (mode == Mode::ReadOnly) {
        // The first read tells a file that is not a database.
        if (!exec("SELECT count(*) FROM sqlite_schema", error)) {
            close();
            return false;
        }
        return true;
    }

    // SQLite opens lazily; the journal_mode query is the first read of the
    // file and so also tells a file that is not a database. Neither setting
    // writes to a file that already uses a rollback journal.
    if (!exec("PRAGMA synchronous = FULL", error)) {
        close();
        return false;
    }
    Statement journal(*this, "PRAGMA journal_mode = DELETE");
    if (!journal.ok()) {
        SetError(error, journal.error());
        close();
        return false;
    }
    const Statement::Step step = journal.step();
    if (step != Statement::Step::Row) {
        SetError(error, step == Statement::Step::Error ? journal.error() : "journal mode not reported");
        close();
        return false;
    }
    if (journal.columnText(0) != "delete") {
        SetError(error, "the database cannot be switched to a rollback journal (journal mode "
                            + journal.columnText(0) + ")");
        close();
        return false;
    }
    return true;
}

void Database::close()
{
    if (m_db) {
        // Statements are scoped inside the callers, so nothing is left open here.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

// Runs all statements in the text and stops at the first failure; outside a transaction the
// earlier ones stay in effect. Result rows are discarded.
bool Database::exec(const std::string &sql, std::string *error)
{
    if (!m_db) {
        SetError(error, "database not open");
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        SetError(error, FailureOn(m_db, sqlite3_extended_errcode(m_db), PathOf(m_db),
                                  message ? message : sqlite3_errstr(rc)));
        // SQLite allocates this message for the caller, so it is released once its text has been
        // copied.
        sqlite3_free(message);
        return false;
    }
    return true;
}

int64_t Database::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

std::string Database::errorMessage() const
{
    return m_db ? sqlite3_errmsg(m_db) : "database not open";
}

Statement::Statement(Database &db, const std::string &sql)
    : m_db(db.handle())
{
    if (!m_db) {
        m_error = "database not open";
        return;
    }
    // Only the first statement in the text is compiled; anything after it is ignored, so scripts
    // go through Database::exec.
    const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        m_rc = rc;
        m_error = FailureOn(m_db, rc, PathOf(m_db), sqlite3_errmsg(m_db));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    } else if (!m_stmt) {
        // Blank or comment-only SQL compiles without an error but yields no statement.
        m_error = "empty statement";
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// Keeps the code and text of a failure for resultCode() and error(). A later success does not
// clear them, so they mean something only after a call has failed.
bool Statement::check(int rc)
{
    if (rc == SQLITE_OK)
        return true;
    m_rc = rc;
    m_error = FailureOn(m_db, rc, PathOf(m_db), sqlite3_errmsg(m_db));
    return false;
}

bool Statement::bindNull(int index)
{
    // Parameters count from 1, columns from 0. If preparing failed, every bind returns false
    // without touching the error the constructor stored, so a chain of binds still reports the
    // real cause.
    return m_stmt && check(sqlite3_bind_null(m_stmt, index));
}

bool Statement::bindInt64(int index, int64_t value)
{
    return m_stmt && check(sqlite3_bind_int64(m_stmt, index, value));
}

bool Statement::bindDouble(int index, double value)
{
    return m_stmt && check(sqlite3_bind_double(m_stmt, index, value));
}

bool Statement::bindText(int index, std::string_view value)
{
    // A null data pointer would bind NULL; an empty view may carry one.
    static const char empty[] = "";
    const char *data = value.empty() ? empty : value.data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may point into a
    // temporary.
    return m_stmt
        && check(sqlite3_bind_text64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement::Step Statement::step()
{
    // The constructor's error text stays in place for the caller.
    if (!m_stmt)
        return Step::Error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    m_rc = rc;
    m_error = FailureOn(m_db, rc, PathOf(m_db), sqlite3_errmsg(m_db));
    return Step::Error;
}

bool Statement::reset()
{
    // Makes the statement ready to run again with its bound values kept. SQLite repeats the error
    // of a failed last step here, so false can refer to that earlier run.
    return m_stmt && check(sqlite3_reset(m_stmt));
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

std::string Statement::columnName(int column) const
{
    const char *name = m_stmt ? sqlite3_column_name(m_stmt, column) : nullptr;
    return name ? name : "";
}

bool Statement::columnIsNull(int column) const
{
    // Ask this before reading the column as text, because a conversion can change the type SQLite
    // reports.
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int64_t Statement::columnInt64(int column) const
{
    // SQLite converts other types: the text "12abc" reads as 12, NULL as 0.
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double Statement::columnDouble(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

std::string Statement::columnText(int column) const
{
    if (!m_stmt)
        return {};
    const auto *text = sqlite3_column_text(m_stmt, column);
    // The size is asked for after the text, since fetching the text may convert the value and
    // change its length. Using the size also keeps zero bytes inside the value. NULL becomes an
    // empty string, which only columnIsNull can tell from stored empty text.
    const int size = sqlite3_column_bytes(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(size)) : std::string();
}

std::string Statement::columnTypeName(int column) const
{
    switch (m_stmt ? sqlite3_column_type(m_stmt, column) : SQLITE_NULL) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

std::string QuoteIdentifier(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        // A quote inside the name is doubled so it does not end the identifier: a"b becomes
        // "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Ignores case for ASCII letters only, as SQLite does for identifiers, and independently of the
// locale: "Titel" equals "TITEL", but "Ä" and "ä" differ. This folding never changes a length, so
// unequal sizes settle the answer at once.
bool NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace records
