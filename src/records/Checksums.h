#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace records {

class Database;

// A table of its own beside PatientAkte, one row per entry whose stored copy
// was hashed. PatientAkte itself and its HASHVALUE field stay as the suite
// defines them; this table is additional and is created on the first write
// into a database that lacks it (databases made by older versions).
inline constexpr const char *ChecksumTable = "PatientAkteChecksum";

struct DocumentChecksum
{
    uint64_t size = 0;
    std::string sha256;               // 64 lower-case hex digits
    std::string algorithm = "SHA-256";
};

// Creates the checksum table and its index when they are missing.
bool EnsureChecksumTable(Database &db, std::string *error);

// Records the checksum of entry `id`. Meant to run inside the transaction
// that inserts the entry, so that both rows are stored or neither is.
bool RecordChecksum(Database &db, int64_t id, const DocumentChecksum &sum, std::string *error);

// Removes the checksum row of entry `id`, if any; meant to run in the
// transaction that removes the entry.
bool RemoveChecksum(Database &db, int64_t id, std::string *error);

// An entry of the patient that already holds the document.
struct EarlierEntry
{
    int32_t id = 0;
    std::string date;  // ErstelltAm as stored, "YYYY-MM-DD"
    std::string title;
    bool byContent = false; // found by comparing the stored copy, not by a recorded checksum
};

// Looks for an entry of `patientId` in the patient's record database that
// holds a document with the same checksum; for entries without a recorded
// checksum, for a stored copy of the same size and content. `resolveSource`
// turns a Quelle value into a path on this workstation. A missing database
// finds nothing; *error is set only when the database could not be searched.
std::optional<EarlierEntry> FindSameDocument(const std::string &recordStoreRoot, int32_t patientId,
                                             const DocumentChecksum &sum,
                                             const std::function<std::string(const std::string &)> &resolveSource,
                                             std::string *error);

// The same in a database the caller keeps open.
std::optional<EarlierEntry> FindSameDocument(Database &db, int32_t patientId, const DocumentChecksum &sum,
                                             const std::function<std::string(const std::string &)> &resolveSource,
                                             std::string *error);

} // namespace records
