/*
 * Creates database files in temporary folders and checks what ended up on disk. Most tests build a
 * file, then open it afresh and read its fields and indexes back from SQLite's catalogue, so they
 * judge what was written and not the state of the connection that wrote it. Others compare file
 * bytes or folder listings, which shows that existing files stay untouched and no stray files
 * appear. The creating calls are not asked for a result here; success and refusal alike are read
 * from the file and its folder.
 */
#include "RecordsTestSupport.h"
#include "fakes/TempDir.h"
#include "records/Database.h"
#include "records/RecordStore.h"
#include "records/Schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace {

using recordstest::FileBytes;
using recordstest::FolderEntries;

// The defaulted comparison covers all three members, so EXPECT_EQ on two vectors of these checks
// names, types, sizes and field order in one go.
struct Column
{
    std::string name;
    int16_t type;
    int32_t size;
    bool operator==(const Column &) const = default;
};

// GoogleTest finds this operator when it prints a failed comparison; without it the message would
// show raw bytes.
std::ostream &operator<<(std::ostream &out, const Column &c)
{
    return out << c.name << " type " << c.type << " size " << c.size;
}

// Fields as the file reports them: declared type mapped back to DAO type and size.
std::vector<Column> ReadColumns(const std::string &path, const std::string &table)
{
    records::Database db;
    std::string error;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(db.open(path, records::Database::Mode::ExistingOnly, &error)) << error;
    records::Statement info(db, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
    info.bindText(1, table);
    std::vector<Column> columns;
    while (info.step() == records::Statement::Step::Row) {
        const auto dao = records::DaoFieldFromDeclared(info.columnText(1));
        EXPECT_TRUE(dao.has_value()) << info.columnText(1);
        // A declared type that cannot be mapped is still added, with -1 for type and size, so the
        // field keeps its place in the list and the caller's comparison fails on it too.
        columns.push_back({info.columnText(0), dao ? dao->type : int16_t{-1}, dao ? dao->size : -1});
    }
    return columns;
}

struct IndexInfo
{
    bool unique;
    std::vector<std::string> columns;
    bool operator==(const IndexInfo &) const = default;
};

// Prints for example "not unique Titel", so that a failed index comparison can be read.
std::ostream &operator<<(std::ostream &out, const IndexInfo &i)
{
    out << (i.unique ? "unique" : "not unique");
    for (const auto &c : i.columns)
        out << " " << c;
    return out;
}

// Looks at the PatientAkte table only. The result is keyed by index name, so the order in which
// SQLite lists the indexes does not matter to the comparison.
std::map<std::string, IndexInfo> ReadIndexes(const std::string &path)
{
    records::Database db;
    std::string error;
    EXPECT_TRUE(db.open(path, records::Database::Mode::ExistingOnly, &error)) << error;
    std::map<std::string, IndexInfo> indexes;
    // The column name is quoted because UNIQUE is an SQL keyword.
    records::Statement list(db, "SELECT name, \"unique\" FROM pragma_index_list('PatientAkte')");
    while (list.step() == records::Statement::Step::Row) {
        IndexInfo info{list.columnInt64(1) != 0, {}};
        // The order of columns within an index is part of its meaning, so they are read by seqno
        // and compared as a vector.
        records::Statement cols(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
        cols.bindText(1, list.columnText(0));
        while (cols.step() == records::Statement::Step::Row)
            info.columns.push_back(cols.columnText(0));
        indexes[list.columnText(0)] = info;
    }
    return indexes;
}

// The caller owns the temporary folder and must keep it alive for as long as it uses the returned
// path.
std::string CreateInTemp(const fakes::TempDir &dir)
{
    const std::string path = dir.str() + "/0.MDB";
    records::CreatePatientAkteDatabase(path);
    return path;
}

TEST(NewDatabase, HasTheTwentyEightFieldsInOrderWithTypesAndTextSizes)
{
    fakes::TempDir dir;
    using namespace records;
    // Sizes of non-text fields are the stored width of their type.
    const std::vector<Column> expected = {
        {"ID", dbLong, 4},           {"PatientID", dbDouble, 8},    {"PatientFallNr", dbText, 30},
        {"PatNr", dbText, 20},       {"PatNrExt", dbText, 20},      {"Typ", dbDouble, 8},
        {"MATCHCODE", dbText, 60},   {"INOUT", dbLong, 4},          {"Gruppe", dbText, 100},
        {"SUBGruppe", dbText, 100},  {"Quelle", dbText, 255},       {"FILE", dbText, 150},
        {"Tabelle", dbText, 50},     {"SatzID", dbDouble, 8},       {"Druck", dbMemo, 0},
        {"Titel", dbText, 255},      {"ErstelltVon", dbText, 60},   {"Sort", dbLong, 4},
        {"Symbol", dbInteger, 2},    {"WERT", dbCurrency, 8},       {"DIGGISET", dbBoolean, 1},
        {"HASHVALUE", dbText, 80},   {"Note", dbText, 250},         {"ErstelltAm", dbDate, 8},
        {"GeaendertVon", dbText, 60}, {"GeaendertAm", dbDate, 8},   {"Status", dbLong, 4},
        {"Propertys", dbMemo, 0},
    };
    // Compares vectors, so a missing, additional or swapped field fails as well as a wrong type or
    // size.
    EXPECT_EQ(ReadColumns(CreateInTemp(dir), "PatientAkte"), expected);
}

TEST(NewDatabase, HasTheElevenIndexesAndOnlyIdIsUnique)
{
    fakes::TempDir dir;
    // Map keys compare by exact letters, so the spelling of index names is checked too: the index
    // "quelle" is lower case while its field is "Quelle".
    const std::map<std::string, IndexInfo> expected = {
        {"ID", {true, {"ID"}}},
        {"PatientID", {false, {"PatientID"}}},
        {"PatientFallNr", {false, {"PatientFallNr"}}},
        {"PatNr", {false, {"PatNr"}}},
        {"PatNrExt", {false, {"PatNrExt"}}},
        {"ErstelltVon", {false, {"ErstelltVon"}}},
        {"SatzID", {false, {"SatzID"}}},
        {"Typ", {false, {"Typ"}}},
        {"MATCHCODE", {false, {"MATCHCODE"}}},
        {"quelle", {false, {"Quelle"}}},
        {"FILE", {false, {"FILE"}}},
    };
    EXPECT_EQ(ReadIndexes(CreateInTemp(dir)), expected);
}

TEST(NewDatabase, HoldsNoOtherTablesAndLeavesNothingElseInTheFolder)
{
    fakes::TempDir dir;
    const std::string path = CreateInTemp(dir);
    // sqlite_sequence is SQLite's own bookkeeping for the never-reused IDs.
    EXPECT_EQ(recordstest::Query(path, "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view', 'trigger') "
                                       "ORDER BY name"),
              (std::vector<std::string>{"PatientAkte", "sqlite_sequence"}));
    // By now the file has been created and also queried once, so a journal left beside it by
    // either step would show up here.
    EXPECT_EQ(FolderEntries(dir.str()), std::vector<std::string>{"0.MDB"});
    EXPECT_EQ(recordstest::Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// One kind of file that is already there before creation is tried. The label becomes part of the
// test name, so it must be unique and hold only letters, digits and underscores.
struct ExistingCase
{
    const char *label;
    std::function<void(const std::string &path)> make;
};

class CreationOverExistingFile : public testing::TestWithParam<ExistingCase>
{
};

TEST_P(CreationOverExistingFile, ChangesNothing)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/2.MDB";
    GetParam().make(path);
    // Contents and folder listing are both taken before the calls: the bytes show a change to the
    // file itself, the listing a backup or side file next to it.
    const std::string before = FileBytes(path);
    const auto entries = FolderEntries(dir.str());

    records::CreatePatientAkteDatabase(path);
    records::CreateMDB(path);

    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(FolderEntries(dir.str()), entries);
}

// The empty file is a case of its own because SQLite accepts a file of zero bytes as an empty
// database, so opening it and adding tables would succeed where the text file fails.
INSTANTIATE_TEST_SUITE_P(
    Files, CreationOverExistingFile,
    testing::Values(ExistingCase{"CompleteDatabaseWithARow",
                                 [](const std::string &path) {
                                     records::CreatePatientAkteDatabase(path);
                                     records::Database db;
                                     db.open(path, records::Database::Mode::ExistingOnly, nullptr);
                                     // The row tells the old file from a newly made one; without
                                     // it, a file that was deleted and created again might come
                                     // out with the same bytes.
                                     db.exec("INSERT INTO PatientAkte (Titel) VALUES ('Befund')", nullptr);
                                 }},
                    ExistingCase{"NotADatabase",
                                 [](const std::string &path) {
                                     std::ofstream(path) << "Arztbrief, kein Datenbankinhalt\n";
                                 }},
                    ExistingCase{"EmptyFile", [](const std::string &path) { std::ofstream{path}; }}),
    [](const testing::TestParamInfo<ExistingCase> &info) { return info.param.label; });

// The parent folder AKTEN is left out on purpose: neither function may create it, nor put the file
// somewhere else in the folder above.
TEST(NewDatabase, MissingRootFolderLeavesNoFile)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/AKTEN/0.MDB";
    records::CreatePatientAkteDatabase(path);
    records::CreateMDB(path);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "AKTEN"));
    EXPECT_TRUE(FolderEntries(dir.str()).empty());
}

