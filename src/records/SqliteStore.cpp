/*
 * Implements the record store on SQLite files, choosing the file from the patient ID and the root
 * folder. Most operations get their connection from Open, which keeps a single database open and
 * replaces it when another path is asked for. Storing an entry is the one operation here that
 * prepares a file first; the others work on files that exist. Entry, checksum and the caller's
 * last step are written as one transaction, so a failure is reported as a refusal and not as an
 * open outcome. Events and audit rows are turned away, since they are kept elsewhere.
 */
#include "records/SqliteStore.h"
#include "records/Text.h"

#include "records/Checksums.h"
#include "records/Database.h"
#include "records/RecordWithdrawal.h"
#include "records/Schema.h"
#include "records/StoredCopies.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace records {

namespace {

namespace fs = std::filesystem;

// Accepts names made of digits plus the extension in any letter case: "12.mdb" gives 12, while
// "12a.mdb" and ".mdb" give nullopt.
std::optional<int32_t> BlockOfFileName(const std::string &name)
{
    if (name.size() < 5)
        return std::nullopt;
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".MDB")
        return std::nullopt;
    const std::string digits = name.substr(0, name.size() - 4);
    // Nine digits reach at most 999999999, which fits int32_t, so neither stol nor the cast can
    // overflow.
    if (digits.empty() || digits.size() > 9
        || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return static_cast<int32_t>(std::stol(digits));
}

class SqliteStore final : public RecordStore
{
public:
    explicit SqliteStore(std::string root)
        : m_root(std::move(root))
    {
    }

    std::string Where(int32_t patientId) const override
    {
        return "die Aktendatenbank " + DatabasePathOf(m_root, patientId);
    }
    bool IsServer() const override { return false; }

    bool ReadFieldLimits(int32_t patientId, FieldLimits &limits, std::string *reason) override
    {
        const std::string path = DatabasePathOf(m_root, patientId);
        // Checked before the file itself: otherwise a missing folder would look like a block
        // without a database yet and be answered with the standard limits.
        if (FolderOfDatabaseMissing(path, reason))
            return false;
        std::error_code ec;
        // A block without a file has no declared sizes to read, so the standard limits apply.
        if (!fs::exists(path, ec)) {
            limits = StandardFieldLimits();
            return true;
        }
        Database *db = Open(path, reason);
        return db && ReadEntryFieldLimits(*db, path, limits, reason);
    }

    std::optional<EarlierEntry> FindSameDocument(int32_t patientId, const DocumentChecksum &sum,
                                                 const std::function<std::string(const std::string &)> &resolveSource,
                                                 std::string *error) override
    {
        const std::string path = idAkte(m_root, patientId);
        std::error_code ec;
        // A missing file means that nothing is on record, so this returns nullopt without touching
        // *error. A failed open below returns nullopt too, but with a reason.
        if (!fs::is_regular_file(path, ec))
            return std::nullopt;
        Database *db = Open(path, error);
        if (!db)
            return std::nullopt;
        // The qualifier is needed: unqualified, the name would find this member function and not
        // the free one.
        return records::FindSameDocument(*db, patientId, sum, resolveSource, error);
    }

    StoredEntry StoreEntry(NewEntry &e, PatientNumbers *patient, std::chrono::year_month_day today) override
    {
        StoredEntry out;
        const std::string path = DatabasePathOf(m_root, e.entry.APatId);
        // Changes the caller's entry, so the default user is visible there after the call.
        if (e.entry.AUserID.empty())
            e.entry.AUserID = "HL8";
        std::string reason;
        // Open never creates a file, so PrepareDatabaseFile has to succeed first.
        Database *db = PrepareDatabaseFile(path, &reason) ? Open(path, &reason) : nullptr;
        if (db) {
            AlsoInTransaction also;
            // Left empty when there is nothing to add to the transaction. Otherwise the checksum
            // is written first and beforeCommit runs last, only if that worked; a false from
            // either makes the whole addition fail. The captured reference to e is used only
            // during the AddAkte call.
            if (e.checksum || e.beforeCommit)
                also = [&e](Database &d, int64_t id, std::string *error) {
                    return (!e.checksum || RecordChecksum(d, id, *e.checksum, error))
                        && (!e.beforeCommit || e.beforeCommit(error));
                };
            out.id = AddAkte(*db, path, e.entry, patient, today, &reason, also);
        }
        // A local transaction either committed or was rolled back (a hot
        // journal is rolled back by the next opener): never Unknown here.
        if (out.id == 0)
            out.failure = {FailureKind::Refused, reason};
        return out;
    }

