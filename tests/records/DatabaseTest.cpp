#include "RecordsTestSupport.h"
#include "fakes/TempDir.h"
#include "records/Database.h"
#include "records/RecordStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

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
    const std::string path = dir.write("0.MDB", std::string(4096, 'x'));
    records::Database db;
    std::string error;
    EXPECT_FALSE(db.open(path, records::Database::Mode::ExistingOnly, &error));
    EXPECT_EQ(error, "file is not a database");
    EXPECT_EQ(recordstest::FileBytes(path), std::string(4096, 'x'));
}

TEST(Statement, BindsAnEmptyTextAsTextNotNull)
{
    fakes::TempDir dir;
    records::Database db;
    ASSERT_TRUE(db.open(dir.str() + "/t.db", records::Database::Mode::CreateOrOpen, nullptr));
    records::Statement s(db, "SELECT typeof(?1), typeof(?2), ?3");
    ASSERT_TRUE(s.ok()) << s.error();
    s.bindText(1, std::string_view{});
    s.bindText(2, std::string());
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
    records::Statement s(db, "SELECT * FROM Fehlt");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "no such table: Fehlt");
}

TEST(QuoteIdentifier, KeepsANameWithQuotesOneName)
{
    fakes::TempDir dir;
    records::Database db;
    ASSERT_TRUE(db.open(dir.str() + "/t.db", records::Database::Mode::CreateOrOpen, nullptr));
    const std::string name = "x\" INTEGER); DROP TABLE t; --";
    ASSERT_TRUE(db.exec("CREATE TABLE t (a)", nullptr));
    std::string error;
    ASSERT_TRUE(db.exec("CREATE TABLE " + records::QuoteIdentifier(name) + " (a)", &error)) << error;
    EXPECT_EQ(recordstest::Query(dir.str() + "/t.db", "SELECT name FROM sqlite_schema ORDER BY name"),
              (std::vector<std::string>{"t", name}));
}

} // namespace