TEST(NewDatabase, SeveralProcessesCreatingTheSameFileEndWithOneCompleteDatabase)
{
    // How the processes overlap differs from run to run, so the race is repeated, each time in a
    // new folder.
    for (int round = 0; round < 5; ++round) {
        fakes::TempDir dir;
        const std::string path = dir.str() + "/7.MDB";
        // Exit code 0 only says that a child came back from the call. Whether the database is
        // complete is decided by the field and index counts below.
        const auto codes = recordstest::RunChildrenTogether(4, [&](int) {
            records::CreatePatientAkteDatabase(path);
            return 0;
        });
        EXPECT_EQ(codes, std::vector<int>(4, 0));
        EXPECT_EQ(FolderEntries(dir.str()), std::vector<std::string>{"7.MDB"}) << "round " << round;
        EXPECT_EQ(ReadColumns(path, "PatientAkte").size(), 28u) << "round " << round;
        EXPECT_EQ(ReadIndexes(path).size(), 11u) << "round " << round;
    }
}

// Each of the three functions needs a file that already exists; on a missing path it must leave
// the folder empty.
TEST(BuildingBlocks, NeverCreateAMissingFile)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/3.MDB";
    records::Createmdbtable(path, "PatientAkte", "ID", records::dbLong, 4, 17);
    records::Createmdbfield(path, "PatientAkte", "PatientID", records::dbDouble, 8, 1);
    records::CreateMDBIndex(path, "PatientAkte", "ID", 1);
    EXPECT_TRUE(FolderEntries(dir.str()).empty());
}

