/*
 * Runs the db subcommands: init and upgrade prepare the schema on the server, migrate copies the
 * file-based records and events there. RunDb checks the call, finds the server from --server or
 * from STDCONF.INI, and refuses a setting that may not be stored, all before the server is asked.
 * Migrate then gathers the source paths and hands over to the records library. Writing the new
 * server into STDCONF.INI comes last, after the server work has succeeded. Failure texts go to
 * std::cerr and the exit status is 0, 1 or 2.
 */
#include "admin/Db.h"

#include "records/Migration.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"
#include "records/Store.h"
#include "support/Profile.h"

#include <algorithm>

#include <filesystem>
#include <iostream>

namespace admin {

namespace {

// Reads one [PATH] value, or takes the fallback below the data root when it is empty. With the
// root /srv/praxis, "{APPPATH}\AKTEN" becomes /srv/praxis/AKTEN.
std::string ProfilePath(const std::string &dataRoot, const std::string &stdConf, const char *key,
                        const char *fallback)
{
    std::string value = support::ReadProfileString(stdConf, "PATH", key);
    if (value.empty())
        return dataRoot + "/" + fallback;
    // The mark is replaced only at the start of the value and in these two spellings; elsewhere it
    // stays as text.
    for (const std::string mark : {"{APPPATH}", "{apppath}"})
        if (value.rfind(mark, 0) == 0)
            value = dataRoot + value.substr(mark.size());
    std::replace(value.begin(), value.end(), '\\', '/');
    return value;
}

// Writes the setting, or says what to write; never a password (refused
// before), and masked all the same should one slip through.
int ReportSetting(const std::string &stdConf, const std::string &server, bool writeSetting)
{
    const std::string shown = records::pg::MaskedSetting(server);
    if (writeSetting) {
        // The file receives the full setting, while both messages show the masked form. A failed
        // write gives status 1 even though the work on the server is already done, because the
        // entry still has to be made by hand.
        if (!support::TryWriteProfileString(stdConf, "DATENBANK", "Server", server)) {
            std::cerr << "pellidor-admin: Die Einstellung ließ sich nicht in " << stdConf
                      << " schreiben; bitte von Hand eintragen:\n[DATENBANK]\nServer=" << shown << "\n";
            return 1;
        }
        std::cout << "In " << stdConf << " eingetragen: [DATENBANK] Server=" << shown << "\n";
    } else {
        std::cout << "Einzutragen in " << stdConf << ":\n[DATENBANK]\nServer=" << shown << "\n";
    }
    return 0;
}

int Migrate(const std::string &dataRoot, const std::string &stdConf, const std::string &server, bool writeSetting)
{
    records::MigrationSource source;
    source.recordStoreRoot = ProfilePath(dataRoot, stdConf, "AKTEN", "AKTEN");
    source.eventFile = dataRoot + "/WORKFLOW/EVENTS.DB";
    std::string reason;
    // Progress lines go to std::cerr, which leaves std::cout to the final result.
    const bool ok = records::MigrateFilesToServer(
        source, server, [](const std::string &line) { std::cerr << line << "\n"; }, &reason);
    if (!ok) {
        std::cerr << "pellidor-admin: " << reason << "\n";
        return 1;
    }
    std::cout << "Übernahme abgeschlossen und verglichen: alle Einträge, Prüfsummen und Ereignisse stehen auf dem "
                 "Praxis-Server. Die Dateien blieben unverändert.\n";
    // Reached only after a successful migration: writing the setting earlier would send the
    // workstations to a server that does not hold all records yet.
    return ReportSetting(stdConf, server, writeSetting);
}

} // namespace

int RunDb(const std::string &dataRoot, const std::vector<std::string> &args)
{
    if (args.empty() || (args[0] != "init" && args[0] != "upgrade" && args[0] != "migrate")) {
        std::cerr << "pellidor-admin: db braucht init, upgrade oder migrate [--server <Verbindung>] "
                     "[--write-setting].\n";
        return 2;
    }
    std::string given;
    bool writeSetting = false;
    // A --server without a following word falls through to the unknown argument below; given
    // twice, the last one counts.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--write-setting") {
            writeSetting = true;
        } else if (args[i] == "--server" && i + 1 < args.size()) {
            given = args[++i];
        } else {
            // Masked because the stray word may itself be a connection with a password, typed
            // without --server before it.
            std::cerr << "pellidor-admin: Unbekannte Angabe " << records::pg::MaskedSetting(args[i]) << ".\n";
            return 2;
        }
    }
    const std::string stdConf = dataRoot + "/CONFIG/STDCONF.INI";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(stdConf, ec)) {
        std::cerr << "pellidor-admin: " << stdConf << " fehlt; das ist kein Datenstamm.\n";
        return 1;
    }
    // An empty --server value counts as not given, so the configured server is used.
    const std::string server = given.empty() ? records::ServerSetting(stdConf) : given;
    if (server.empty()) {
        std::cerr << "pellidor-admin: In " << stdConf
                  << " ist im Abschnitt [DATENBANK] kein Server eingetragen (die Praxis arbeitet mit den "
                     "Aktendatenbanken im Ordner AKTEN); db "
                  << args[0] << " braucht --server <Verbindung> oder diese Einstellung.\n";
        // For migrate a missing server is a wrong call (2), for init and upgrade a failure (1).
        return args[0] == "migrate" ? 2 : 1;
    }
    // Without --server the setting could only be written back as it already stands.
    if (writeSetting && given.empty()) {
        std::cerr << "pellidor-admin: --write-setting braucht --server <Verbindung>.\n";
        return 2;
    }
    // Refused before the server is asked: what --server names ends up in the
    // setting that every workstation reads.
    if (const auto refusal = records::pg::SettingRefusal(server)) {
        std::cerr << "pellidor-admin: " << *refusal << ".\n";
        return 1;
    }
    if (args[0] == "migrate")
        return Migrate(dataRoot, stdConf, server, writeSetting);
    std::string message;
    const bool ok = args[0] == "init" ? records::InitServerSchema(server, &message)
                                      : records::UpgradeServerSchema(server, &message);
    (ok ? std::cout : std::cerr) << (ok ? "" : "pellidor-admin: ") << message << "\n";
    if (!ok)
        return 1;
    // Unlike migrate, init and upgrade stay silent about the setting unless asked to write it.
    // Here server is the value of --server, since --write-setting was refused without it.
    return writeSetting ? ReportSetting(stdConf, server, true) : 0;
}

} // namespace admin
