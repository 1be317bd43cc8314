#pragma once

#include "records/Checksums.h"
#include "records/RecordStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace records {

// How a failed step on the record store ended, decided once per backend from
// the database's own code (SQLite result code, PostgreSQL SQLSTATE), never
// from its English words.
enum class FailureKind {
    None,
    Retry,   // nothing was written and the same step may succeed when repeated
    Refused, // nothing was written; the reason says why, in German
    Unknown, // the store may or may not hold what was written (connection lost during COMMIT)
};

struct StoreFailure
{
    FailureKind kind = FailureKind::None;
    std::string reason; // German, for the user; names the file or the server
    explicit operator bool() const { return kind != FailureKind::None; }
};

// One line of the audit log as a store that keeps the log holds it.
struct AuditRow
{
    std::chrono::system_clock::time_point time;
    std::string workstation;
    std::string login;
    int32_t patient = 0;
    std::string outcome;
    std::string document;
    int32_t entryId = 0;
    std::string storedName;
    std::string checksum;
    std::string reason;
    std::string filingId;
};

// What a filing hands the store for its entry: the entry's values, the
// checksum of its copy and the filing's own unique id. The store writes the
// entry and its checksum row in one transaction.
struct NewEntry
{
    AkteEntry entry;
    std::optional<DocumentChecksum> checksum;
    std::string filingId;            // made by the workstation, unique per filing
    // Where the store keeps the audit log, the entry's "filed" row goes in
    // the entry's own transaction: workstation, login and document come
    // from here, the rest from the entry. The SQLite files leave the log to
    // the workstation's file.
    AuditRow audit;
    // Runs after the rows are written and before they are committed (the
    // filing gives its copy the final name here); false rolls them back.
    std::function<bool(std::string *error)> beforeCommit;
};

struct StoredEntry
{
    int32_t id = 0;
    StoreFailure failure;
};

// One entry as `pellidor-admin check` walks it.
struct EntryOnRecord
{
    int32_t block = 0;
    int32_t id = 0;
    int32_t patientId = 0;
    std::optional<std::string> quelle;
    std::optional<DocumentChecksum> checksum;
};

// One value of a workflow event, in hand-over order.
using EventValue = std::variant<int64_t, std::string>;

// The record store of a practice: the SQLite files below [PATH] AKTEN, or
// the practice server that [DATENBANK] Server names. Everything above this
// layer reaches the entries only through this interface. One object serves
// one filing (or one check) from its first step to its last; it is not
// shared between threads.
class RecordStore
{
public:
    virtual ~RecordStore() = default;

    // "die Aktendatenbank <file>" or "der Praxis-Server", for messages.
    virtual std::string Where(int32_t patientId) const = 0;
    virtual bool IsServer() const = 0;

    // Characters each of EntryTextFields holds for entries of the patient.
    // False with a German *reason when the store cannot be read.
    virtual bool ReadFieldLimits(int32_t patientId, FieldLimits &limits, std::string *reason) = 0;

    // An entry of the patient that already holds a document with this
    // checksum (or, for entries without one, a stored copy of the same
    // content; resolveSource turns a Quelle value into a path). *error is set
    // only when the store could not be searched.
    virtual std::optional<EarlierEntry> FindSameDocument(
        int32_t patientId, const DocumentChecksum &sum,
        const std::function<std::string(const std::string &)> &resolveSource, std::string *error) = 0;

    // Stores the entry (an empty AUserID becomes "HL8", as the writer always
    // did) with its checksum row in one transaction. id 0 and a failure when
    // nothing was stored, or FailureKind::Unknown when that cannot be told.
    virtual StoredEntry StoreEntry(NewEntry &entry, PatientNumbers *patient, std::chrono::year_month_day today) = 0;

    // Whether the entry of this filing exists, asked after an Unknown
    // outcome: its id, 0 when it certainly does not, nullopt when the store
    // cannot say (still unreachable).
    virtual std::optional<int32_t> FindFiling(int32_t patientId, const std::string &filingId, std::string *reason) = 0;

