#pragma once

#include <string>
#include <vector>

namespace admin {

// `pellidor-admin init-praxis <folder> --gruppe <group>`: a new data root for
// the practice's group, with its folders, STDCONF.INI and an empty catalogue.
int RunInitPraxis(const std::vector<std::string> &args);

// `pellidor-admin --data-root <dir> setup-user <login> [--linux-user <account>]`:
// that Linux account's registry store names the data root and the login.
int RunSetupUser(const std::string &dataRoot, const std::vector<std::string> &args);

} // namespace admin
