/*
 * Calls records::AddAkte against real database files in a temporary folder and reads the stored
 * row back to compare it field by field. The AddAkteTest fixture supplies the root folder, a
 * scripted patient object and a fixed day, so a test changes one input of a standard entry and
 * checks the returned ID, the reason text and the file. Later tests put damaged, read-only or
 * locked databases in the way and expect either 0 with nothing stored or, for a short lock, a
 * delayed success. Some of them fork, because privileges and competing writers need processes of
 * their own.
 */
#include "RecordsTestSupport.h"
#include "fakes/TempDir.h"
#include "records/Database.h"
#include "records/RecordStore.h"
#include "records/Schema.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace {

using recordstest::Count;
using recordstest::FileBytes;
using recordstest::FolderEntries;
using recordstest::ReadRow;
using recordstest::Value;
using namespace std::chrono;

// A value is compared as a pair of storage type and text, so an untouched field ("null", "")
// differs from a stored empty string ("text", ""). Many tests here rest on that difference.
const Value Null{"null", ""};
Value Text(const std::string &t)
{
    return {"text", t};
}
// The text must be spelled as SQLite prints a real number, with a decimal part: patient 1500 is
// expected as "1500.0", and "1500" would not match.
Value Real(const std::string &t)
{
    return {"real", t};
}
Value Int(const std::string &t)
{
    return {"integer", t};
}

// Scripted patient object that records its calls. Both methods note the call before they throw, so
// attempts made while fail is set are counted as well.
class FakePatient : public records::PatientNumbers
{
public:
    std::string number = "P-4711";
    bool fail = false;
    int numberCalls = 0;
    std::vector<int32_t> caseCalls;

    std::string PatientNumber() override
    {
        ++numberCalls;
        if (fail)
            throw std::runtime_error("patient object unreachable");
        return number;
    }
    // The answer is derived from the argument, 1500 giving "F-1500", so a wrong patient number
    // passed in shows up in the stored row as well as in caseCalls.
    std::string CaseNumber(int32_t patientId) override
    {
        caseCalls.push_back(patientId);
        if (fail)
            throw std::runtime_error("patient object unreachable");
        return "F-" + std::to_string(patientId);
    }
};

class AddAkteTest : public testing::Test
{
protected:
    // Only the root folder is made, not a database. AddAkte creates a missing database by itself
    // but refuses a missing root, so without this step the ordinary tests would get 0.
    void SetUp() override { std::filesystem::create_directory(root()); }
    // The timeout is set through a free function and not per fixture, so a test that shortens it
    // would otherwise affect the tests run after it in the same process.
    void TearDown() override { records::SetBusyTimeoutMs(records::DefaultBusyTimeoutMs); }

    std::string root() const { return dir.str() + "/AKTEN"; }
    // The default name is the database that the standard entry's patient 1500 belongs to. A test
    // that changes APatId has to pass the matching name, as the one for patient -5 does with
    // 0.MDB.
    std::string dbPath(const std::string &name = "2.MDB") const { return root() + "/" + name; }

    // Standard entry with the ordinary values filled in. Satzid, HASHValue, PropString, TableName
    // and PrintInfo are left at their defaults, so the tests for optional fields can set one of
    // them without the others interfering.
    static records::AkteEntry Entry()
    {
        records::AkteEntry e;
        e.APatId = 1500;
        e.Matchcode = "BEFUND";
        e.Gruppe = "Befunde";
        e.TitelGruppe = "Labor";
        e.DokTyp = 3;
        e.File = "2024030512000000_Blutbild.pdf";
        e.ATitle = "Blutbild";
        e.Source = "/srv/DATA/2/2024030512000000_Blutbild.pdf";
        e.AUserID = "AA";
        e.State = 2;
        e.Symbol = 7;
        e.GroupIndex = 4;
        e.Note = "Kurzbeschreibung";
        e.InOut = 1;
        return e;
    }

