#pragma once

#include <string>
#include <vector>

namespace admin {

// Name part of a record database still being built beside its final name.
inline constexpr const char *DatabaseTemporaryMark = ".MDB.new-";

// `pellidor-admin check [--record-checksums]`: checks every record database,
// every stored copy and every audit log file (each workstation's and the
// older shared form) of the data root, prints one German line per finding
// and a summary, and returns the exit status (0 only when nothing was found).
// It never deletes or changes a copy or a row; --record-checksums only adds
// the checksums of complete existing copies whose entries have none.
int RunCheck(const std::string &dataRoot, const std::vector<std::string> &args);

} // namespace admin
