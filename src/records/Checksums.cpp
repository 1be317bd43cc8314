#include "records/Checksums.h"
#include "records/Text.h"

#include "records/Database.h"
#include "records/RecordStore.h"
#include "support/Sha256.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace records {

namespace {

bool HasChecksumTable(Database &db)
{
    Statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    return st.ok() && st.bindText(1, ChecksumTable) && st.step() == Statement::Step::Row;
}

} // namespace

bool EnsureChecksumTable(Database &db, std::string *error)
{
    // ENTRYID is the PatientAkte ID of the entry, PATIENTID its patient. The
    // index on the checksum keeps the duplicate lookup a tree search however
    // many entries there are; the one on the patient lets the lookup tell the
    // patient's entries without a checksum from the index alone.
    return db.exec("CREATE TABLE IF NOT EXISTS \"PatientAkteChecksum\" ("
                   "ENTRYID INTEGER PRIMARY KEY, "
                   "PATIENTID INTEGER NOT NULL, "
                   "SIZE INTEGER NOT NULL, "
                   "SHA256 TEXT NOT NULL, "
                   "ALGORITHM TEXT NOT NULL); "
                   "CREATE INDEX IF NOT EXISTS \"PatientAkteChecksum_SHA256\" ON \"PatientAkteChecksum\" (SHA256); "
                   "CREATE INDEX IF NOT EXISTS \"PatientAkteChecksum_PATIENTID\" ON \"PatientAkteChecksum\" (PATIENTID)",
                   error);
}

bool RecordChecksum(Database &db, int64_t id, const DocumentChecksum &sum, std::string *error)
{
    const std::string notStored = "die Prüfsumme des Dokuments konnte nicht zum Eintrag gespeichert werden: ";
    std::string why;
    if (!EnsureChecksumTable(db, &why)) {
        SetError(error, notStored + why);
        return false;
    }
    // REPLACE: a row left behind by an entry that was deleted by other means
    // must not stop the new entry that owns the ID now.
    // The patient is taken from the entry itself, so the two never disagree.
    Statement st(db, "INSERT OR REPLACE INTO \"PatientAkteChecksum\" (ENTRYID, PATIENTID, SIZE, SHA256, ALGORITHM) "
                     "SELECT ID, CAST(PatientID AS INTEGER), ?2, ?3, ?4 FROM \"PatientAkte\" WHERE ID = ?1");
    if (!st.ok() || !st.bindInt64(1, id) || !st.bindInt64(2, static_cast<int64_t>(sum.size))
        || !st.bindText(3, sum.sha256) || !st.bindText(4, sum.algorithm) || st.step() != Statement::Step::Done) {
        // A rule of the table (a CHECK, a trigger someone added) refused the
        // row: that is no overlong value of the user's, so it is named as what it is.
        if (IsConstraintCode(st.resultCode())) {
            const char *file = sqlite3_db_filename(db.handle(), "main");
            SetError(error, std::string("die Aktendatenbank hat die Prüfsumme des Dokuments abgewiesen: eine Regel "
                                        "der Tabelle PatientAkteChecksum (Bedingung oder Trigger) lässt die Zeile "
                                        "nicht zu (")
                         + (file ? std::string(file) + ": " : std::string()) + db.errorMessage() + ")");
        } else {
            SetError(error, notStored + st.error());
        }
        return false;
    }
    if (sqlite3_changes(db.handle()) != 1) {
        SetError(error, notStored + "der Eintrag " + std::to_string(id) + " fehlt in der Aktendatenbank");
        return false;
    }
    return true;
}

bool RemoveChecksum(Database &db, int64_t id, std::string *error)
{
    if (!HasChecksumTable(db))
        return true;
    Statement st(db, "DELETE FROM \"PatientAkteChecksum\" WHERE ENTRYID = ?1");
    if (!st.ok() || !st.bindInt64(1, id) || st.step() != Statement::Step::Done) {
        SetError(error, "die Prüfsumme des Eintrags konnte nicht entfernt werden: " + st.error());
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
    return FindSameDocument(db, patientId, sum, resolveSource, error);
}

std::optional<EarlierEntry> FindSameDocument(Database &db, int32_t patientId, const DocumentChecksum &sum,
                                             const std::function<std::string(const std::string &)> &resolveSource,
                                             std::string *error)
{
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
        // The unary + keeps the planner on the checksum index: walking the
        // patient's entries instead costs a row visit per entry.
        Statement st(db, "SELECT a.ID, a.ErstelltAm, a.Titel FROM \"PatientAkteChecksum\" c "
                         "JOIN \"PatientAkte\" a ON a.ID = c.ENTRYID "
                         "WHERE c.SHA256 = ?1 AND +c.SIZE = ?2 AND +c.PATIENTID = ?3 AND +a.PatientID = ?3 "
                         "ORDER BY a.ID LIMIT 1");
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
    // only a stored copy of the same size is read and compared. Which entries
    // lack a checksum is found from the two patient indexes alone, so a
    // patient with many entries costs two short index ranges, not a visit to
    // every row.
    const std::string legacy = hasTable
        ? "SELECT a.ID, a.ErstelltAm, a.Titel, a.Quelle FROM \"PatientAkte\" a WHERE a.ID IN ("
          "SELECT ID FROM \"PatientAkte\" WHERE PatientID = ?1 "
          "EXCEPT SELECT ENTRYID FROM \"PatientAkteChecksum\" WHERE PATIENTID = ?1) ORDER BY a.ID"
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
