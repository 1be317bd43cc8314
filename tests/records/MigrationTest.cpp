// pellidor-admin db migrate's core: the SQLite files of a practice copied
// into a server database of the test cluster.

#include "RecordsTestSupport.h"
#include "ServerCluster.h"
#include "fakes/TempDir.h"
#include "records/Database.h"
#include "records/Migration.h"
#include "records/RecordStore.h"
#include "records/Store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>
#include <filesystem>

namespace {

using recordstest::Query;
using namespace std::chrono;

// Gives each test one SQLite file for block 12 and a server database to copy it into. Every test
// starts from 2500 entries with IDs 1 to 2500, 833 checksum rows and 2501 as the highest ID ever
// given.
class MigrationTest : public testing::Test
{
protected:
    fakes::TempDir tmp;
    std::string root = tmp.str() + "/AKTEN";
    std::string db = root + "/12.MDB";
    recordstest::ServerDatabase server;

    void SetUp() override
    {
        std::filesystem::create_directories(root);
        ASSERT_TRUE(records::CreatePatientAkteDatabase(db, nullptr));
        // 2500 entries of two patients in one transaction, a checksum row for
        // every third, and the newest entry deleted afterwards: its ID must
        // never be given again.
        Query(db, "CREATE TABLE PatientAkteChecksum (ENTRYID INTEGER PRIMARY KEY, PATIENTID INTEGER NOT NULL, "
                  "SIZE INTEGER NOT NULL, SHA256 TEXT NOT NULL, ALGORITHM TEXT NOT NULL)");
        // The table is new, so the IDs follow i. Patients alternate between 12000 and 12001, both
        // of block 12, and the titles contain a dash and umlauts so that the text encoding is
        // tested on the way to the server.
        Query(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2501) "
                  "INSERT INTO PatientAkte (PatientID, Titel, MATCHCODE, Quelle, FILE, ErstelltAm, Status, Typ, "
                  "Propertys, WERT, DIGGISET) "
                  "SELECT 12000 + i % 2, 'Befund Nr. ' || i || ' – Größe', 'LAB01', '{APPPATH}/DATA/12/' || i || "
                  "'.pdf', i || '.pdf', '2026-03-07', i % 4, 300.0, '1', 12.5, -1 FROM n");
        // 2501 / 3 leaves 833 rows. 2501 itself is not a multiple of 3, so deleting that entry
        // leaves no checksum row without an entry. The printf pads the ID to 64 digits, the length
        // of a SHA-256 in hex.
        Query(db, "INSERT INTO PatientAkteChecksum SELECT ID, PatientID, ID * 10, printf('%064d', ID), 'SHA-256' "
                  "FROM PatientAkte WHERE ID % 3 = 0");
        Query(db, "DELETE FROM PatientAkte WHERE ID = 2501");
    }

    // No test creates the EVENTS.DB named here, so the migration has to cope with its absence. An
    // empty say is replaced by a function that does nothing, because calling an empty
    // std::function throws.
    bool Migrate(std::string *reason, const std::function<void(const std::string &)> &say = {})
    {
        return records::MigrateFilesToServer({root, tmp.str() + "/WORKFLOW/EVENTS.DB"}, server.conninfo(),
                                             say ? say : [](const std::string &) {}, reason);
    }
};

TEST_F(MigrationTest, CopiesEveryEntryAndChecksumKeepsIdsAndNeverGivesTheDeletedIdAgain)
{
    // The file's bytes are kept to show that the migration only reads its source.
    const std::string before = recordstest::FileBytes(db);
    std::vector<std::string> said;
    std::string reason;
    ASSERT_TRUE(Migrate(&reason, [&](const std::string &line) { said.push_back(line); })) << reason;
    EXPECT_EQ(recordstest::FileBytes(db), before) << "the file was changed";
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte WHERE block = 12"), "2500");
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte_checksum"), "833");
    EXPECT_EQ(server.sql("SELECT titel FROM patientakte WHERE id = 17"), "Befund Nr. 17 – Größe");
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string &l) { return l.find("Inhalt gleich") != std::string::npos; }),
              said.end());

    // The highest copied ID is 2500, so counting on from the copied rows would give 2501, the
    // deleted ID. Getting 2502 shows that the file's own ID counter was carried over.
    const auto stored = recordstest::FileOneEntry(server.conninfo(), 12000, "nach der Übernahme",
                                                  year_month_day{year{2026}, month{3}, day{8}});
    EXPECT_EQ(stored.id, 2502) << stored.failure.reason;
}

