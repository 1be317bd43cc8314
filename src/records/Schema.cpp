#include "records/Schema.h"
#include "records/Text.h"

#include "records/Database.h"

#include <cctype>
#include <charconv>

namespace records {

// ID has to stay first: it is created with the table, and SQLite cannot add a primary key column
// afterwards. Of the attribute bits only 16 changes the declaration, so 17 makes ID the
// autoincrement key while 1, 2 and 32 have no effect. Sizes count for dbText alone; the 2 given
// for Sort is ignored and the column becomes a plain INTEGER.
const std::array<FieldDef, 28> PatientAkteFields = {{
    {"ID", dbLong, 4, 17},
    {"PatientID", dbDouble, 8, 1},
    {"PatientFallNr", dbText, 30, 2},
    {"PatNr", dbText, 20, 2},
    {"PatNrExt", dbText, 20, 2},
    {"Typ", dbDouble, 8, 1},
    {"MATCHCODE", dbText, 60, 1},
    {"INOUT", dbLong, 4, 2},
    {"Gruppe", dbText, 100, 2},
    {"SUBGruppe", dbText, 100, 2},
    {"Quelle", dbText, 255, 2},
    {"FILE", dbText, 150, 2},
    {"Tabelle", dbText, 50, 2},
    {"SatzID", dbDouble, 8, 1},
    {"Druck", dbMemo, 0, 2},
    {"Titel", dbText, 255, 2},
    {"ErstelltVon", dbText, 60, 2},
    {"Sort", dbLong, 2, 1},
    {"Symbol", dbInteger, 0, 1},
    {"WERT", dbCurrency, 2, 1},
    {"DIGGISET", dbBoolean, 4, 32},
    {"HASHVALUE", dbText, 80, 32},
    {"Note", dbText, 250, 2},
    {"ErstelltAm", dbDate, 8, 1},
    {"GeaendertVon", dbText, 60, 2},
    {"GeaendertAm", dbDate, 8, 1},
    {"Status", dbLong, 8, 1},
    {"Propertys", dbMemo, 0, 1},
}};

const FieldDef *PatientAkteField(std::string_view name)
{
    for (const FieldDef &f : PatientAkteFields)
        if (NamesEqual(f.name, name))
            return &f;
    return nullptr;
}

// The index on Quelle is named in lower case; the suite's files have it so.
const std::array<IndexDef, 11> PatientAkteIndexes = {{
    {"ID", 1},
    {"PatientID", 0},
    {"PatientFallNr", 0},
    {"PatNr", 0},
    {"PatNrExt", 0},
    {"ErstelltVon", 0},
    {"SatzID", 0},
    {"Typ", 0},
    {"MATCHCODE", 0},
    {"quelle", 0},
    {"FILE", 0},
}};

namespace {

bool ValidName(const std::string &name, std::string *error)
{
    // SQLite reads SQL text only up to the first NUL, so a name containing one could cut the
    // statement short.
    if (name.empty() || name.find('\0') != std::string::npos) {
        SetError(error, "invalid name");
        return false;
    }
    return true;
}

std::string Upper(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Adds the name check and quoting to ColumnDefinition. A nullopt has already been reported through
// error, so callers just return false.
std::optional<std::string> Definition(const std::string &fieldName, int16_t type, int32_t size,
                                      int32_t attributes, std::string *error)
{
    if (!ValidName(fieldName, error))
        return std::nullopt;
    auto def = ColumnDefinition(QuoteIdentifier(fieldName), type, size, attributes);
    if (!def)
        SetError(error, "field " + fieldName + ": type " + std::to_string(type) + " with size "
                            + std::to_string(size) + " is not supported");
    return def;
}

} // namespace

std::optional<std::string> ColumnDefinition(std::string_view quotedName, int16_t type, int32_t size,
                                            int32_t attributes)
{
    const std::string name(quotedName);
    // Tested before the type switch because the key needs its own declaration; SQLite allows
    // AUTOINCREMENT only on an INTEGER PRIMARY KEY, hence the dbLong condition.
    if (attributes & dbAutoIncrField) {
        if (type != dbLong)
            return std::nullopt;
        return name + " INTEGER PRIMARY KEY AUTOINCREMENT";
    }
    switch (type) {
    case dbBoolean:
        return name + " BIT";
    case dbInteger:
        return name + " SMALLINT";
    case dbLong:
        return name + " INTEGER";
    case dbCurrency:
        return name + " CURRENCY";
    case dbDouble:
        return name + " DOUBLE";
    case dbDate:
        return name + " DATETIME";
    case dbText: {
        if (size < 1 || size > MaxTextSize)
            return std::nullopt;
        const std::string n = std::to_string(size);
        // SQLite ignores the number in TEXT(30), so the CHECK is what enforces the limit. A NULL
        // still passes, because length(NULL) <= 30 is NULL and a CHECK fails only on a false
        // result.
        return name + " TEXT(" + n + ") CHECK (length(" + name + ") <= " + n + ")";
    }
    case dbMemo:
        return name + " LONGTEXT";
    default:
        return std::nullopt;
    }
}

// An autoincrement key comes back as plain dbLong, since its declared type is just INTEGER.
std::optional<DaoField> DaoFieldFromDeclared(std::string_view declaredType)
{
    const std::string t = Upper(declaredType);
    if (t == "BIT")
        return DaoField{dbBoolean, 1};
    if (t == "SMALLINT")
        return DaoField{dbInteger, 2};
    if (t == "INTEGER")
        return DaoField{dbLong, 4};
    if (t == "CURRENCY")
        return DaoField{dbCurrency, 8};
    if (t == "DOUBLE")
        return DaoField{dbDouble, 8};
    if (t == "DATETIME")
        return DaoField{dbDate, 8};
    if (t == "LONGTEXT")
        return DaoField{dbMemo, 0};
    // The length test rules out "TEXT()", which has no digits between the parentheses.
    if (t.size() > 6 && t.starts_with("TEXT(") && t.back() == ')') {
        int32_t size = 0;
        const char *first = t.data() + 5;
        const char *last = t.data() + t.size() - 1;
        // The whole text between the parentheses must be the number: "TEXT(30)" parses characters
        // 5 and 6 to 30 and ends exactly at the closing parenthesis, while "TEXT(30 )" stops early
        // and is refused, as is "TEXT(256)" for its size.
        const auto [end, ec] = std::from_chars(first, last, size);
        if (ec == std::errc() && end == last && size >= 1 && size <= MaxTextSize)
            return DaoField{dbText, size};
    }
    return std::nullopt;
}

bool CreateTable(Database &db, const std::string &tableName, const std::string &fieldName, int16_t type,
                 int32_t size, int32_t attributes, std::string *error)
{
    if (!ValidName(tableName, error))
        return false;
    const auto def = Definition(fieldName, type, size, attributes, error);
    if (!def)
        return false;
    return db.exec("CREATE TABLE " + QuoteIdentifier(tableName) + " (" + *def + ")", error);
}

bool AddField(Database &db, const std::string &tableName, const std::string &fieldName, int16_t type,
              int32_t size, int32_t attributes, std::string *error)
{
    if (!ValidName(tableName, error))
        return false;
    const auto def = Definition(fieldName, type, size, attributes, error);
    if (!def)
        return false;
    // Existing rows get NULL in the new column. A definition with dbAutoIncrField is refused by
    // SQLite here.
    return db.exec("ALTER TABLE " + QuoteIdentifier(tableName) + " ADD COLUMN " + *def, error);
}

bool AddIndex(Database &db, const std::string &tableName, const std::string &fieldName, int16_t unique,
              std::string *error)
{
    if (!ValidName(tableName, error) || !ValidName(fieldName, error))
        return false;
    // CREATE INDEX would also accept an expression or a quoted string as the
    // indexed "column"; the field has to exist, so check that first.
    Statement field(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE");
    if (!field.ok() || !field.bindText(1, tableName) || !field.bindText(2, fieldName)) {
        SetError(error, field.error());
        return false;
    }
    const auto found = field.step();
    // No row without an error means the field does not exist, so the two cases get different
    // messages.
    if (found != Statement::Step::Row) {
        SetError(error, found == Statement::Step::Error ? field.error()
                                                         : "no field " + fieldName + " in table " + tableName);
        return false;
    }
    // The index takes the field's name. SQLite keeps index names unique within a database file, so
    // a second table there cannot index a field of the same name through this function.
    const std::string name = QuoteIdentifier(fieldName);
    return db.exec(std::string(unique != 0 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + " ON "
                       + QuoteIdentifier(tableName) + " (" + name + " ASC)",
                   error);
}

bool CreatePatientAkteSchema(Database &db, std::string *error)
{
    // SQLite does not nest BEGIN, so the connection must not already be in a transaction.
    if (!db.exec("BEGIN IMMEDIATE", error))
        return false;
    // A SQLite table cannot be created without columns, which is why the first field goes in here
    // and the loop below starts at 1.
    bool ok = CreateTable(db, PatientAkteTable, PatientAkteFields[0].name, PatientAkteFields[0].type,
                          PatientAkteFields[0].size, PatientAkteFields[0].attributes, error);
    for (size_t i = 1; ok && i < PatientAkteFields.size(); ++i) {
        const FieldDef &f = PatientAkteFields[i];
        ok = AddField(db, PatientAkteTable, f.name, f.type, f.size, f.attributes, error);
    }
    // Indexes come after all fields because AddIndex refuses a field that is not there yet.
    for (size_t i = 0; ok && i < PatientAkteIndexes.size(); ++i)
        ok = AddIndex(db, PatientAkteTable, PatientAkteIndexes[i].name, PatientAkteIndexes[i].unique, error);
    if (ok)
        ok = db.exec("COMMIT", error);
    // Also covers a failed COMMIT, which can leave the transaction open. The null error pointer
    // keeps the message of the step that failed.
    if (!ok)
        db.exec("ROLLBACK", nullptr);
    return ok;
}

size_t TextLength(std::string_view utf8)
{
    // Like SQLite: a lead byte (0xC0 and up) swallows the continuation bytes
    // after it; every other byte counts as one character. Unlike SQLite an
    // embedded NUL does not end the count, so this count is never the smaller.
    size_t count = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i++]);
        ++count;
        // "Müller" is 7 bytes: 0xC3 is counted and the 0xBC after it skipped, which gives 6.
        if (c >= 0xC0)
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
                ++i;
    }
    return count;
}

} // namespace records