    std::optional<int32_t> FindFiling(int32_t, const std::string &, std::string *) override
    {
        // The files never leave an outcome open, so there is nothing to find.
        return 0;
    }

    std::optional<bool> RemoveUnnamedCopy(int32_t patientId, const std::string &file,
                                          const std::function<void()> &remove, std::string *error) override
    {
        // A connection of its own: it takes the write lock to wait out a
        // writer between naming its copy and committing.
        const auto named = records::EntryNamesFile(m_root, patientId, file, error);
        // The copy is removed only on a definite "not named". A nullopt means the question could
        // not be answered, so the file stays and the caller gets the nullopt.
        if (named && !*named)
            remove();
        return named;
    }

    StoreFailure WithdrawEntry(int32_t patientId, int32_t id, const AuditRow &) override
    {
        // A local transaction is never left open: removed or not, it is known.
        std::string reason;
        Database *db = Open(idAkte(m_root, patientId), &reason);
        // Failing to open the database and failing to delete both end as Refused, with the reason
        // from whichever step failed.
        if (db && DeleteAkte(*db, patientId, id, &reason))
            return {};
        return {FailureKind::Refused, reason};
    }

    // Matches the two methods below, which store nothing and answer with a message saying where
    // the data is kept.
    bool KeepsEventsAndAudit() const override { return false; }
    int64_t StoreEvent(const std::vector<EventValue> &, std::chrono::system_clock::time_point,
                       StoreFailure *failure) override
    {
        if (failure)
            *failure = {FailureKind::Refused,
                        "die Ereignisse liegen bei den Aktendatenbanken in der Ereignisdatei des Workflows"};
        return 0;
    }
    bool AppendAudit(const AuditRow &, std::string *error) override
    {
        SetError(error, "das Protokoll liegt bei den Aktendatenbanken im Ordner LOG");
        return false;
    }

