#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Kept out of this header on purpose: only the record layer's .cpp files see sqlite3.h.
struct sqlite3;
struct sqlite3_stmt;

namespace records {

// How long a connection waits for a database that another workstation is
// writing before it gives up. The record files may lie on a shared folder, so
// a few seconds of waiting is better than losing an entry.
constexpr int DefaultBusyTimeoutMs = 8000;
void SetBusyTimeoutMs(int ms);
int BusyTimeoutMs();

// One SQLite connection with the record store's settings: rollback journal
// (no WAL, which needs shared memory that network folders do not offer), full
// synchronous writes and the busy timeout above. Errors are carried as text.
class Database
{
public:
    enum class Mode {
        ExistingOnly, // a missing file is an error, never created
        CreateOrOpen,
        ReadOnly, // never written, not even its settings (for copying it elsewhere)
    };

    Database() = default;
    ~Database();
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens path read-write. Returns false with *error set when the file
    // cannot be opened or is not a database.
    bool open(const std::string &path, Mode mode, std::string *error);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Runs SQL that carries no outside values (fixed statements, quoted names).
    bool exec(const std::string &sql, std::string *error);
    int64_t lastInsertRowId() const;
    std::string errorMessage() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// A prepared statement. Values only ever reach SQL through the bind calls.
class Statement
{
public:
    Statement(Database &db, const std::string &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_stmt != nullptr && m_error.empty(); }
    const std::string &error() const { return m_error; }
    // SQLite's extended result code of the last failure, 0 when none.
    int resultCode() const { return m_rc; }

    // Parameter indexes start at 1, as in SQLite.
    bool bindNull(int index);
    bool bindInt64(int index, int64_t value);
    bool bindDouble(int index, double value);
    // An empty text binds as empty text, never as NULL.
    bool bindText(int index, std::string_view value);

    enum class Step { Row, Done, Error };
    Step step();
    bool reset();

    int columnCount() const;
    std::string columnName(int column) const;
    bool columnIsNull(int column) const;
    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    // SQLite's storage class of the column value: "integer", "real", "text", "blob" or "null".
    std::string columnTypeName(int column) const;

private:
    bool check(int rc);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::string m_error;
    int m_rc = 0;
};

// Why a step on a record database failed, for the user: a German cause
// chosen by SQLite's result code (and the system's errno where SQLite names
// one), then the file and SQLite's own words in brackets. Every error text
// of Database and Statement has this form.
std::string DatabaseFailureText(int rc, int systemErrno, const std::string &path, const std::string &systemText);

// Whether a result code is a rule of the database refusing a row (a CHECK,
// NOT NULL, UNIQUE, foreign key or a trigger's RAISE), as opposed to a
// failure of the file or the connection.
bool IsConstraintCode(int rc);

// Quotes an SQL identifier (table, field or index name) by doubling its quotes,
// so a name can never end the identifier early. Names cannot be bound.
std::string QuoteIdentifier(std::string_view name);

// Letter-case-insensitive comparison for ASCII, the rule SQLite applies to names.
bool NamesEqual(std::string_view a, std::string_view b);

} // namespace records
