#pragma once

#include <string>
#include <vector>

namespace admin {

// pellidor-admin db init | db upgrade: the schema on the practice server that
// [DATENBANK] Server of the data root's STDCONF.INI names. Exit status as
// the other subcommands: 0 done, 1 refused or failed, 2 wrong call.
int RunDb(const std::string &dataRoot, const std::vector<std::string> &args);

} // namespace admin