    // Returns false only when the folder cannot be listed. A block that cannot be opened or read
    // goes to blockFailed and the walk continues with the next.
    bool WalkEntries(const std::function<bool(const EntryOnRecord &)> &visit,
                     const std::function<void(int32_t, const std::string &)> &blockFailed,
                     std::string *error) override
    {
        std::vector<std::pair<int32_t, std::string>> files;
        std::error_code ec;
        for (fs::directory_iterator it(m_root, ec), end; !ec && it != end; it.increment(ec)) {
            // Separate from ec, so that one entry whose type cannot be determined is skipped and
            // does not end the listing.
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc))
                continue;
            if (const auto block = BlockOfFileName(it->path().filename().string()))
                files.emplace_back(*block, it->path().string());
        }
        if (ec) {
            SetError(error, "der Ordner der Aktendatenbanken " + m_root + " ist nicht lesbar (" + ec.message() + ")");
            return false;
        }
        // Directory order is unspecified; sorting makes the walk go by block number. "7.mdb" and
        // "007.mdb" are both block 7 and follow each other by path.
        std::sort(files.begin(), files.end());
        for (const auto &[block, path] : files) {
            std::string why;
            Database *db = Open(path, &why);
            if (!db) {
                blockFailed(block, why);
                continue;
            }
            const bool withChecksums = HasTable(*db, ChecksumTable);
            // The three NULLs stand in for the checksum columns, so the loop reads the same
            // positions in both cases. The LEFT JOIN keeps entries that have no checksum row.
            Statement rows(*db, withChecksums
                                    ? "SELECT a.ID, a.PatientID, a.Quelle, c.SIZE, c.SHA256, c.ALGORITHM "
                                      "FROM \"PatientAkte\" a LEFT JOIN \"PatientAkteChecksum\" c ON c.ENTRYID = a.ID "
                                      "ORDER BY a.ID"
                                    : "SELECT ID, PatientID, Quelle, NULL, NULL, NULL FROM \"PatientAkte\" ORDER BY ID");
            // Starts as Error so that a statement that could not be prepared, for which the loop
            // never runs, is still reported below.
            Statement::Step step = Statement::Step::Error;
            while (rows.ok() && (step = rows.step()) == Statement::Step::Row) {
                EntryOnRecord e;
                e.block = block;
                e.id = static_cast<int32_t>(rows.columnInt64(0));
                e.patientId = static_cast<int32_t>(rows.columnInt64(1));
                if (!rows.columnIsNull(2))
                    e.quelle = rows.columnText(2);
                // SHA256 decides whether there is a checksum; it is NULL both for an unmatched
                // join and for a file without the checksum table.
                if (!rows.columnIsNull(4)) {
                    DocumentChecksum sum;
                    sum.size = static_cast<uint64_t>(rows.columnInt64(3));
                    sum.sha256 = rows.columnText(4);
                    sum.algorithm = rows.columnText(5);
                    e.checksum = sum;
                }
                // A false from visit ends the walk across all blocks, not just this one, and
                // counts as success. The callback runs while the SELECT is still open on m_db.
                if (!visit(e))
                    return true;
            }
            if (step == Statement::Step::Error)
                blockFailed(block, rows.error());
        }
        return true;
    }

    bool AddMissingChecksum(int32_t patientId, int32_t id, const DocumentChecksum &sum, std::string *error) override
    {
        Database *db = Open(idAkte(m_root, patientId), error);
        // Takes the write lock before looking, so that no other writer can add a checksum between
        // the check and the insert.
        if (!db || !db->exec("BEGIN IMMEDIATE", error))
            return false;
        Statement still(*db, std::string("SELECT 1 FROM \"PatientAkte\" a WHERE a.ID = ?1") + 
                                 (HasTable(*db, ChecksumTable)
                                      ? " AND NOT EXISTS (SELECT 1 FROM \"PatientAkteChecksum\" c WHERE c.ENTRYID = a.ID)"
                                      : ""));
        // Stays false when the entry is gone or already has a checksum; nothing is written then
        // and the method returns false.
        const bool missing = still.ok() && still.bindInt64(1, id) && still.step() == Statement::Step::Row;
        const bool ok = missing && RecordChecksum(*db, id, sum, error) && db->exec("COMMIT", error);
        if (!ok)
            db->exec("ROLLBACK", nullptr);
        return ok;
    }

private:
    // A failed query also gives false, the same as a missing table.
    static bool HasTable(Database &db, const char *name)
    {
        Statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        return st.ok() && st.bindText(1, name) && st.step() == Statement::Step::Row;
    }

    // The result points to m_db itself, so it is good only until a call with a different path
    // closes that connection.
    Database *Open(const std::string &path, std::string *reason)
    {
        if (m_db.isOpen() && m_path == path)
            return &m_db;
        m_db.close();
        // Cleared before the attempt, so that after a failed open m_path does not name a database
        // that is no longer open.
        m_path.clear();
        if (!m_db.open(path, Database::Mode::ExistingOnly, reason))
            return nullptr;
        m_path = path;
        return &m_db;
    }

    std::string m_root;
    Database m_db;
    std::string m_path;
};

} // namespace

// Touches no file yet; the first operation that needs a database opens it, so a wrong root shows
// up only then.
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string &recordStoreRoot)
{
    return std::make_unique<SqliteStore>(recordStoreRoot);
}

} // namespace records
