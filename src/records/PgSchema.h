#pragma once

#include <optional>
#include <string>

namespace records {

namespace pg {
class Connection;
struct Failure;
} // namespace pg

// The schema of the practice server this program knows.
constexpr int ServerSchemaVersion = 3;
// The first key of the advisory locks on a stored copy's name: an entry that
// names the copy holds it shared until its transaction ends, the sweep of
// leftovers exclusively while it removes a copy no entry names.
constexpr const char *CopyLockClass = "7301";

// The columns of patientakte a new entry is filed with, in the order the
// filing function takes them (after block and filing id, before the
// checksum and the audit row's workstation, login and document).
extern const char *const EntryColumnNames[24];

// The role a practice grants to the users who file: one per database, so
// that a user of one practice reaches no other on the same server.
inline std::string FilingRoleOf(const std::string &database)
{
    return database + "_ablage";
}

// The statement that reads the installed version; a database without the
// schema answers it with SQLSTATE 42P01 (and nothing else was asked in it).
constexpr const char *InstalledSchemaQuery = "SELECT max(version) FROM pellidor_schema";

// The schema version installed on the connection's database: 0 without the
// schema, nullopt (and f) when it cannot be read.
std::optional<int> InstalledServerSchema(pg::Connection &c, pg::Failure &f);

// For pellidor-admin: creates (init) or brings up to date (upgrade) the
// tables on the server that `server` names, under an advisory lock so that
// two administrators never change it at once, and sets the rights of the
// database's filing role. German *message either way.
bool InitServerSchema(const std::string &server, std::string *message);
bool UpgradeServerSchema(const std::string &server, std::string *message);
// For tests of db upgrade: a practice as an older version made it.
bool InitOlderServerSchema(const std::string &server, int version, std::string *message);

} // namespace records