    // The entry is taken by non-const reference because AddAkte can change it: an empty user comes
    // back filled in. A test that adds the same object twice therefore passes on what the first
    // call left in it.
    int32_t Add(records::AkteEntry &e, std::string *reason = nullptr)
    {
        return records::AddAkte(root(), e, &patient, today, reason);
    }

    fakes::TempDir dir;
    FakePatient patient;
    // Passed in instead of read from the clock, so the expected date texts are constant. A test
    // may assign another day before it calls Add.
    year_month_day today{year{2024}, month{3}, day{5}};
};

TEST_F(AddAkteTest, CreatesTheMissingDatabaseAndStoresEveryValueInItsField)
{
    auto e = Entry();
    e.Satzid = 12;
    e.HASHValue = "ab12";
    e.PropString = "K=V";
    e.TableName = "LABOR";
    e.PrintInfo = "Druckinfo";
    std::string reason;
    const int32_t id = Add(e, &reason);
    ASSERT_EQ(id, 1) << reason;
    EXPECT_EQ(FolderEntries(root()), std::vector<std::string>{"2.MDB"});

    // The whole row is compared, so the fields expected to stay null count as much as the filled
    // ones. GeaendertAm gets the day of creation although GeaendertVon stays null, and PatientID,
    // Typ and SatzID are reals although the entry holds whole numbers.
    const recordstest::Row expected = {
        {"ID", Int("1")},
        {"PatientID", Real("1500.0")},
        {"PatientFallNr", Text("F-1500")},
        {"PatNr", Text("P-4711")},
        {"PatNrExt", Text("P-4711")},
        {"Typ", Real("3.0")},
        {"MATCHCODE", Text("BEFUND")},
        {"INOUT", Int("1")},
        {"Gruppe", Text("Befunde")},
        {"SUBGruppe", Text("Labor")},
        {"Quelle", Text("/srv/DATA/2/2024030512000000_Blutbild.pdf")},
        {"FILE", Text("2024030512000000_Blutbild.pdf")},
        {"Tabelle", Text("LABOR")},
        {"SatzID", Real("12.0")},
        {"Druck", Text("Druckinfo")},
        {"Titel", Text("Blutbild")},
        {"ErstelltVon", Text("AA")},
        {"Sort", Int("4")},
        {"Symbol", Int("7")},
        {"WERT", Null},
        {"DIGGISET", Null},
        {"HASHVALUE", Text("ab12")},
        {"Note", Text("Kurzbeschreibung")},
        {"ErstelltAm", Text("2024-03-05")},
        {"GeaendertVon", Null},
        {"GeaendertAm", Text("2024-03-05")},
        {"Status", Int("2")},
        {"Propertys", Text("K=V")},
    };
    EXPECT_EQ(ReadRow(dbPath(), id), expected);
    // Asked once for each of PatNrExt and PatNr, the case number once.
    EXPECT_EQ(patient.numberCalls, 2);
    EXPECT_EQ(patient.caseCalls, std::vector<int32_t>{1500});
}

TEST_F(AddAkteTest, EmptyTextsAreStoredAsEmptyTextNotLeftNull)
{
    records::AkteEntry e;
    e.APatId = 1500;
    e.AUserID = "AA";
    // A reachable patient object that answers with an empty number leads to empty text in PatNr,
    // whereas an unreachable one leaves the field null.
    patient.number = "";
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    const auto row = ReadRow(dbPath(), id);
    for (const char *field : {"MATCHCODE", "Gruppe", "SUBGruppe", "FILE", "Titel", "Quelle", "Note", "PatNr"})
        EXPECT_EQ(row.at(field), Text("")) << field;
}

// One optional text: the entry member to set, given as a pointer to member, and the database field
// it should end up in. The label becomes part of the generated test name.
struct OptionalCase
{
    const char *label;
    std::string records::AkteEntry::*argument;
    const char *field;
};

