#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace records {

// Whether a PatientAkte row of the patient's record database names the
// stored copy `file` (its File field). False when the database does not
// exist; nothing when it cannot be read (then *error, when given, says why).
// It waits for a writer (busy timeout) and rolls back what a killed writer
// left uncommitted, so the answer is that of the committed rows.
std::optional<bool> EntryNamesFile(const std::string &recordStoreRoot, int32_t patientId, const std::string &file,
                                   std::string *error = nullptr);

} // namespace records
