/*
 * Checks the SQLite wrapper that the record code is built on: which settings a connection has
 * after opening, how files that are absent or not databases are refused, how text is bound, and
 * how failures are worded. Every test works on its own temporary folder. Expected error texts join
 * a German sentence with the file path and the system's message, so a change of wording shows up
 * here.
 */
#include "RecordsTestSupport.h"
#include "fakes/TempDir.h"
#include "records/Database.h"
#include "records/RecordStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

// Runs on the caller's connection because synchronous and busy_timeout belong to a connection, not
// to the file. The name may include an assignment: "journal_mode = WAL" sets the mode and returns
// the one now in force.
std::string Pragma(records::Database &db, const std::string &name)
{
    records::Statement s(db, "PRAGMA " + name);
    EXPECT_EQ(s.step(), records::Statement::Step::Row) << s.error();
    return s.columnText(0);
}

TEST(Database, UsesRollbackJournalFullSyncAndTheBusyTimeout)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/0.MDB";
    records::CreatePatientAkteDatabase(path);
    records::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path, records::Database::Mode::ExistingOnly, &error)) << error;
    EXPECT_EQ(Pragma(db, "journal_mode"), "delete");
    EXPECT_EQ(Pragma(db, "synchronous"), "2"); // FULL
    EXPECT_EQ(Pragma(db, "busy_timeout"), std::to_string(records::DefaultBusyTimeoutMs));

    // The timeout is a setting shared by the whole process and applied when a connection is
    // opened, so a second connection is needed to see it. It is put back at the end because later
    // tests in this process open databases too.
    records::SetBusyTimeoutMs(250);
    records::Database other;
    ASSERT_TRUE(other.open(path, records::Database::Mode::ExistingOnly, &error)) << error;
    EXPECT_EQ(Pragma(other, "busy_timeout"), "250");
    records::SetBusyTimeoutMs(records::DefaultBusyTimeoutMs);
}

TEST(Database, SwitchesAFileLeftInWalModeBackToARollbackJournal)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/0.MDB";
    records::CreatePatientAkteDatabase(path);
    {
        // WAL mode is recorded in the file itself and outlives this connection. The block closes
        // the connection before the next open, since SQLite can leave WAL mode only when no other
        // connection uses the file.
        records::Database db;
        ASSERT_TRUE(db.open(path, records::Database::Mode::ExistingOnly, nullptr));
        ASSERT_EQ(Pragma(db, "journal_mode = WAL"), "wal");
    }
    records::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path, records::Database::Mode::ExistingOnly, &error)) << error;
    EXPECT_EQ(Pragma(db, "journal_mode"), "delete");
}

