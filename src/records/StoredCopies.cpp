#include "records/StoredCopies.h"

#include "records/Database.h"
#include "records/RecordStore.h"

#include <cerrno>
#include <sys/stat.h>

namespace records {

std::optional<bool> EntryNamesFile(const std::string &recordStoreRoot, int32_t patientId, const std::string &file,
                                   std::string *error)
{
    const std::string path = idAkte(recordStoreRoot, patientId);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return false;
    Database db;
    // The write lock first: a writer between naming its copy and committing
    // holds it, and its entry counts once it is committed.
    if (!db.open(path, Database::Mode::ExistingOnly, error) || !db.exec("BEGIN IMMEDIATE", error))
        return std::nullopt;
    Statement named(db, "SELECT 1 FROM \"PatientAkte\" WHERE \"File\" = ?1 LIMIT 1");
    if (!named.ok() || !named.bindText(1, file)) {
        if (error)
            *error = named.error();
        return std::nullopt;
    }
    const Statement::Step step = named.step();
    if (step == Statement::Step::Error && error)
        *error = named.error();
    named.reset();
    db.exec("ROLLBACK", nullptr);
    if (step == Statement::Step::Error)
        return std::nullopt;
    return step == Statement::Step::Row;
}

} // namespace records
