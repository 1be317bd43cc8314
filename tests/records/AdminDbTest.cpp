// pellidor-admin db init / db upgrade as a process, on the server that
// [DATENBANK] Server of the data root names.

#include "ServerCluster.h"
#include "fakes/TempDir.h"
#include "records/PgSchema.h"
#include "records/Store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Result of one run of the program. The status stays distinguishable from a real exit code: -1
// means that the process did not end normally, for instance through a signal.
struct AdminRun
{
    int status = -1;
    std::string out, err;
};

// Reads the whole file. One that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AdminDbTest : public testing::Test
{
protected:
    fakes::TempDir tmp;
    std::string root = tmp.str() + "/praxis";

    // Writes the settings file anew on each call, so a second call replaces the first server. An
    // empty server leaves out the whole [DATENBANK] section instead of writing an empty entry.
    void Practice(const std::string &server)
    {
        std::filesystem::create_directories(root + "/CONFIG");
        std::ofstream(root + "/CONFIG/STDCONF.INI")
            << "[PATH]\r\nAKTEN={APPPATH}\\AKTEN\r\n" << (server.empty() ? "" : "[DATENBANK]\r\nServer=" + server + "\r\n");
    }

    // Runs the program through the shell. The arguments are inserted as they stand, so a test has
    // to quote a connection string with blanks itself. Input comes from /dev/null, so a prompt
    // would meet end of file instead of waiting, and both output files are overwritten by the next
    // run.
    AdminRun Admin(const std::string &args)
    {
        const std::string out = tmp.str() + "/out", err = tmp.str() + "/err";
        const std::string command = std::string("'") + PELLIDOR_ADMIN + "' --data-root '" + root + "' " + args + " >'"
            + out + "' 2>'" + err + "' </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }
};

TEST_F(AdminDbTest, InitMakesTheSchemaTheProgramsOpenAndUpgradeFindsItCurrent)
{
    recordstest::ServerDatabase db(false);
    Practice(" " + db.conninfo() + " ");
    std::string reason;
    EXPECT_FALSE(records::OpenRecordStore({"", db.conninfo(), "ws", "test"}, &reason));

    const AdminRun init = Admin("db init");
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("Schema Version " + std::to_string(records::ServerSchemaVersion)), std::string::npos)
        << init.out;
    EXPECT_TRUE(records::OpenRecordStore({"", db.conninfo(), "ws", "test"}, &reason)) << reason;

    const AdminRun upgrade = Admin("db upgrade");
    EXPECT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("schon auf dem Stand"), std::string::npos) << upgrade.out;
}

// A practice of the first server version: one cluster-wide filing role
// writing the tables directly, a table of each block's last ID. db upgrade
// moves it to the functions, the per-database role and a sequence per block,
// keeping every entry and never giving an ID again.
TEST_F(AdminDbTest, UpgradeMovesAnOlderPracticeToTheTracedFunctionsAndKeepsItsIds)
{
    recordstest::ServerDatabase db(false);
    std::string message;
    ASSERT_TRUE(records::InitOlderServerSchema(db.conninfo(), 1, &message)) << message;
    ASSERT_EQ(db.sql("INSERT INTO patientakte (block, id, patientid, titel, file) VALUES (12, 5, 12345, 'alt', "
                     "'alt.pdf'); INSERT INTO block_seq VALUES (12, 7)"),
              "");
    const std::string old = "alt_" + db.name();
    db.sql("CREATE ROLE " + old + " LOGIN IN ROLE pellidor_ablage");
    const std::string asOld = db.conninfo() + " user=" + old;
    ASSERT_EQ(recordstest::ServerDatabase::Run(asOld, "SELECT count(*) FROM patientakte"), "1");
    std::string reason;
    EXPECT_FALSE(records::OpenRecordStore({"", db.conninfo(), "ws", "test"}, &reason));
    EXPECT_NE(reason.find("db upgrade"), std::string::npos) << reason;

    Practice(db.conninfo());
    const AdminRun upgrade = Admin("db upgrade");
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("GRANT " + records::FilingRoleOf(db.name()) + " TO"), std::string::npos)
        << upgrade.out;
    EXPECT_EQ(db.sql("SELECT version FROM pellidor_schema"), std::to_string(records::ServerSchemaVersion));
    EXPECT_EQ(db.sql("SELECT to_regclass('block_seq') IS NULL"), "t");
    // The role shared by the cluster lost its rights here.
    EXPECT_NE(recordstest::ServerDatabase::Run(asOld, "DELETE FROM patientakte").find("permission denied"),
              std::string::npos);

    const auto stored = recordstest::FileOneEntry(db.conninfo(), 12345, "neu", std::chrono::year_month_day{});
    EXPECT_EQ(stored.id, 8) << stored.failure.reason;
    EXPECT_EQ(db.sql("SELECT count(*) FROM patientakte"), "2");
}

