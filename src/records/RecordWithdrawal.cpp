#include "records/RecordWithdrawal.h"

#include "records/Database.h"
#include "records/RecordStore.h"

#include <sqlite3.h>

namespace records {

bool DeleteAkte(const std::string &recordStoreRoot, int32_t patientId, int32_t id, std::string *reason)
{
    const std::string path = idAkte(recordStoreRoot, patientId);
    Database db;
    if (!db.open(path, Database::Mode::ExistingOnly, reason))
        return false;
    // The patient is part of the condition so that a wrong ID can never take
    // another patient's entry with it.
    Statement st(db, "DELETE FROM \"PatientAkte\" WHERE \"ID\" = ?1 AND \"PatientID\" = ?2");
    if (!st.ok() || !st.bindInt64(1, id) || !st.bindInt64(2, patientId) || st.step() != Statement::Step::Done) {
        if (reason)
            *reason = st.error().empty() ? db.errorMessage() : st.error();
        return false;
    }
    if (sqlite3_changes(db.handle()) != 1) {
        if (reason)
            *reason = "kein Eintrag mit dieser Nummer";
        return false;
    }
    return true;
}

} // namespace records
