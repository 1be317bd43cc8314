#pragma once

#include "records/RecordStore.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace records {

class Database;

// DAO field attributes that change how a field is declared.
constexpr int32_t dbFixedField = 1;
constexpr int32_t dbVariableField = 2;
constexpr int32_t dbAutoIncrField = 16;
constexpr int32_t dbUpdatableField = 32;

// Longest text field the record store accepts, as the original engine did.
constexpr int32_t MaxTextSize = 255;

struct FieldDef
{
    const char *name;
    int16_t type;
    int32_t size;
    int32_t attributes;
};

struct IndexDef
{
    const char *name; // also the one field it covers
    int16_t unique;
};

constexpr const char *PatientAkteTable = "PatientAkte";

// The stored format of every record database, in creation order. Unusual
// entries (doubles for PatientID/Typ/SatzID, sizes 2 and 8 passed with long
// integers, MATCHCODE as the one fixed text field) are the suite's format.
extern const std::array<FieldDef, 28> PatientAkteFields;
// The field of that name (in any case), nullptr when PatientAkte has none.
const FieldDef *PatientAkteField(std::string_view name);
extern const std::array<IndexDef, 11> PatientAkteIndexes;

// The SQLite column definition (without the name) that stands for a DAO field.
// The declared type name carries the DAO type, and for text fields the size,
// so both can be read back from the file with PRAGMA table_info:
//
//   DAO type          declared as                      SQLite affinity
//   dbBoolean   (1)   BIT                              numeric
//   dbInteger   (3)   SMALLINT                         integer
//   dbLong      (4)   INTEGER                          integer
//     + dbAutoIncrField: INTEGER PRIMARY KEY AUTOINCREMENT (never reuses an ID)
//   dbCurrency  (5)   CURRENCY                         numeric
//   dbDouble    (7)   DOUBLE                           real
//   dbDate      (8)   DATETIME                         numeric; holds ISO text "YYYY-MM-DD"
//   dbText     (10)   TEXT(size), CHECK length <= size text
//   dbMemo     (12)   LONGTEXT                         text
//
// Memo is not declared "MEMO": that name would get numeric affinity and turn
// a text such as "007" into the number 7. Returns nullopt for a type code or
// size the record store does not know, or autoincrement on anything but dbLong.
std::optional<std::string> ColumnDefinition(std::string_view quotedName, int16_t type, int32_t size,
                                            int32_t attributes);

// The DAO type and size a declared type stands for: the text size for dbText,
// the stored width for the other types (as DAO's Field.Size reports it).
struct DaoField
{
    int16_t type = 0;
    int32_t size = 0;
};
std::optional<DaoField> DaoFieldFromDeclared(std::string_view declaredType);

// Schema steps on an open connection. Each returns false with *error set and
// leaves nothing changed when the database refuses the step.
bool CreateTable(Database &db, const std::string &tableName, const std::string &fieldName, int16_t type,
                 int32_t size, int32_t attributes, std::string *error);
bool AddField(Database &db, const std::string &tableName, const std::string &fieldName, int16_t type,
              int32_t size, int32_t attributes, std::string *error);
bool AddIndex(Database &db, const std::string &tableName, const std::string &fieldName, int16_t unique,
              std::string *error);

// The whole PatientAkte table with its fields and indexes, in one transaction.
bool CreatePatientAkteSchema(Database &db, std::string *error);

// Characters of a UTF-8 text counted the way SQLite's length() counts them,
// so that a text this layer accepts also passes the table's CHECK.
size_t TextLength(std::string_view utf8);

} // namespace records