// A practice of version 2 (entries handed to the function as one JSON
// object, the audit row of a filing written on its own): db upgrade gives it
// the typed filing function that writes the entry's audit row itself, keeps
// every entry and its block's numbering, and the filing role may call it.
TEST_F(AdminDbTest, UpgradeFromTheSecondVersionKeepsEntriesAndFilesWithTheAuditRow)
{
    recordstest::ServerDatabase db(false);
    std::string message;
    ASSERT_TRUE(records::InitOlderServerSchema(db.conninfo(), 2, &message)) << message;
    ASSERT_EQ(db.sql("SELECT pellidor_block_open(12)"), "");
    ASSERT_EQ(db.sql("SELECT pellidor_ablegen(12, gen_random_uuid(), jsonb_build_object('patientid', '12345', "
                     "'titel', 'alt', 'file', 'alt.pdf'), NULL, NULL, NULL)"),
              "1");
    Practice(db.conninfo());
    const AdminRun upgrade = Admin("db upgrade");
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("von Version 2 auf Version 3"), std::string::npos) << upgrade.out;
    EXPECT_EQ(db.sql("SELECT version FROM pellidor_schema"), "3");
    EXPECT_EQ(db.sql("SELECT count(*) FROM pg_proc WHERE proname = 'pellidor_ablegen'"), "1");

    const std::string anna = "anna_" + db.name();
    db.sql("CREATE ROLE " + anna + " LOGIN IN ROLE " + records::FilingRoleOf(db.name()));
    const auto stored =
        recordstest::FileOneEntry(db.conninfo() + " user=" + anna, 12345, "neu", std::chrono::year_month_day{});
    EXPECT_EQ(stored.id, 2) << stored.failure.reason;
    EXPECT_EQ(db.sql("SELECT string_agg(titel, ',' ORDER BY id) FROM patientakte"), "alt,neu");
    EXPECT_EQ(db.sql("SELECT outcome || ' ' || entry || ' ' || login FROM audit"), "filed 2 " + anna);
    db.sql("DROP OWNED BY " + anna + "; DROP ROLE " + anna);
}

TEST_F(AdminDbTest, APracticeWithoutServerOrAWrongCallIsRefused)
{
    Practice("");
    const AdminRun none = Admin("db init");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("kein Server eingetragen"), std::string::npos) << none.err;
    // A command that does not exist ends with status 2, apart from the status 1 of a valid command
    // that could not be carried out.
    EXPECT_EQ(Admin("db drop").status, 2);

    // A host that begins with a slash is a socket folder to the PostgreSQL client library, so the
    // attempt fails at once without any network.
    Practice("host=/nonexistent-folder user=postgres dbname=x");
    const AdminRun unreachable = Admin("db init");
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.err.find("Keine Verbindung zum Praxis-Server"), std::string::npos) << unreachable.err;
}

