#include "records/RecordWithdrawal.h"

#include "records/Checksums.h"
#include "records/Database.h"
#include "records/RecordStore.h"

#include <sqlite3.h>

namespace records {

bool DeleteAkte(Database &db, int32_t patientId, int32_t id, std::string *reason)
{
    // The entry and its checksum row go together or not at all: a checksum
    // row left behind would let the duplicate lookup find a withdrawn entry's
    // document and, once the ID is taken again, belong to the wrong entry.
    std::string why;
    if (!db.exec("BEGIN IMMEDIATE", &why)) {
        if (reason)
            *reason = why;
        return false;
    }
    const auto fail = [&](std::string text) {
        db.exec("ROLLBACK", nullptr);
        if (reason)
            *reason = std::move(text);
        return false;
    };
    // The patient is part of the condition so that a wrong ID can never take
    // another patient's entry with it.
    Statement st(db, "DELETE FROM \"PatientAkte\" WHERE \"ID\" = ?1 AND \"PatientID\" = ?2");
    if (!st.ok() || !st.bindInt64(1, id) || !st.bindInt64(2, patientId) || st.step() != Statement::Step::Done)
        return fail(st.error().empty() ? db.errorMessage() : st.error());
    if (sqlite3_changes(db.handle()) != 1)
        return fail("kein Eintrag mit dieser Nummer");
    if (!RemoveChecksum(db, id, &why))
        return fail(why);
    if (!db.exec("COMMIT", &why))
        return fail(why);
    return true;
}

bool DeleteAkte(const std::string &recordStoreRoot, int32_t patientId, int32_t id, std::string *reason)
{
    Database db;
    if (!db.open(idAkte(recordStoreRoot, patientId), Database::Mode::ExistingOnly, reason))
        return false;
    return DeleteAkte(db, patientId, id, reason);
}

} // namespace records
