#include "records/Checksums.h"

#include "records/Database.h"
#include "records/RecordStore.h"
#include "support/Sha256.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace records {

namespace {

void SetError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

bool HasChecksumTable(Database &db)
{
    Statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    return st.ok() && st.bindText(1, ChecksumTable) && st.step() == Statement::Step::Row;
}

} // namespace

bool EnsureChecksumTable(Database &db, std::string *error)
{
    // ENTRYID is the PatientAkte ID of the entry; the index on the checksum
    // keeps the duplicate lookup a tree search however many entries there are.
    return db.exec("CREATE TABLE IF NOT EXISTS \"PatientAkteChecksum\" ("
                   "ENTRYID INTEGER PRIMARY KEY, "
                   "SIZE INTEGER NOT NULL, "
                   "SHA256 TEXT NOT NULL, "
                   "ALGORITHM TEXT NOT NULL); "
                   "CREATE INDEX IF NOT EXISTS \"PatientAkteChecksum_SHA256\" ON \"PatientAkteChecksum\" (SHA256)",
                   error);
}

bool RecordChecksum(Database &db, int64_t id, const DocumentChecksum &sum, std::string *error)
{
    if (!EnsureChecksumTable(db, error))
        return false;
    // REPLACE: a row left behind by an entry that was deleted by other means
    // must not stop the new entry that owns the ID now.
    Statement st(db, "INSERT OR REPLACE INTO \"PatientAkteChecksum\" (ENTRYID, SIZE, SHA256, ALGORITHM) "
                     "VALUES (?1, ?2, ?3, ?4)");
    if (!st.ok() || !st.bindInt64(1, id) || !st.bindInt64(2, static_cast<int64_t>(sum.size))
        || !st.bindText(3, sum.sha256) || !st.bindText(4, sum.algorithm) || st.step() != Statement::Step::Done) {
        SetError(error, "the checksum was not stored: " + st.error());
        return false;
    }
    return true;
}

std::optional<EarlierEntry> FindSameDocument(const std::string &recordStoreRoot, int32_t patientId,
                                             const DocumentChecksum &sum,
                                             const std::function<std::string(const std::string &)> &resolveSource,
                                             std::string *error)
{
    const std::string path = idAkte(recordStoreRoot, patientId);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    Database db;
    if (!db.open(path, Database::Mode::ExistingOnly, error))
        return std::nullopt;
    const auto entryOf = [](Statement &st, bool byContent) {
        EarlierEntry e;
        e.id = static_cast<int32_t>(st.columnInt64(0));
        e.date = st.columnText(1).substr(0, 10);
        e.title = st.columnText(2);
        e.byContent = byContent;
        return e;
    };

    const bool hasTable = HasChecksumTable(db);
    if (hasTable) {
        Statement st(db, "SELECT a.ID, a.ErstelltAm, a.Titel FROM \"PatientAkteChecksum\" c "
                         "JOIN \"PatientAkte\" a ON a.ID = c.ENTRYID "
                         "WHERE c.SHA256 = ?1 AND c.SIZE = ?2 AND a.PatientID = ?3 ORDER BY a.ID LIMIT 1");
        if (!st.ok() || !st.bindText(1, sum.sha256) || !st.bindInt64(2, static_cast<int64_t>(sum.size))
            || !st.bindInt64(3, patientId)) {
            SetError(error, st.error());
            return std::nullopt;
        }
        const auto step = st.step();
        if (step == Statement::Step::Row)
            return entryOf(st, false);
        if (step == Statement::Step::Error) {
            SetError(error, st.error());
            return std::nullopt;
        }
    }

    // Entries filed before checksums were recorded (or by other programs):
    // only a stored copy of the same size is read and compared.
    const std::string legacy = hasTable
        ? "SELECT a.ID, a.ErstelltAm, a.Titel, a.Quelle FROM \"PatientAkte\" a WHERE a.PatientID = ?1 "
          "AND NOT EXISTS (SELECT 1 FROM \"PatientAkteChecksum\" c WHERE c.ENTRYID = a.ID) ORDER BY a.ID"
        : "SELECT a.ID, a.ErstelltAm, a.Titel, a.Quelle FROM \"PatientAkte\" a WHERE a.PatientID = ?1 ORDER BY a.ID";
    Statement st(db, legacy);
    if (!st.ok() || !st.bindInt64(1, patientId)) {
        SetError(error, st.error());
        return std::nullopt;
    }
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        if (st.columnIsNull(3))
            continue;
        const std::string copy = resolveSource(st.columnText(3));
        struct stat info {};
        if (copy.empty() || ::stat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<uint64_t>(info.st_size) != sum.size)
            continue;
        std::string hex;
        uint64_t read = 0;
        if (support::Sha256OfFile(copy, hex, read) == 0 && read == sum.size && hex == sum.sha256)
            return entryOf(st, true);
    }
    if (step == Statement::Step::Error)
        SetError(error, st.error());
    return std::nullopt;
}

} // namespace records