TEST_F(AdminDbTest, MigrateCopiesThePracticeAndWritesTheSettingOnlyAfterACleanComparison)
{
    recordstest::ServerDatabase db;
    Practice("");
    // Replaces the settings with an absolute AKTEN path, so the program reads the same folder that
    // the test fills below.
    std::ofstream(root + "/CONFIG/STDCONF.INI") << "[PATH]\r\nAKTEN=" << root << "/AKTEN\r\n";
    std::filesystem::create_directories(root + "/AKTEN");
    std::string reason;
    // With an empty connection string the store works on the files in the folder, which makes it
    // the source of the migration.
    auto files = records::OpenRecordStore({root + "/AKTEN", "", "ws", "test"}, &reason);
    ASSERT_TRUE(files) << reason;
    for (const char *title : {"eins", "zwei", "drei"}) {
        records::NewEntry e;
        // Patient 4711 falls into block 5, the block named in the comparison line expected below.
        e.entry.APatId = 4711;
        e.entry.ATitle = title;
        ASSERT_GT(files->StoreEntry(e, nullptr, std::chrono::year_month_day{}).id, 0);
    }

    const AdminRun run = Admin("db migrate --server '" + db.conninfo() + "' --write-setting");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Übernahme abgeschlossen und verglichen"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Vergleich Block 5: 3 Einträge in der Datei, 3 auf dem Server, Inhalt gleich"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(records::ServerSetting(root + "/CONFIG/STDCONF.INI"), db.conninfo());
    // Ordering by ID shows that the entries kept their sequence on the server, not only their
    // number.
    EXPECT_EQ(db.sql("SELECT string_agg(titel, ',' ORDER BY id) FROM patientakte"), "eins,zwei,drei");
}

TEST_F(AdminDbTest, InitTakesTheServerFromTheCommandLineAndWritesItOnlyWhenAsked)
{
    recordstest::ServerDatabase db(false);
    Practice("");
    const AdminRun init = Admin("db init --server '" + db.conninfo() + "'");
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("Schema Version " + std::to_string(records::ServerSchemaVersion)), std::string::npos)
        << init.out;
    // Without --write-setting the server given on the command line serves this one run, and the
    // settings file still names none.
    EXPECT_EQ(records::ServerSetting(root + "/CONFIG/STDCONF.INI"), "");

    const AdminRun again = Admin("db upgrade --server '" + db.conninfo() + "' --write-setting");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(records::ServerSetting(root + "/CONFIG/STDCONF.INI"), db.conninfo());
}

TEST_F(AdminDbTest, APasswordOrAServerWithoutVerifiedTlsIsNeitherUsedNorWrittenNorShown)
{
    recordstest::ServerDatabase db;
    Practice("");
    std::filesystem::create_directories(root + "/AKTEN");
    // Two strings carry a password, one in keyword form and one in a URI. The other two reach the
    // server over TCP, one without an sslmode and one with verify-ca, which checks the
    // certificate's issuer but not the host name.
    const std::string refused[] = {
        "migrate --server '" + db.conninfo() + " password=Sehr-Geheim' --write-setting",
        "init --server 'postgresql://postgres:Sehr-Geheim@/" + db.name() + "' --write-setting",
        "migrate --server 'host=127.0.0.1 dbname=" + db.name() + " user=postgres' --write-setting",
        "migrate --server 'host=127.0.0.1 dbname=" + db.name() + " sslmode=verify-ca' --write-setting",
    };
    for (const std::string &args : refused) {
        const AdminRun run = Admin("db " + args);
        EXPECT_EQ(run.status, 1) << args;
        // Both streams are searched together, so the password may not turn up in an error message
        // that quotes the refused string either.
        EXPECT_EQ((run.out + run.err).find("Sehr-Geheim"), std::string::npos) << run.out << run.err;
        EXPECT_NE(run.err.find("[DATENBANK]"), std::string::npos) << run.err;
        EXPECT_EQ(records::ServerSetting(root + "/CONFIG/STDCONF.INI"), "") << args;
    }
    EXPECT_EQ(db.sql("SELECT count(*) FROM patientakte"), "0");
}

} // namespace

