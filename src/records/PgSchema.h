#pragma once

#include <string>

namespace records {

// The schema of the practice server this program knows.
constexpr int ServerSchemaVersion = 1;
// The role a practice grants to the users who file.
constexpr const char *FilingRole = "pellidor_ablage";

// For pellidor-admin: creates (init) or brings up to date (upgrade) the
// tables on the server that `server` names, under an advisory lock so that
// two administrators never change it at once. German *message either way.
bool InitServerSchema(const std::string &server, std::string *message);
bool UpgradeServerSchema(const std::string &server, std::string *message);

} // namespace records