TEST_F(MigrationTest, AFieldTheServerHasNoColumnForIsCarriedOverAndCompared)
{
    // The column exists only in the SQLite file. Its values arrive in the server's extra column as
    // JSON under the column's name; every fifth of the 2500 entries has one, hence 500.
    Query(db, "ALTER TABLE PatientAkte ADD COLUMN Freigabevermerk TEXT");
    Query(db, "UPDATE PatientAkte SET Freigabevermerk = 'frei – Dr. ' || ID WHERE ID % 5 = 0");
    std::vector<std::string> said;
    std::string reason;
    ASSERT_TRUE(Migrate(&reason, [&](const std::string &line) { said.push_back(line); })) << reason;
    EXPECT_EQ(server.sql("SELECT extra->>'Freigabevermerk' FROM patientakte WHERE id = 10"), "frei – Dr. 10");
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte WHERE extra->>'Freigabevermerk' IS NOT NULL"), "500");
    const auto compared = std::find_if(said.begin(), said.end(), [](const std::string &l) {
        return l.find("Inhalt gleich") != std::string::npos && l.find("Freigabevermerk") != std::string::npos;
    });
    EXPECT_NE(compared, said.end()) << "the comparison does not name the field";

    // The comparison covers the field: a value lost on the server is found.
    server.sql("UPDATE patientakte SET extra = NULL WHERE id = 10");
    said.clear();
    // The rows are already on the server, so this run must compare them and not quietly put the
    // lost value back. It returns false and names the difference in one of its message lines.
    EXPECT_FALSE(Migrate(&reason, [&](const std::string &line) { said.push_back(line); }));
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string &l) { return l.find("VERSCHIEDEN") != std::string::npos; }),
              said.end());
}

// More added fields than one JSON call of the server takes (100 arguments,
// two a field): every one of them is carried over and compared.
TEST_F(MigrationTest, SeventyAddedFieldsAreAllCarriedOver)
{
    for (int i = 1; i <= 70; ++i)
        Query(db, "ALTER TABLE PatientAkte ADD COLUMN Zusatz" + std::to_string(i) + " TEXT DEFAULT 'w" +
                      std::to_string(i) + "'");
    std::string reason;
    ASSERT_TRUE(Migrate(&reason)) << reason;
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte WHERE extra->>'Zusatz1' = 'w1' AND "
                         "extra->>'Zusatz70' = 'w70' AND (SELECT count(*) FROM jsonb_object_keys(extra)) = 70"),
              "2500");
}

TEST_F(MigrationTest, KilledBetweenBatchesAndResumedEndsWithEqualContents)
{
    // Each run dies right after its first batch was committed.
    for (int run = 0; run < 2; ++run) {
        const int code = recordstest::RunInChild([&] {
            std::string reason;
            // The callback is called once a batch is committed, so killing the process at the
            // first message leaves exactly that batch behind.
            Migrate(&reason, [&](const std::string &) { std::raise(SIGKILL); });
            return 0;
        });
        EXPECT_EQ(code, -1) << "the run was meant to be killed";
    }
    // Two killed runs leave 2000 rows, so a batch holds 1000 and the second run went on after the
    // first one's rows. Had it started over, there would still be 1000. The final run adds the
    // remaining 500.
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte"), "2000");
    std::string reason;
    ASSERT_TRUE(Migrate(&reason)) << reason;
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte"), "2500");
    EXPECT_EQ(server.sql("SELECT count(DISTINCT id) FROM patientakte"), "2500");
}