class OptionalField : public AddAkteTest, public testing::WithParamInterface<OptionalCase>
{
};

TEST_P(OptionalField, IsUntouchedWhenEmptyAndStoresASingleBlank)
{
    const OptionalCase &c = GetParam();
    auto empty = Entry();
    // Member access binds tighter than .*, so this reads as empty.*(c.argument) and assigns
    // whichever member the case selected.
    empty.*c.argument = "";
    const int32_t first = Add(empty);
    auto blank = Entry();
    // A single blank is the shortest text that is not empty. It must come back unchanged, which
    // shows that the value is neither trimmed nor taken for a missing one.
    blank.*c.argument = " ";
    const int32_t second = Add(blank);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(ReadRow(dbPath(), first).at(c.field), Null);
    EXPECT_EQ(ReadRow(dbPath(), second).at(c.field), Text(" "));
}

INSTANTIATE_TEST_SUITE_P(Arguments, OptionalField,
                         testing::Values(OptionalCase{"HASHValue", &records::AkteEntry::HASHValue, "HASHVALUE"},
                                         OptionalCase{"PropString", &records::AkteEntry::PropString, "Propertys"},
                                         OptionalCase{"TableName", &records::AkteEntry::TableName, "Tabelle"},
                                         OptionalCase{"PrintInfo", &records::AkteEntry::PrintInfo, "Druck"}),
                         [](const testing::TestParamInfo<OptionalCase> &info) { return info.param.label; });

// A record number and the value expected for it. The cases sit on both sides of the boundary: -1
// and 0 leave the field null, 1 is stored as "1.0".
struct SatzidCase
{
    const char *label;
    int32_t satzid;
    Value stored;
};

class SatzidField : public AddAkteTest, public testing::WithParamInterface<SatzidCase>
{
};