    // For the sweep of leftovers: calls `remove` (which deletes the stored
    // copy `file` of the patient) unless a committed entry names the copy
    // (its FILE field), deciding and removing under the lock an entry's
    // transaction takes on that name, so that no filing can commit an entry
    // naming the copy meanwhile. True: named, kept; false: removed; nothing
    // (and kept) when the store cannot tell now.
    virtual std::optional<bool> RemoveUnnamedCopy(int32_t patientId, const std::string &file,
                                                  const std::function<void()> &remove, std::string *error) = 0;

    // Removes entry `id` of the patient and its checksum row in one
    // transaction, for a filing given up after its entry was written; where
    // the store keeps the audit log, an audit row naming the entry goes with
    // it (`who` gives its workstation, login and document). No failure only
    // when exactly that entry was removed; Refused when it stays; Unknown
    // when the answer was lost and whether it was removed cannot be told.
    virtual StoreFailure WithdrawEntry(int32_t patientId, int32_t id, const AuditRow &who) = 0;

    // Whether the store keeps the workflow events and the audit log itself
    // (the server does); otherwise they stay with their files. Such a store
    // writes each entry's "filed" row with the entry (NewEntry::audit), so
    // the filing writes no separate one.
    virtual bool KeepsEventsAndAudit() const = 0;
    // Why the store cannot be used at all, once a step found out that the
    // server's schema is missing or of another version, or that the check
    // of it is refused (a store opened with StoreSettings::deferSchemaCheck
    // learns it with its first statement): nothing may be filed then, and
    // no question helps.
    virtual std::optional<std::string> Unusable() const { return std::nullopt; }
    // The event's id; 0 and a German *failure when it was not stored, or
    // (FailureKind::Unknown) when its answer was lost and that cannot be told.
    virtual int64_t StoreEvent(const std::vector<EventValue> &values, std::chrono::system_clock::time_point created,
                               StoreFailure *failure) = 0;
    // The audit row; a store on the server records the session's role as its
    // login (row.login is kept beside it as the program's own claim).
    virtual bool AppendAudit(const AuditRow &row, std::string *error) = 0;

    // For pellidor-admin check: every entry, block by block in rising order
    // of ID. visit returns false to stop. A block whose database cannot be
    // read is reported through blockFailed and skipped.
    virtual bool WalkEntries(const std::function<bool(const EntryOnRecord &)> &visit,
                             const std::function<void(int32_t block, const std::string &reason)> &blockFailed,
                             std::string *error) = 0;
    // Records the checksum of an entry that has none yet; false (and no
    // change) when the entry is gone or has one meanwhile.
    virtual bool AddMissingChecksum(int32_t patientId, int32_t id, const DocumentChecksum &sum,
                                    std::string *error) = 0;
};

// Where a practice keeps its entries.
struct StoreSettings
{
    std::string recordStoreRoot; // [PATH] AKTEN, for the SQLite files
    std::string server;          // [DATENBANK] Server; empty: the SQLite files
    std::string workstation;     // for application_name
    std::string program;         // for application_name
    // A server's schema is checked together with the store's first
    // statement instead of in a round trip of its own when it is opened;
    // Unusable() then says why, should it not fit. For the filing, whose
    // first statement is the duplicate lookup.
    bool deferSchemaCheck = false;
};

// [DATENBANK] Server of the profile file, blanks at both ends trimmed.
std::string ServerSetting(const std::string &stdConfFile);

// Opens the practice's store: the SQLite files when settings.server is empty,
// otherwise the server and nothing else. nullptr with a German *reason when
// the server cannot be reached or its schema is missing or newer than this
// program knows.
std::unique_ptr<RecordStore> OpenRecordStore(const StoreSettings &settings, std::string *reason);

// A fresh filing id: 32 random hex digits in the form of a UUID (version 4).
std::string NewFilingId();

} // namespace records