// Killed at random points over several runs: right after a batch was
// committed, or a moment later while the next one is under way (inside its
// transaction). Each run resumes where the last committed batch left off;
// the last run ends with the comparison of counts and content digests.
TEST_F(MigrationTest, KilledAtRandomPointsOverSeveralRunsAndResumedEndsWithEqualContents)
{
    // A second block with more batches, so the kills spread over two files.
    const std::string second = root + "/7.MDB";
    ASSERT_TRUE(records::CreatePatientAkteDatabase(second, nullptr));
    // Patients 7000 to 7004 all belong to block 7. The day is 1 + i % 9, from 1 to 9, so the fixed
    // zero before it always gives a valid date.
    Query(second, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                  "INSERT INTO PatientAkte (PatientID, Titel, MATCHCODE, Quelle, FILE, ErstelltAm, Status, Typ, "
                  "Propertys, WERT, DIGGISET) "
                  "SELECT 7000 + i % 5, 'Brief ' || i, 'BRIEF', '{APPPATH}/DATA/7/' || i || '.pdf', i || '.pdf', "
                  "'2025-11-0' || (1 + i % 9), i % 4, 300.0, '1', i * 0.5, -1 FROM n");
    const std::string before = recordstest::FileBytes(second);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Adds the seed to every failure message, so the same kill points can be chosen again; the
    // timing of the processes still varies.
    SCOPED_TRACE("seed " + std::to_string(seed));
    int killed = 0;
    for (int run = 0; run < 6; ++run) {
        const int at = std::uniform_int_distribution<int>(1, 2)(random);
        // 15 of the 56 possible values are negative and kill right at the message; the others wait
        // up to 40 ms.
        const int laterMs = std::uniform_int_distribution<int>(-15, 40)(random); // < 0: right at the batch's end
        const int code = recordstest::RunInChild([&] {
            int lines = 0;
            std::string reason;
            Migrate(&reason, [&](const std::string &) {
                if (++lines != at)
                    return;
                if (laterMs < 0)
                    std::raise(SIGKILL);
                // The callback has to return so that the migration can enter the next batch, hence
                // a detached thread does the waiting. SIGKILL ends the whole process whichever
                // thread raises it.
                std::thread([laterMs] {
                    std::this_thread::sleep_for(milliseconds(laterMs));
                    std::raise(SIGKILL);
                }).detach();
            });
            return 0;
        });
        // A run that finishes before its kill comes due returns 0 and is not counted. Later runs
        // have less left to copy, so only one kill in total is required.
        killed += code == -1;
        std::cout << "Lauf " << run << ": beendet nach Zeile " << at << (laterMs < 0 ? "" : " + " + std::to_string(laterMs) + " ms")
                  << ", auf dem Server " << server.sql("SELECT count(*) FROM patientakte") << " Einträge\n";
    }
    EXPECT_GT(killed, 0);

    std::string reason;
    std::vector<std::string> said;
    ASSERT_TRUE(Migrate(&reason, [&](const std::string &line) { said.push_back(line); })) << reason;
    // One such line is expected for each file, here 12.MDB and 7.MDB.
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string &l) { return l.find("Inhalt gleich") != std::string::npos; }),
              2);
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte"), "8500");
    // Both blocks use the IDs 1 to 2500, so only block and ID together are unique: 2500 + 6000 =
    // 8500.
    EXPECT_EQ(server.sql("SELECT count(DISTINCT (block, id)) FROM patientakte"), "8500");
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte_checksum"), "833");
    EXPECT_EQ(server.sql("SELECT string_agg(titel, '|' ORDER BY id) FROM patientakte WHERE block = 7 AND id <= 3"),
              "Brief 1|Brief 2|Brief 3");
    EXPECT_EQ(recordstest::FileBytes(second), before) << "the file was changed";
}

TEST_F(MigrationTest, AValueTheServerCannotStoreIsNamedAndNothingIsReportedMigrated)
{
    // The text has the form of a date, and SQLite stores it as it is, but February has no 30th.
    // The message must name the entry and the field so that the user can find the value.
    Query(db, "UPDATE PatientAkte SET ErstelltAm = '2026-02-30' WHERE ID = 1700");
    std::string reason;
    EXPECT_FALSE(Migrate(&reason));
    EXPECT_NE(reason.find("Eintrag 1700, Feld ErstelltAm"), std::string::npos) << reason;
    EXPECT_NE(reason.find("kein Datum"), std::string::npos) << reason;
}

TEST_F(MigrationTest, AFileBeingWrittenStopsTheMigrationBeforeItBegins)
{
    records::Database writer;
    ASSERT_TRUE(writer.open(db, records::Database::Mode::ExistingOnly, nullptr));
    // BEGIN IMMEDIATE takes the write lock at once but still lets others read, so merely being
    // able to read the file does not tell the migration that somebody is writing.
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE", nullptr));
    std::string reason;
    // Only the exit code comes back from the child; what it writes to reason stays in its own copy
    // of the memory.
    const int code = recordstest::RunInChild([&] { return Migrate(&reason) ? 0 : 1; });
    writer.exec("ROLLBACK", nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(server.sql("SELECT count(*) FROM patientakte"), "0");
}

} // namespace
