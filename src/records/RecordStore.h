#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// Writes one PatientAkte row into the patient's database below recordStoreRoot,
// creating the database when missing. Returns the new row's ID, or 0 when no
// row was stored; then *reason (when given) says why, in plain words.
// An empty entry.AUserID becomes "HL8" (the caller sees the change).
int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason = nullptr);

class Database;
// Writes more rows in the same transaction as the entry (its checksum), after
// the entry's INSERT and with its ID; when that fails, the entry is not stored either.
using AlsoInTransaction = std::function<bool(Database &, int64_t id, std::string *error)>;
int32_t AddAkte(const std::string &recordStoreRoot, AkteEntry &entry, PatientNumbers *patient,
                std::chrono::year_month_day today, std::string *reason, const AlsoInTransaction &alsoWrite);

} // namespace records