TEST(BuildingBlocks, EachStepOpensMakesItsChangeAndAFailingStepChangesNothing)
{
    fakes::TempDir dir;
    const std::string path = dir.str() + "/3.MDB";
    records::CreateMDB(path);
    ASSERT_EQ(FolderEntries(dir.str()), std::vector<std::string>{"3.MDB"});
    // The length 16 is passed explicitly because the header ends in a zero byte, at which a string
    // built from the literal alone would stop after 15 characters.
    EXPECT_EQ(FileBytes(path).substr(0, 16), std::string("SQLite format 3\0", 16));

    records::Createmdbtable(path, "PatientAkte", "ID", records::dbLong, 4, 17);
    records::Createmdbfield(path, "PatientAkte", "Titel", records::dbText, 255, 2);
    // Names are the same in any letter case, so these are refused.
    records::Createmdbtable(path, "patientakte", "ID", records::dbLong, 4, 17);
    // Had this been accepted, the field list below would hold a second entry or show Titel with
    // size 10 in place of 255.
    records::Createmdbfield(path, "PatientAkte", "TITEL", records::dbText, 10, 2);
    // No field of that name: no index either.
    records::CreateMDBIndex(path, "PatientAkte", "Quelle", 0);
    // A field on a table that does not exist.
    records::Createmdbfield(path, "Andere", "Titel", records::dbText, 10, 2);
    // The one index that is expected to succeed comes after the refused steps, so it also shows
    // that a refusal leaves the file usable.
    records::CreateMDBIndex(path, "PatientAkte", "Titel", 0);

    EXPECT_EQ(ReadColumns(path, "PatientAkte"),
              (std::vector<Column>{{"ID", records::dbLong, 4}, {"Titel", records::dbText, 255}}));
    EXPECT_EQ(ReadIndexes(path), (std::map<std::string, IndexInfo>{{"Titel", {false, {"Titel"}}}}));
    EXPECT_EQ(recordstest::Query(path, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"PatientAkte", "sqlite_sequence"}));
}

