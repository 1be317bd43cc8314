/*
 * Runs the db command, which creates or upgrades the server schema for one data root. It checks
 * the arguments, then the profile file, then the server setting, and touches the server only once
 * all three hold. The result is an exit code: 2 for wrong usage, 1 for a failed step, 0 for
 * success.
 */
#include "suite/admin/Db.h"

#include "records/PgSchema.h"
#include "records/Store.h"

#include <filesystem>
#include <iostream>

namespace admin {

int RunDb(const std::string &dataRoot, const std::vector<std::string> &args)
{
    if (args.size() != 1 || (args[0] != "init" && args[0] != "upgrade")) {
        std::cerr << "pellidor-admin: db braucht init oder upgrade.\n";
        return 2;
    }
    const std::string stdConf = dataRoot + "/CONFIG/STDCONF.INI";
    std::error_code ec;
    // With ec the test does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(stdConf, ec)) {
        std::cerr << "pellidor-admin: " << stdConf << " fehlt; das ist kein Datenstamm.\n";
        return 1;
    }
    const std::string server = records::ServerSetting(stdConf);
    if (server.empty()) {
        std::cerr << "pellidor-admin: In " << stdConf
                  << " ist im Abschnitt [DATENBANK] kein Server eingetragen; die Praxis arbeitet mit den "
                     "Aktendatenbanken im Ordner AKTEN.\n";
        return 1;
    }
    std::string message;
    // The argument check left only two words, so anything but init is upgrade here.
    const bool ok = args[0] == "init" ? records::InitServerSchema(server, &message)
                                      : records::UpgradeServerSchema(server, &message);
    (ok ? std::cout : std::cerr) << (ok ? "" : "pellidor-admin: ") << message << "\n";
    return ok ? 0 : 1;
}

} // namespace admin