TEST_P(SatzidField, IsWrittenOnlyWhenGreaterThanZero)
{
    auto e = Entry();
    e.Satzid = GetParam().satzid;
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    EXPECT_EQ(ReadRow(dbPath(), id).at("SatzID"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, SatzidField,
                         testing::Values(SatzidCase{"Negative", -1, Null}, SatzidCase{"Zero", 0, Null},
                                         SatzidCase{"One", 1, Real("1.0")}),
                         [](const testing::TestParamInfo<SatzidCase> &info) { return info.param.label; });

// The replacement must reach both places. Checking only the row would miss a caller that goes on
// working with an empty user.
TEST_F(AddAkteTest, EmptyUserBecomesHL8InTheRowAndForTheCaller)
{
    auto e = Entry();
    e.AUserID = "";
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    EXPECT_EQ(e.AUserID, "HL8");
    EXPECT_EQ(ReadRow(dbPath(), id).at("ErstelltVon"), Text("HL8"));
}

TEST_F(AddAkteTest, DatesCarryTheDayOnlyAsIsoText)
{
    auto e = Entry();
    // The last day of a year makes a shift by one day visible in day, month and year at once.
    today = year_month_day{year{2025}, month{12}, day{31}};
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    const auto row = ReadRow(dbPath(), id);
    EXPECT_EQ(row.at("ErstelltAm"), Text("2025-12-31"));
    EXPECT_EQ(row.at("GeaendertAm"), Text("2025-12-31"));
    // Other tools read it as a date with no time of day.
    EXPECT_EQ(recordstest::Query(dbPath(), "SELECT datetime(ErstelltAm) FROM PatientAkte"),
              std::vector<std::string>{"2025-12-31 00:00:00"});
}

// The number decides the file but is not altered by it: -5 goes to block 0, while the row keeps
// "-5.0" and the case number is asked for -5.
TEST_F(AddAkteTest, NegativePatientGoesIntoBlockZeroWithItsOwnNumber)
{
    auto e = Entry();
    e.APatId = -5;
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    EXPECT_EQ(FolderEntries(root()), std::vector<std::string>{"0.MDB"});
    EXPECT_EQ(ReadRow(dbPath("0.MDB"), id).at("PatientID"), Real("-5.0"));
    EXPECT_EQ(patient.caseCalls, std::vector<int32_t>{-5});
}

// One text with a size limit. The limit counts characters, not bytes, and both the length of the
// test value and the expected reason are computed from it.
struct TooLongCase
{
    const char *label;
    std::string records::AkteEntry::*argument;
    const char *field;
    size_t limit;
};

class TooLongText : public AddAkteTest, public testing::WithParamInterface<TooLongCase>
{
};

// A value that names the document or that the user chose is stored whole or
// no row is stored. Sizes count characters, so a text of umlauts fits up to
// the size although it takes twice the bytes; one character more refuses the
// row with a German reason that names the field and its size.
TEST_P(TooLongText, RefusesTheWholeRow)
{
    const TooLongCase &c = GetParam();
    // The umlaut takes two bytes in UTF-8, so for the limit 255 this text has 255 characters in
    // 510 bytes. A check that counted bytes would refuse it.
    std::string fits;
    for (size_t i = 0; i < c.limit; ++i)
        fits += "ä";
    auto ok = Entry();
    ok.*c.argument = fits;
    auto tooLong = Entry();
    // One ASCII character takes the text just past the limit: 256 characters for a limit of 255.
    tooLong.*c.argument = fits + "x";

    const int32_t first = Add(ok);
    std::string reason;
    const int32_t second = Add(tooLong, &reason);
    ASSERT_GT(first, 0);
    EXPECT_EQ(ReadRow(dbPath(), first).at(c.field), Text(fits));
    EXPECT_EQ(second, 0);
    // The one row is the fitting entry stored first, so the refused entry left nothing behind, not
    // even a row with a shortened text.
    EXPECT_EQ(Count(dbPath()), 1);
    // For the title the reason has to contain: 256 Zeichen lang; das Feld "Titel" fasst höchstens
    // 255 Zeichen.
    EXPECT_NE(reason.find(std::to_string(c.limit + 1) + " Zeichen lang; das Feld \"" + c.field + "\" fasst höchstens "
                          + std::to_string(c.limit) + " Zeichen"),
              std::string::npos)
        << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TooLongText,
    testing::Values(TooLongCase{"Title", &records::AkteEntry::ATitle, "Titel", 255},
                    TooLongCase{"Note", &records::AkteEntry::Note, "Note", 250},
                    TooLongCase{"Matchcode", &records::AkteEntry::Matchcode, "MATCHCODE", 60},
                    TooLongCase{"Group", &records::AkteEntry::Gruppe, "Gruppe", 100},
                    TooLongCase{"SubHeading", &records::AkteEntry::TitelGruppe, "SUBGruppe", 100},
                    TooLongCase{"File", &records::AkteEntry::File, "FILE", 150},
                    TooLongCase{"Source", &records::AkteEntry::Source, "Quelle", 255},
                    TooLongCase{"User", &records::AkteEntry::AUserID, "ErstelltVon", 60}),
    [](const testing::TestParamInfo<TooLongCase> &info) { return info.param.label; });

// A value neither naming the document nor chosen by the user keeps the old
// rule: that field alone stays untouched and the row is stored.
TEST_F(AddAkteTest, ATooLongTableNameLeavesOnlyItsFieldUntouched)
{
    auto e = Entry();
    e.TableName = std::string(51, 'T');
    const int32_t id = Add(e);
    ASSERT_GT(id, 0);
    const auto row = ReadRow(dbPath(), id);
    EXPECT_EQ(row.at("Tabelle"), Null);
    // The neighbouring field is checked to show that dropping the table name did not disturb the
    // rest of the row.
    EXPECT_EQ(row.at("Quelle"), Text("/srv/DATA/2/2024030512000000_Blutbild.pdf"));
}

// Covers both ways of having no patient data, an object that throws and a null pointer. Neither
// may cost the entry: the row is stored and only the three fields filled from that object stay
// null.
TEST_F(AddAkteTest, AnUnreachablePatientObjectLeavesItsThreeFieldsUntouched)
{
    patient.fail = true;
    auto e = Entry();
    const int32_t withFailing = Add(e);
    const int32_t withNone = records::AddAkte(root(), e, nullptr, today);
    for (int32_t id : {withFailing, withNone}) {
        ASSERT_GT(id, 0);
        const auto row = ReadRow(dbPath(), id);
        EXPECT_EQ(row.at("PatNr"), Null);
        EXPECT_EQ(row.at("PatNrExt"), Null);
        EXPECT_EQ(row.at("PatientFallNr"), Null);
        EXPECT_EQ(row.at("Titel"), Text("Blutbild"));
    }
}

// After row 3 is deleted the highest remaining ID is 2, so an ID taken as the highest plus one
// would be 3 again. The expected 4 shows that the numbering remembers what it has given out.
TEST_F(AddAkteTest, IdsAreNeverReusedAfterTheLastRowIsDeleted)
{
    auto e = Entry();
    EXPECT_EQ(Add(e), 1);
    EXPECT_EQ(Add(e), 2);
    EXPECT_EQ(Add(e), 3);
    {
        // The inner block ends the lifetime of this handle before the next Add opens the same
        // file.
        records::Database db;
        ASSERT_TRUE(db.open(dbPath(), records::Database::Mode::ExistingOnly, nullptr));
        ASSERT_TRUE(db.exec("DELETE FROM PatientAkte WHERE ID = 3", nullptr));
    }
    const int32_t id = Add(e);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(ReadRow(dbPath(), id).at("ID"), Int("4"));
}

// IDs are returned as int32_t, whose largest value is 2147483647. With that ID already taken the
// next would be 2147483648, so the call has to return 0, give a reason and leave only the planted
// row.
TEST_F(AddAkteTest, ARowWhoseIdALongIntegerCannotHoldIsNotStored)
{
    records::CreatePatientAkteDatabase(dbPath());
    {
        records::Database db;
        ASSERT_TRUE(db.open(dbPath(), records::Database::Mode::ExistingOnly, nullptr));
        ASSERT_TRUE(db.exec("INSERT INTO PatientAkte (ID, Titel) VALUES (2147483647, 'letzte')", nullptr));
    }
    auto e = Entry();
    std::string reason;
    EXPECT_EQ(Add(e, &reason), 0);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Count(dbPath()), 1);
}

// One kind of unusable file: make writes it at the given path, and german is the start of the
// reason expected for it.
struct BadFileCase
{
    const char *label;
    std::function<void(const std::string &path)> make;
    const char *german; // how the reason begins
};

class BadFile : public AddAkteTest, public testing::WithParamInterface<BadFileCase>
{
};

TEST_P(BadFile, GivesZeroWithAReasonAndChangesNothing)
{
    GetParam().make(dbPath());
    // Contents and folder listing are taken before the call, so the comparison afterwards catches
    // a changed byte as well as a file newly left beside the database.
    const std::string before = FileBytes(dbPath());
    const auto entries = FolderEntries(root());
    auto e = Entry();
    std::string reason;
    EXPECT_EQ(Add(e, &reason), 0);
    EXPECT_NE(reason.find(dbPath()), std::string::npos) << reason;
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The path
    // is looked for separately because it may stand anywhere in the reason.
    EXPECT_EQ(reason.rfind(GetParam().german, 0), 0u) << reason;
    EXPECT_EQ(FileBytes(dbPath()), before);
    EXPECT_EQ(FolderEntries(root()), entries);
}

// The cases separate three stages: a file that is no database, a database without the table, and a
// table without a needed field. An empty file belongs to the second stage, because SQLite opens a
// file of zero bytes as a database with no tables.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    testing::Values(BadFileCase{"NotADatabase",
                                [](const std::string &path) {
                                    std::ofstream(path) << std::string(3000, 'A') << "\nkein Datenbankinhalt\n";
                                },
                                "die Datei ist keine Aktendatenbank"},
                    BadFileCase{"DatabaseWithoutTheTable",
                                [](const std::string &path) {
                                    records::CreateMDB(path);
                                    records::Createmdbtable(path, "Andere", "ID", records::dbLong, 4, 17);
                                },
                                "in der Aktendatenbank fehlt die Tabelle PatientAkte"},
                    BadFileCase{"EmptyFile", [](const std::string &path) { std::ofstream{path}; },
                                "in der Aktendatenbank fehlt die Tabelle PatientAkte"},
                    BadFileCase{"TableWithoutQuelle",
                                [](const std::string &path) {
                                    // Every field of the standard table but the one that names the copy.
                                    records::CreateMDB(path);
                                    records::Createmdbtable(path, "PatientAkte", "ID", records::dbLong, 4, 17);
                                    // ID is skipped because the call that makes the table already
                                    // creates it, Quelle because its absence is the point of the
                                    // case.
                                    for (const auto &f : records::PatientAkteFields)
                                        if (std::string(f.name) != "ID" && std::string(f.name) != "Quelle")
                                            records::Createmdbfield(path, "PatientAkte", f.name, f.type, f.size,
                                                                    f.attributes);
                                },
                                "in der Tabelle PatientAkte der Aktendatenbank fehlt das Feld Quelle"}),
    [](const testing::TestParamInfo<BadFileCase> &info) { return info.param.label; });

