/*
 * Collects the values of one new row in memory and stores them with a single INSERT. open() finds
 * the table and loads its columns, set() checks each value against the declared type of its column
 * and keeps it in converted form, and update() builds the statement from the kept values and runs
 * it in a transaction of its own. The calls belong in that order, on a Database that must outlive
 * them, since only its address is kept. Values stay in place after update(), so a second call
 * inserts them again.
 */
#include "records/Recordset.h"
#include "records/Text.h"

#include "records/Database.h"
#include "records/RecordStore.h"
#include "records/Schema.h"

#include <cmath>
#include <limits>

namespace records {

namespace {

// Compares plain characters, so a sign or a blank fails whatever the locale; empty text is no
// number either.
bool IsDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// Takes "2024-05-31" or "2024-05-31 14:05:00". It checks the shape, not the calendar. The length
// test comes first because the fixed positions below rely on it.
bool IsIsoDate(std::string_view text)
{
    if (text.size() != 10 && text.size() != 19)
        return false;
    if (!IsDigits(text.substr(0, 4)) || text[4] != '-' || !IsDigits(text.substr(5, 2)) || text[7] != '-'
        || !IsDigits(text.substr(8, 2)))
        return false;
    if (text.size() == 10)
        return true;
    return text[10] == ' ' && IsDigits(text.substr(11, 2)) && text[13] == ':' && IsDigits(text.substr(14, 2))
        && text[16] == ':' && IsDigits(text.substr(17, 2));
}

// Integer fields take whole numbers in their range; a whole double is fine too.
std::optional<int64_t> WholeNumber(const FieldValue &value, int64_t min, int64_t max)
{
    int64_t n = 0;
    if (const auto *i = std::get_if<int64_t>(&value)) {
        n = *i;
    } else if (const auto *d = std::get_if<double>(&value)) {
        // 3.0 passes as 3, while 3.5 is refused, as is 40000.0 for a 16-bit field.
        if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < static_cast<double>(min)
            || *d > static_cast<double>(max))
            return std::nullopt;
        n = static_cast<int64_t>(*d);
    } else {
        // Text is not parsed: even "12" is refused for a number field.
        return std::nullopt;
    }
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

} // namespace

bool Recordset::open(Database &db, const std::string &tableName, std::string *error)
{
    // Cleared first, so that after a failed open() both set() and update() refuse instead of
    // working on the previous table.
    m_db = nullptr;
    m_fields.clear();

    Statement table(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    if (!table.ok() || !table.bindText(1, tableName)) {
        SetError(error, table.error());
        return false;
    }
    const auto found = table.step();
    // Done without a row means the table is absent; only Error carries a message from the
    // database.
    if (found != Statement::Step::Row) {
        SetError(error, found == Statement::Step::Error ? table.error()
                                                         : "in der Aktendatenbank fehlt die Tabelle " + tableName);
        return false;
    }
    // The lookup ignores ASCII case, so the table's own spelling is kept for the statements that
    // follow.
    m_table = table.columnText(0);

    Statement info(db, "SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid");
    if (!info.ok() || !info.bindText(1, m_table)) {
        SetError(error, info.error());
        return false;
    }
    Statement::Step step;
    while ((step = info.step()) == Statement::Step::Row) {
        Field f;
        f.name = info.columnText(0);
        const auto dao = DaoFieldFromDeclared(info.columnText(1));
        // A field of a type this layer does not know can still be left untouched.
        f.type = dao ? dao->type : 0;
        // Type 0 marks such a field: field() does not report it and set() refuses it.
        f.size = dao ? dao->size : 0;
        // A long-integer primary key is numbered by the database: set() refuses a value for it,
        // and update() checks the number it was given.
        f.autoIncrement = info.columnInt64(2) != 0 && f.type == dbLong;
        m_fields.push_back(std::move(f));
    }
    if (step == Statement::Step::Error) {
        SetError(error, info.error());
        m_fields.clear();
        return false;
    }
    // Set last, so a non-null m_db means the column list is complete.
    m_db = &db;
    return true;
}

std::optional<std::pair<int16_t, int32_t>> Recordset::field(std::string_view fieldName) const
{
    for (const Field &f : m_fields)
        if (NamesEqual(f.name, fieldName) && f.type != 0)
            return std::make_pair(f.type, f.size);
    return std::nullopt;
}

// A refused value changes nothing: the field keeps what it held before, or stays unset and is left
// out of the INSERT.
bool Recordset::set(std::string_view fieldName, FieldValue value, std::string *error)
{
    Field *field = nullptr;
    for (Field &f : m_fields)
        if (NamesEqual(f.name, fieldName))
            field = &f;
    if (!m_db || !field) {
        SetError(error, "no field " + std::string(fieldName));
        return false;
    }
    const auto refuse = [&](const std::string &why) {
        SetError(error, "field " + field->name + ": " + why);
        return false;
    };
    if (field->autoIncrement)
        return refuse("the value is given by the database");

    switch (field->type) {
    case dbText:
    case dbMemo: {
        std::string text;
        if (const auto *s = std::get_if<std::string>(&value))
            text = *s;
        else if (const auto *i = std::get_if<int64_t>(&value))
            text = std::to_string(*i);
        else
            return refuse("a number cannot be stored as text");
        // The limit itself still fits: with size 255, 255 characters pass and 256 are refused. A
        // memo field has no limit.
        if (field->type == dbText && TextLength(text) > static_cast<size_t>(field->size))
            return refuse("text longer than " + std::to_string(field->size) + " characters");
        field->value = std::move(text);
        return true;
    }
    case dbBoolean: {
        const auto n = WholeNumber(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        if (!n)
            return refuse("not a yes/no value");
        // Stored the way the suite's engine stores it: -1 for yes.
        field->value = int64_t{*n != 0 ? -1 : 0};
        return true;
    }
    case dbInteger:
    case dbLong: {
        const bool shortInt = field->type == dbInteger;
        const auto n = shortInt ? WholeNumber(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max())
                                : WholeNumber(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        if (!n)
            return refuse(shortInt ? "not a 16-bit integer" : "not a 32-bit integer");
        field->value = *n;
        return true;
    }
    case dbCurrency:
    case dbDouble: {
        // Integers become doubles here because update() chooses the binding by the type the value
        // holds, not by the column.
        if (const auto *i = std::get_if<int64_t>(&value))
            field->value = static_cast<double>(*i);
        else if (const auto *d = std::get_if<double>(&value); d && std::isfinite(*d))
            field->value = *d;
        else
            return refuse("not a number");
        return true;
    }
    case dbDate: {
        const auto *s = std::get_if<std::string>(&value);
        if (!s || !IsIsoDate(*s))
            return refuse("not a date");
        field->value = *s;
        return true;
    }
    default:
        return refuse("field type not supported");
    }
}

int64_t Recordset::update(std::string *error, const AlsoInTransaction &alsoWrite)
{
    if (!m_db) {
        SetError(error, "table not open");
        return 0;
    }
    std::string columns;
    std::string params;
    // These point into m_fields, which must not change until the values are bound.
    std::vector<const FieldValue *> values;
    for (const Field &f : m_fields) {
        if (!f.value)
            continue;
        if (!values.empty()) {
            columns += ", ";
            params += ", ";
        }
        columns += QuoteIdentifier(f.name);
        values.push_back(&*f.value);
        // The size after push_back is the 1-based parameter number: two set fields give "?1, ?2",
        // matching the binding index i + 1 below.
        params += "?" + std::to_string(values.size());
    }
    // With no field set, the column list would be empty, which SQLite does not accept; DEFAULT
    // VALUES still inserts a row.
    const std::string sql = values.empty()
        ? "INSERT INTO " + QuoteIdentifier(m_table) + " DEFAULT VALUES"
        : "INSERT INTO " + QuoteIdentifier(m_table) + " (" + columns + ") VALUES (" + params + ")";

    // BEGIN IMMEDIATE takes the write lock up front, waiting out another
    // writer for the busy timeout. A plain INSERT would first read and then
    // try to upgrade its lock, and SQLite gives up at once (without waiting)
    // when that upgrade could deadlock with another writer.
    std::string why;
    if (!m_db->exec("BEGIN IMMEDIATE", &why)) {
        SetError(error, why);
        return 0;
    }
    int64_t id = 0;
    {
        Statement insert(*m_db, sql);
        bool ok = insert.ok();
        for (size_t i = 0; ok && i < values.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (const auto *n = std::get_if<int64_t>(values[i]))
                ok = insert.bindInt64(index, *n);
            else if (const auto *d = std::get_if<double>(values[i]))
                ok = insert.bindDouble(index, *d);
            else
                ok = insert.bindText(index, std::get<std::string>(*values[i]));
        }
        if (ok)
            ok = insert.step() == Statement::Step::Done;
        if (ok) {
            // Read before alsoWrite runs, since an INSERT made there would replace the
            // connection's last row ID.
            id = m_db->lastInsertRowId();
            // The ID is a long-integer field; a row whose ID it cannot hold is not kept.
            bool longId = false;
            for (const Field &f : m_fields)
                longId = longId || f.autoIncrement;
            // 2147483647 is the last ID accepted. AddAkte narrows the result to int32_t, and 0 is
            // reserved for failure.
            if (longId && (id <= 0 || id > std::numeric_limits<int32_t>::max())) {
                why = "die Tabelle hat keine freie Nummer (ID) im Bereich einer langen Ganzzahl mehr";
                ok = false;
            }
        } else {
            why = insert.error();
        }
        // Runs only once the row is in, and must leave the transaction open; returning false takes
        // the row back too.
        if (ok && alsoWrite)
            ok = alsoWrite(*m_db, id, &why);
        if (!ok) {
            m_db->exec("ROLLBACK", nullptr);
            SetError(error, why);
            return 0;
        }
    }
    // A failed COMMIT, for instance on a busy database, can leave the transaction open; without
    // the ROLLBACK the next BEGIN on this connection would fail.
    if (!m_db->exec("COMMIT", &why)) {
        m_db->exec("ROLLBACK", nullptr);
        SetError(error, why);
        return 0;
    }
    return id;
}

} // namespace records