TEST(Database, OpeningAnExistingFileOnlyNeverCreatesOne)
{
    fakes::TempDir dir;
    records::Database db;
    std::string error;
    EXPECT_FALSE(db.open(dir.str() + "/9.MDB", records::Database::Mode::ExistingOnly, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(recordstest::FolderEntries(dir.str()).empty());
}

TEST(Database, TellsAFileThatIsNotADatabase)
{
    fakes::TempDir dir;
    // SQLite does not read the file header until the first real access, so open has to touch the
    // content for this failure to appear here and not at some later statement. The bytes are
    // compared afterwards to show that the refused file was left as it was.
    const std::string path = dir.write("0.MDB", std::string(4096, 'x'));
    records::Database db;
    std::string error;
    EXPECT_FALSE(db.open(path, records::Database::Mode::ExistingOnly, &error));
    EXPECT_EQ(error, "die Datei ist keine Aktendatenbank (" + path + ": file is not a database)");
    EXPECT_EQ(recordstest::FileBytes(path), std::string(4096, 'x'));
}

TEST(Statement, BindsAnEmptyTextAsTextNotNull)
{
    fakes::TempDir dir;
    records::Database db;
    ASSERT_TRUE(db.open(dir.str() + "/t.db", records::Database::Mode::CreateOrOpen, nullptr));
    records::Statement s(db, "SELECT typeof(?1), typeof(?2), ?3");
    ASSERT_TRUE(s.ok()) << s.error();
    // A default string_view has a null data pointer, and sqlite3_bind_text stores NULL for a null
    // pointer. The wrapper therefore has to hand over a non-null pointer with length 0.
    s.bindText(1, std::string_view{});
    s.bindText(2, std::string());
    // The zero byte in the middle checks that the length is passed along both when binding and
    // when reading; code relying on a terminator would return only "a".
    s.bindText(3, std::string("a\0b", 3));
    ASSERT_EQ(s.step(), records::Statement::Step::Row);
    EXPECT_EQ(s.columnText(0), "text");
    EXPECT_EQ(s.columnText(1), "text");
    EXPECT_EQ(s.columnText(2), std::string("a\0b", 3));
}

TEST(Statement, CarriesTheDatabaseErrorAsText)
{
    fakes::TempDir dir;
    records::Database db;
    ASSERT_TRUE(db.open(dir.str() + "/t.db", records::Database::Mode::CreateOrOpen, nullptr));
    // The missing table is noticed while the statement is prepared, so ok() is already false and
    // the error is readable without a step.
    records::Statement s(db, "SELECT * FROM Fehlt");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "in der Aktendatenbank fehlt eine Tabelle (" + dir.str() + "/t.db: no such table: Fehlt)");
}

// What the user reads after "konnte nicht in die Akte eingetragen werden:";
// the cases a real file cannot be made to show on demand (a full disk under
// the database, an I/O error) are named by their result code and errno.
struct FailureCase
{
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique in the table.
    const char *label;
    int rc;
    // 0 where the result code alone decides the wording.
    int systemErrno;
    const char *systemText;
    const char *german;
};

class DatabaseFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(DatabaseFailure, IsNamedInGermanWithTheFileAndTheSystemText)
{
    const auto &c = GetParam();
    EXPECT_EQ(records::DatabaseFailureText(c.rc, c.systemErrno, "/praxis/AKTEN/2.MDB", c.systemText),
              std::string(c.german) + " (/praxis/AKTEN/2.MDB: " + c.systemText + ")");
}

// For I/O errors errno refines the result code: SQLITE_IOERR_WRITE with ENOSPC reads like
// SQLITE_FULL, while SQLITE_IOERR_FSYNC with EIO gets the general I/O sentence. In the same way
// EACCES turns SQLITE_CANTOPEN into a denied access.
INSTANTIATE_TEST_SUITE_P(
    Codes, DatabaseFailure,
    testing::Values(
        FailureCase{"full", SQLITE_FULL, 0, "database or disk is full",
                    "auf dem Datenträger der Aktendatenbank ist kein Platz mehr frei"},
        FailureCase{"io_error_no_space", SQLITE_IOERR_WRITE, ENOSPC, "disk I/O error",
                    "auf dem Datenträger der Aktendatenbank ist kein Platz mehr frei"},
        FailureCase{"io_error", SQLITE_IOERR_FSYNC, EIO, "disk I/O error",
                    "Ein-/Ausgabefehler beim Zugriff auf die Aktendatenbank"},
        FailureCase{"read_only", SQLITE_READONLY, 0, "attempt to write a readonly database",
                    "die Aktendatenbank ist schreibgeschützt"},
        FailureCase{"cannot_open_denied", SQLITE_CANTOPEN, EACCES, "unable to open database file",
                    "der Zugriff auf die Aktendatenbank oder ihren Ordner wurde verweigert"},
        FailureCase{"locked", SQLITE_BUSY, 0, "database is locked",
                    "die Aktendatenbank ist von einem anderen Programm gesperrt"},
        FailureCase{"not_a_database", SQLITE_NOTADB, 0, "file is not a database", "die Datei ist keine Aktendatenbank"},
        FailureCase{"corrupt", SQLITE_CORRUPT, 0, "database disk image is malformed",
                    "die Aktendatenbank ist beschädigt"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.label); });

TEST(QuoteIdentifier, KeepsANameWithQuotesOneName)
{
    fakes::TempDir dir;
    records::Database db;
    ASSERT_TRUE(db.open(dir.str() + "/t.db", records::Database::Mode::CreateOrOpen, nullptr));
    // The quote inside the name would end a naively quoted identifier after x, and the rest would
    // run as SQL and drop table t. With the quote doubled the whole text stays one name, so the
    // schema must list both t and this name.
    const std::string name = "x\" INTEGER); DROP TABLE t; --";
    ASSERT_TRUE(db.exec("CREATE TABLE t (a)", nullptr));
    std::string error;
    ASSERT_TRUE(db.exec("CREATE TABLE " + records::QuoteIdentifier(name) + " (a)", &error)) << error;
    EXPECT_EQ(recordstest::Query(dir.str() + "/t.db", "SELECT name FROM sqlite_schema ORDER BY name"),
              (std::vector<std::string>{"t", name}));
}

} // namespace