// The type, size and attributes are passed to Createmdbtable; readType and readSize are what the
// file must report afterwards. They are ignored when created is false.
struct TypeCase
{
    const char *label;
    int16_t type;
    int32_t size;
    int32_t attributes;
    bool created;
    int16_t readType;
    int32_t readSize;
};

class FieldDeclaration : public testing::TestWithParam<TypeCase>
{
};

// The DAO type and size survive the trip through the file's own catalogue.
TEST_P(FieldDeclaration, ReadsBackAsTheDaoTypeAndSize)
{
    const TypeCase &c = GetParam();
    fakes::TempDir dir;
    const std::string path = dir.str() + "/0.MDB";
    records::CreateMDB(path);
    records::Createmdbtable(path, "T", "F", c.type, c.size, c.attributes);
    const auto columns = ReadColumns(path, "T");
    // The file itself exists through CreateMDB, so it opens even when the table was refused, and
    // the missing table reads as an empty list.
    if (!c.created) {
        EXPECT_TRUE(columns.empty());
        return;
    }
    EXPECT_EQ(columns, (std::vector<Column>{{"F", c.readType, c.readSize}}));
}

using namespace records;
// For types of fixed width the requested size has no effect: Long asked for with 2 reads back as
// 4, Boolean with 4 as 1. For text the size counts, and the cases sit on both sides of its limits:
// 1 and 255 are kept, 0 and 256 are refused.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldDeclaration,
    testing::Values(TypeCase{"Boolean", dbBoolean, 4, 32, true, dbBoolean, 1},
                    TypeCase{"Integer", dbInteger, 0, 1, true, dbInteger, 2},
                    TypeCase{"Long", dbLong, 2, 1, true, dbLong, 4},
                    TypeCase{"LongAutoIncrement", dbLong, 4, 17, true, dbLong, 4},
                    TypeCase{"Currency", dbCurrency, 2, 1, true, dbCurrency, 8},
                    TypeCase{"Double", dbDouble, 8, 1, true, dbDouble, 8},
                    TypeCase{"Date", dbDate, 8, 1, true, dbDate, 8},
                    TypeCase{"Text1", dbText, 1, 2, true, dbText, 1},
                    TypeCase{"Text255", dbText, 255, 2, true, dbText, 255},
                    TypeCase{"Memo", dbMemo, 0, 2, true, dbMemo, 0},
                    TypeCase{"TextSizeZeroRefused", dbText, 0, 2, false, 0, 0},
                    TypeCase{"TextSize256Refused", dbText, 256, 2, false, 0, 0},
                    TypeCase{"UnknownTypeRefused", 99, 4, 1, false, 0, 0},
                    TypeCase{"AutoIncrementDoubleRefused", dbDouble, 8, 17, false, 0, 0}),
    [](const testing::TestParamInfo<TypeCase> &info) { return info.param.label; });

// The parameterised tests run under the suite name Types/FieldDeclaration, so this plain test can
// share the fixture's name without a clash.
TEST(FieldDeclaration, UnknownDeclaredTypesMapToNothing)
{
    for (const char *declared : {"", "TEXT", "TEXT()", "TEXT(0)", "TEXT(256)", "TEXT(12x)", "MEMO", "VARCHAR(10)"})
        EXPECT_FALSE(records::DaoFieldFromDeclared(declared).has_value()) << declared;
    // The type name is matched in any letter case, and the number in brackets becomes the size.
    EXPECT_EQ(records::DaoFieldFromDeclared("text(30)")->size, 30);
}

} // namespace
