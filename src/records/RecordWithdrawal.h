#pragma once

#include <cstdint>
#include <string>

namespace records {

class Database;

// Removes the PatientAkte row `id` of patient `patientId` again, for a filing
// that was given up after its entry had been written. True only when exactly
// that row was removed; otherwise *reason (when given) says why. Never creates
// a database.
bool DeleteAkte(const std::string &recordStoreRoot, int32_t patientId, int32_t id, std::string *reason);
// The same on an open database, with its checksum row, in one transaction.
bool DeleteAkte(Database &db, int32_t patientId, int32_t id, std::string *reason);

} // namespace records
