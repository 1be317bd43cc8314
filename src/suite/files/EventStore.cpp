/*
 * Stores workflow events in one SQLite table, a row per event with its creation time and one
 * column per value. Open prepares folder, file, journal settings, table and view before it keeps
 * the connection; Insert works on that connection and refuses without it. Table, view and insert
 * statement are all generated from the same value count and column numbering, so they must change
 * together. Failures come back as text in `error`.
 */
#include "suite/files/EventStore.h"

#include "support/FileIo.h"
#include "support/SystemError.h"
#include "support/WorkflowEventColumns.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <type_traits>

namespace suite {

namespace {

constexpr int ValueCount = support::EventValueCount;

// Numbers start at 1 and are padded to two digits: 1 gives v01, 37 gives v37. Existing stores
// carry these names, so another format would make inserts miss their columns.
std::string ColumnName(int i)
{
    char name[8];
    std::snprintf(name, sizeof name, "v%02d", i);
    return name;
}

// Column types follow the C++ types of the values, so a reader of the store
// sees numbers as numbers.
std::string CreateTableSql()
{
    // A default-constructed sample is enough: only which alternative each variant holds matters,
    // not its content.
    RecordEventValues sample;
    auto values = sample.InOrder();
    std::string sql = "CREATE TABLE IF NOT EXISTS EVENTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "CREATED TEXT NOT NULL";
    for (int i = 0; i < ValueCount; ++i) {
        bool isText = std::holds_alternative<std::string>(values[static_cast<std::size_t>(i)]);
        sql += ", " + ColumnName(i + 1) + (isText ? " TEXT" : " INTEGER");
    }
    return sql + ")";
}

// Created when missing, so a store made before the view existed gains it at
// its next opening; the table itself is never changed.
std::string CreateViewSql()
{
    std::string sql = "CREATE VIEW IF NOT EXISTS EVENTS_NAMED AS SELECT ID, CREATED";
    // Column v01 gets the name of EventColumns[0], so that table must keep the order of InOrder or
    // the view would mislabel values. The quotes make SQLite read a name as an identifier even if
    // it is a keyword.
    for (int i = 0; i < ValueCount; ++i)
        sql += ", " + ColumnName(i + 1) + " AS \"" + support::EventColumns[static_cast<std::size_t>(i)].name + "\"";
    return sql + " FROM EVENTS";
}

std::string InsertSql()
{
    std::string columns = "CREATED", params = "?1";
    // ?1 is the creation time, so value i binds to parameter i + 1: v01 takes ?2, v37 takes ?38.
    // Insert counts its bindings the same way.
    for (int i = 1; i <= ValueCount; ++i) {
        columns += ", " + ColumnName(i);
        params += ", ?" + std::to_string(i + 1);
    }
    return "INSERT INTO EVENTS (" + columns + ") VALUES (" + params + ")";
}

// Fixed width, so sorting the texts sorts by time. 1500 ms after the epoch splits into second 1
// and remainder 500 and gives 1970-01-01T00:00:01.500Z.
std::string IsoUtc(std::chrono::system_clock::time_point t)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buffer;
}

// Owns one prepared statement for a scope. Finalizing null does nothing, so a failed prepare needs
// no special case; a copy would finalize the same statement twice.
class Statement
{
public:
    Statement(sqlite3 *db, const std::string &sql) { m_rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool Ok() const { return m_rc == SQLITE_OK; }
    sqlite3_stmt *Get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

bool Exec(sqlite3 *db, const char *sql, std::string &error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The message is allocated by SQLite, so it is copied into `error` before it is freed.
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

} // namespace

EventStore::~EventStore()
{
    Close();
}

void EventStore::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

bool EventStore::Open(const std::string &path, std::string &error)
{
    // Closing first means that a failed opening leaves the store closed, not on the earlier file.
    Close();
    namespace fileio = support::fileio;
    if (const int err = fileio::MakeFolders(fileio::ParentFolder(path)); err != 0) {
        error = "Ordner des Ereignisspeichers nicht anlegbar: " + support::SystemErrorText(err);
        return false;
    }
    // Made here rather than by SQLite, which would give a new file the rights
    // the umask leaves; the journals take over the file's rights.
    if (const int fd = fileio::CreateFile(path, O_RDWR | O_CLOEXEC); fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        // EEXIST passes, being the normal case of a store that is already there.
        error = "Ereignisspeicher nicht anlegbar: " + support::SystemErrorText(errno);
        return false;
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; without one the text comes from the result code.
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    // A write-ahead log does not work on shared network folders; the classic
    // rollback journal with full syncs does, and survives a power cut.
    if (!Exec(db, "PRAGMA journal_mode=DELETE", error) || !Exec(db, "PRAGMA synchronous=FULL", error) ||
        !Exec(db, CreateTableSql().c_str(), error) || !Exec(db, CreateViewSql().c_str(), error)) {
        sqlite3_close_v2(db);
        return false;
    }
    // Kept only after every step succeeded, so IsOpen also means that table and view exist.
    m_db = db;
    m_path = path;
    return true;
}

int64_t EventStore::Insert(const RecordEventValues &values, std::chrono::system_clock::time_point created,
                           std::string &error)
{
    if (!m_db) {
        error = "Ereignisspeicher nicht geöffnet";
        return 0;
    }
    Statement stmt(m_db, InsertSql());
    if (!stmt.Ok()) {
        error = sqlite3_errmsg(m_db);
        return 0;
    }
    std::string createdText = IsoUtc(created);
    sqlite3_bind_text(stmt.Get(), 1, createdText.c_str(), static_cast<int>(createdText.size()), SQLITE_TRANSIENT);
    int index = 2;
    for (const auto &value : values.InOrder()) {
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    // An empty text is stored as empty text, never as NULL.
                    sqlite3_bind_text(stmt.Get(), index, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int(stmt.Get(), index, v);
            },
            value);
        ++index;
    }
    if (sqlite3_step(stmt.Get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return 0;
    }
    // AUTOINCREMENT ids start at 1, which leaves 0 free to report failure.
    return sqlite3_last_insert_rowid(m_db);
}

} // namespace suite