TEST_F(AddAkteTest, AMissingRootFolderGivesZeroAndIsNotCreated)
{
    std::filesystem::remove(root());
    auto e = Entry();
    std::string reason;
    EXPECT_EQ(Add(e, &reason), 0);
    EXPECT_EQ(reason.rfind("der Ordner der Aktendatenbanken " + root() + " ist nicht vorhanden", 0), 0u) << reason;
    // The temporary folder held only the root, so an empty listing shows that the root was not
    // made again and no database was put next to it.
    EXPECT_TRUE(FolderEntries(dir.str()).empty());
}

TEST_F(AddAkteTest, AReadOnlyDatabaseGivesZeroAndStaysUnchanged)
{
    auto e = Entry();
    ASSERT_EQ(Add(e), 1);
    ASSERT_EQ(chmod(dbPath().c_str(), 0444), 0);
    const std::string before = FileBytes(dbPath());
    // The superuser writes through file modes, so the call runs as nobody then.
    const bool dropPrivileges = geteuid() == 0;
    if (dropPrivileges) {
        // The child gives up its rights but still has to reach the file. Mode 0755 lets it enter
        // and read both folders without letting it create anything there, a journal included.
        ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    }
    // Runs in a child because dropping user and group cannot be undone, and the parent needs its
    // rights for the checks and the cleanup. Exit code 0 is the expected refusal, 1 an entry that
    // was stored, 2 an unexpected reason and 77 that the rights could not be dropped.
    const int code = recordstest::RunInChild([&] {
        // The group has to go first: once the user is no longer root, the process may not change
        // its group any more.
        if (dropPrivileges && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
        auto again = Entry();
        std::string reason;
        const int32_t id = Add(again, &reason);
        if (id != 0)
            return 1;
        // Either SQLite finds the file write-protected, or it is refused
        // the journal beside it; both are named in German.
        return reason.rfind("die Aktendatenbank ist schreibgeschützt", 0) == 0
                || reason.rfind("der Zugriff auf die Aktendatenbank", 0) == 0
            ? 0
            : 2;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot drop privileges to test a read-only file";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FileBytes(dbPath()), before);
    EXPECT_EQ(FolderEntries(root()), std::vector<std::string>{"2.MDB"});
}

TEST_F(AddAkteTest, ADatabaseLockedLongerThanTheTimeoutGivesZeroAndNothingIsWritten)
{
    records::CreatePatientAkteDatabase(dbPath());
    records::Database holder;
    ASSERT_TRUE(holder.open(dbPath(), records::Database::Mode::ExistingOnly, nullptr));
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE", nullptr));
    // Keeps the wait short, since the lock is released only after Add has returned. TearDown
    // restores the default.
    records::SetBusyTimeoutMs(200);

    auto e = Entry();
    std::string reason;
    EXPECT_EQ(Add(e, &reason), 0);
    EXPECT_NE(reason.find("locked"), std::string::npos) << reason;

    // The lock is given up before the rows are counted, so the count does not run into it.
    ASSERT_TRUE(holder.exec("COMMIT", nullptr));
    holder.close();
    EXPECT_EQ(Count(dbPath()), 0);
}

// Counterpart to the timeout test: here the lock ends after 400 ms, within the default timeout, so
// Add has to wait and then store the entry as row 1.
TEST_F(AddAkteTest, ADatabaseBusyForAMomentDelaysTheEntryInsteadOfLosingIt)
{
    records::CreatePatientAkteDatabase(dbPath());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        records::Database holder;
        holder.open(dbPath(), records::Database::Mode::ExistingOnly, nullptr);
        holder.exec("BEGIN EXCLUSIVE", nullptr);
        (void)!write(ready[1], "x", 1);
        usleep(400 * 1000);
        holder.exec("COMMIT", nullptr);
        // _exit leaves the child without running destructors or the rest of the test program. An
        // ordinary return would carry the child on through the test and let it clean up the
        // temporary folder the parent still uses.
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte, which it does after asking for the lock.
    // Without this Add could finish before the lock is taken and the test would prove nothing.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);

    auto e = Entry();
    std::string reason;
    const int32_t id = Add(e, &reason);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(id, 1) << reason;
    EXPECT_EQ(Count(dbPath()), 1);
}

// The database does not exist when the children start, so they compete to create it as well as to
// write to it. Six processes with eight rows each must leave 48 rows.
TEST_F(AddAkteTest, SeveralProcessesAddingToTheSameNewDatabaseStoreEveryRowOnce)
{
    constexpr int processes = 6;
    constexpr int rowsEach = 8;
    const auto codes = recordstest::RunChildrenTogether(processes, [&](int child) {
        for (int i = 0; i < rowsEach; ++i) {
            auto e = Entry();
            e.Note = "p" + std::to_string(child) + "-" + std::to_string(i);
            std::string reason;
            const int32_t id = Add(e, &reason);
            // Each child reads its row back through the ID it was given. An ID handed to two
            // processes, or one belonging to another's row, would show a different note.
            if (id <= 0 || ReadRow(dbPath(), id).at("Note") != Text(e.Note))
                return 1;
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    EXPECT_EQ(FolderEntries(root()), std::vector<std::string>{"2.MDB"});
    EXPECT_EQ(Count(dbPath()), processes * rowsEach);
    EXPECT_EQ(recordstest::Query(dbPath(), "SELECT COUNT(DISTINCT ID) FROM PatientAkte"),
              std::vector<std::string>{std::to_string(processes * rowsEach)});
    std::set<std::string> expectedNotes;
    for (int p = 0; p < processes; ++p)
        for (int i = 0; i < rowsEach; ++i)
            expectedNotes.insert("p" + std::to_string(p) + "-" + std::to_string(i));
    const auto notes = recordstest::Query(dbPath(), "SELECT Note FROM PatientAkte");
    EXPECT_EQ(std::set<std::string>(notes.begin(), notes.end()), expectedNotes);
    // Comparing sets alone would hide a note stored twice, so the plain number of rows is compared
    // as well.
    EXPECT_EQ(notes.size(), expectedNotes.size());
}

} // namespace
