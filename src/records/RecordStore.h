#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace records {

// Record block number of a patient: id / 1000 rounded half to even, 0 for
// negative ids. Its decimal text names the database file and the document folder.
int32_t RecordBlockNumber(const int32_t &id);
std::string idpath(const int32_t &id);
// RecordStoreRoot + "/" + block + ".MDB", joined as plain text.
std::string idAkte(const std::string &recordStoreRoot, const int32_t &id);

// DAO type codes of the record database fields.
enum DaoType : int16_t {
    dbBoolean = 1,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbDouble = 7,
    dbDate = 8,
    dbText = 10,
    dbMemo = 12,
};

// Schema building blocks. None reports an outcome: a failing step changes nothing.
void CreateMDB(const std::string &path);
void Createmdbtable(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t type, int32_t size, int32_t attributes);
void Createmdbfield(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t type, int32_t size, int32_t attributes);
void CreateMDBIndex(const std::string &path, const std::string &tableName, const std::string &fieldName,
                    int16_t unique);
// Builds the whole PatientAkte database beside path and moves it into place
// only when no file has appeared there meanwhile. An existing file is never altered.
void CreatePatientAkteDatabase(const std::string &path);
// The same; false with a German *error when no file was made (also when one
// has appeared meanwhile, which the caller may well accept).
bool CreatePatientAkteDatabase(const std::string &path, std::string *error);

// The suite's patient values that the writer stores. Calls may throw; the
// fields they fill then stay untouched.
class PatientNumbers
{
public:
    virtual ~PatientNumbers() = default;
    virtual std::string PatientNumber() = 0;
    virtual std::string CaseNumber(int32_t patientId) = 0;
};

// The 19 arguments of one record entry, in call order.
struct AkteEntry
{
    int32_t APatId = 0;
    std::string Matchcode;
    std::string Gruppe;
    std::string TitelGruppe;
    int16_t DokTyp = 0;
    std::string File;
    std::string ATitle;
    std::string Source;
    std::string AUserID;
    std::string TableName;
    std::string PrintInfo;
    int32_t State = 0;
    int16_t Symbol = 0;
    int16_t GroupIndex = 0;
    std::string Note;
    int32_t Satzid = 0;
    std::string PropString;
    int32_t InOut = 0;
    std::string HASHValue;
};

// The text fields of an entry that name the document or hold what the user
// chose. A row is stored only when each of them takes its value whole; a
// PatientAkte table without one of them is refused like a missing table.
struct EntryTextField
{
    const char *field;                  // as in PatientAkteFields
    const char *label;                  // German, for messages: "der Titel"
    std::string AkteEntry::*argument;
};
extern const std::array<EntryTextField, 8> EntryTextFields;

// Characters each of EntryTextFields holds, by field name as in
// PatientAkteFields; a memo field holds any length (INT32_MAX).
using FieldLimits = std::map<std::string, int32_t>;

// The limits of the standard schema, as a new database gets them.
FieldLimits StandardFieldLimits();

// The limits of the patient's database below recordStoreRoot as its table
// declares them, or the standard ones when the file does not exist yet.
// False with a German *reason when the folder is missing or the database
// cannot be read, lacks PatientAkte or one of the fields.
bool ReadEntryFieldLimits(const std::string &recordStoreRoot, int32_t patientId, FieldLimits &limits,
                          std::string *reason);

// German: "der Titel ist 300 Zeichen lang; das Feld "Titel" fasst höchstens 255 Zeichen".
std::string TooLongText(const std::string &field, size_t length, int32_t limit);

// The first value of entry that its field cannot hold whole (German, as
// TooLongText), or nullopt when all fit.
std::optional<std::string> FindTooLong(const AkteEntry &entry, const FieldLimits &limits);

// Writes one PatientAkte row into the patient's database below recordStoreRoot,
// creating the database when missing. Returns the new row's ID, or 0 when no
// row was stored; then *reason (when given) says why, in German, naming the
// file. No row is stored unless each of EntryTextFields takes its value whole.
// An empty entry.AUserID becomes "HL8" (the caller sees the change).
int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason = nullptr);

class Database;
// Writes more rows in the same transaction as the entry (its checksum), after
// the entry's INSERT and with its ID; when that fails, the entry is not stored either.
using AlsoInTransaction = std::function<bool(Database &, int64_t id, std::string *error)>;
int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite);

// The steps above on a database the caller keeps open; path names it in messages.
int32_t AddAkte(Database &db, const std::string &path, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite);
bool ReadEntryFieldLimits(Database &db, const std::string &path, FieldLimits &limits, std::string *reason);
// Creates the database file when missing; false with a German *reason when
// its folder is missing or no file could be made.
bool PrepareDatabaseFile(const std::string &path, std::string *reason);
bool FolderOfDatabaseMissing(const std::string &path, std::string *reason);
// The path of the patient's database as the writer uses it (blanks at both ends trimmed).
std::string DatabasePathOf(const std::string &recordStoreRoot, int32_t patientId);

} // namespace records
