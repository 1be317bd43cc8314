/*
 * Checks the workflow event store from both ends: events go in through a signed-in session, and a
 * separate read-only SQLite connection reads them back with plain SQL. The fixture writes the
 * standard practice and points a new session at it; a test then signs in before it uses the
 * workflow. The tests cover the order and types of the 37 values, creation of the store, the named
 * view, an unusable store folder and two processes writing at once.
 */
#include "SuiteTestSupport.h"
#include "fakes/FakePrompts.h"
#include "suite/CallFailed.h"
#include "suite/files/FileSuite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace {

// Reads the event store the way a workflow reader would: plain SQL.
class StoreReader
{
public:
    // Read-only mode also means that SQLite does not create a missing file, so a reader cannot
    // itself bring the store into being.
    explicit StoreReader(const std::string &path) { sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr); }
    ~StoreReader() { sqlite3_close_v2(m_db); }
    // A copy would hold the same handle and close it a second time.
    StoreReader(const StoreReader &) = delete;
    StoreReader &operator=(const StoreReader &) = delete;

    // Each row's columns as "type:value" texts.
    std::vector<std::vector<std::string>> Rows(const std::string &sql)
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt *stmt = nullptr;
        // Bad SQL or a missing table marks the test as failed and yields no rows, but the test
        // itself goes on.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
            return rows;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                std::string type = sqlite3_column_type(stmt, i) == SQLITE_INTEGER ? "i"
                                   : sqlite3_column_type(stmt, i) == SQLITE_TEXT  ? "t"
                                                                                  : "n";
                // SQLite returns a null pointer as the text of a NULL column, which must not reach
                // std::string. Such a column becomes "n:", while the integer 1500 becomes
                // "i:1500".
                row.push_back(type + ":" + (text ? text : ""));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    // The column names of a query's result.
    std::vector<std::string> Columns(const std::string &sql)
    {
        std::vector<std::string> names;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
            return names;
        }
        // The names are known once the statement is prepared, so no step is needed and an empty
        // table gives them too.
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            names.emplace_back(sqlite3_column_name(stmt, i));
        sqlite3_finalize(stmt);
        return names;
    }

private:
    sqlite3 *m_db = nullptr;
};

class WorkflowTest : public testing::Test
{
protected:
    // The members are already built when this body runs, so the session exists first and gets its
    // data root once the practice's files are written.
    WorkflowTest()
    {
        suitetest::WriteStandardPractice(practice);
        session->SetDataRoot(practice.root());
    }
    // ASSERT_TRUE leaves just this helper when it fails; the calling test carries on after it.
    void SignIn() { ASSERT_TRUE(session->SignIn("anna", suitetest::Anna.password)); }

    // The order of the members matters: the factory is built from the prompts, the session from
    // the factory, and the store path from the practice. Destruction runs in reverse, so the
    // session goes before all it was built from.
    suitetest::Practice practice;
    fakes::ScriptedPrompts prompts;
    suite::FileHostFactory factory{prompts};
    std::unique_ptr<suite::HostSession> session = factory.CreateSession();
    std::string store = suite::EventStoreFileOf(practice.root());
};

TEST(RecordEventValues, InOrderHasTheHandOverTypes)
{
    // L = 32-bit, I = 16-bit, T = text, in the order the workflow receives them.
    const std::string expected = "LLLTTLLTTTTTTTTLTTTTTTTTTTTTTITTTTTII";
    suite::RecordEventValues values;
    std::string types;
    for (const auto &v : values.InOrder())
        types += std::holds_alternative<int32_t>(v) ? 'L' : std::holds_alternative<int16_t>(v) ? 'I' : 'T';
    EXPECT_EQ(types, expected);
}

TEST_F(WorkflowTest, PrepareCreatesTheStore)
{
    SignIn();
    // Signing in alone must not create the store, so the file seen below comes from Prepare.
    EXPECT_FALSE(std::filesystem::exists(store));
    session->Workflow().Prepare();
    EXPECT_TRUE(std::filesystem::exists(store));
    StoreReader reader(store);
    // Write-ahead logging is recorded in the database file itself, so a store switched to it would
    // report "wal" even to this new connection.
    EXPECT_EQ(reader.Rows("PRAGMA journal_mode")[0][0], "t:delete");
    EXPECT_EQ(reader.Rows("SELECT COUNT(*) FROM EVENTS")[0][0], "i:0");
}

TEST_F(WorkflowTest, CreateEventStoresAllValuesWithTheirTypes)
{
    SignIn();
    suite::RecordEventValues v;
    v.patientId = 1500;
    v.caseNumber = "F-2024-0815";
    v.entryId = 42;
    v.eventTextOrGroup = "Externer Befund";
    v.matchCode = v.matchCodeAgain = "BEFEXT";
    // The quotes and the SQL in the title must come back unchanged as text, which shows that the
    // value is not run as part of a statement.
    v.title = "Befund 'Kardiologie'; DROP TABLE EVENTS; --";
    v.entryState = 2;
    v.recipient = "bernd";
    v.storedPath = "/praxis/DATA/2/20250309101500123_Befund.pdf";
    v.expiryDays = 30;
    v.today = "09.03.25";
    int32_t first = session->Workflow().CreateEvent(v);
    int32_t second = session->Workflow().CreateEvent(v);
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);

    StoreReader reader(store);
    auto rows = reader.Rows("SELECT * FROM EVENTS ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    const auto &row = rows[0];
    // ID and CREATED come before the 37 values, so value n is at row[1 + n]. The checks below
    // write this as 2 + (n - 1).
    ASSERT_EQ(row.size(), 2u + 37u);
    EXPECT_EQ(row[0], "i:" + std::to_string(first));
    // Checks that the creation time is text and begins with a year in the 2000s, as its exact
    // value changes from run to run.
    EXPECT_EQ(row[1].substr(0, 4), "t:20");
    std::vector<std::string> expected = {"i:0", "i:0", "i:1500", "t:F-2024-0815", "t:", "i:42", "i:1",
                                         "t:Externer Befund", "t:", "t:BEFEXT", "t:BEFEXT", "t:" + v.title};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row[2 + i], expected[i]) << "value " << i + 1;
    EXPECT_EQ(row[2 + 15], "i:2");    // 16 entry state
    EXPECT_EQ(row[2 + 26], "t:bernd"); // 27 recipient
    EXPECT_EQ(row[2 + 28], "t:" + v.storedPath);
    EXPECT_EQ(row[2 + 29], "i:30");
    // The test sets none of the last three values checked here, so they show what an event carries
    // by default.
    EXPECT_EQ(row[2 + 33], "t:0");
    EXPECT_EQ(row[2 + 35], "i:-1");
    EXPECT_EQ(row[2 + 36], "i:0");
}

// The names a reader of the store finds documented for the 37 values.
TEST_F(WorkflowTest, NamedViewShowsEachValueUnderItsName)
{
    SignIn();
    suite::RecordEventValues v;
    v.patientId = 1500;
    v.caseNumber = "F-1";
    v.entryId = 42;
    v.eventTextOrGroup = "Akten-Eingang";
    v.subHeading = "Labor";
    v.matchCode = v.matchCodeAgain = "LABBB";
    v.title = "Blutbild";
    v.userId = "AA";
    v.loginName = "anna";
    v.entryState = 3;
    v.entDatum = "01.02.2025";
    v.recipient = "bernd";
    v.storedPath = "/praxis/DATA/2/x.pdf";
    v.expiryDays = 14;
    v.today = "09.03.25";
    ASSERT_GT(session->Workflow().CreateEvent(v), 0);

    StoreReader reader(store);
    // The order counts as well as the spelling, since the result's columns are compared as a list.
    const std::vector<std::string> names = {
        "ID", "CREATED", "Null01", "Null02", "PatientID", "PatientFallNr", "AUFTYP", "EintragID", "Eins07",
        "EreignisText", "Ueberschrift", "MATCHCODE", "MATCHCODE2", "Titel", "UserID", "LoginName", "Leer15",
        "Status", "MandantNr", "Name", "Vorname", "Station", "ZiNr", "Abteilung", "KT_TYP", "Aufdatum",
        "Entdatum", "UserName", "Empfaenger", "Leer28", "Datei", "AblaufTage", "Leer31", "Datum", "Leer33",
        "Text0_34", "Leer35", "Wahr36", "Falsch37"};
    EXPECT_EQ(reader.Columns("SELECT * FROM EVENTS_NAMED"), names);
    // Row for row and value for value the table itself.
    EXPECT_EQ(reader.Rows("SELECT * FROM EVENTS_NAMED"), reader.Rows("SELECT * FROM EVENTS"));
    auto named = reader.Rows("SELECT PatientID, EintragID, Ueberschrift, Status, Entdatum, Empfaenger, Datei, "
                             "AblaufTage, Datum, Wahr36 FROM EVENTS_NAMED");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], (std::vector<std::string>{"i:1500", "i:42", "t:Labor", "i:3", "t:01.02.2025", "t:bernd",
                                                  "t:/praxis/DATA/2/x.pdf", "i:14", "t:09.03.25", "i:-1"}));
}

// A store made before the view existed gains it when it is next opened; its
// events stay as they are.
TEST_F(WorkflowTest, NamedViewIsAddedToAnOlderStore)
{
    // SQLite creates a missing database file but not its folder.
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE EVENTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, CREATED TEXT NOT NULL";
        // Builds v01 to v37 with two digits each, for example ", v03 INTEGER" and ", v12 INTEGER".
        // Only v04 is TEXT, as it takes the case number.
        for (int i = 1; i <= 37; ++i)
            sql += (i < 10 ? ", v0" : ", v") + std::to_string(i) + (i == 4 ? " TEXT" : " INTEGER");
        sql += "); INSERT INTO EVENTS (CREATED, v03, v04) VALUES ('2024-01-01T00:00:00.000Z', 999, 'alt');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the session opens the store, so the new view has to be read from the file
        // and not through this connection.
        sqlite3_close(db);
    }
    SignIn();
    session->Workflow().Prepare();
    StoreReader reader(store);
    EXPECT_EQ(reader.Rows("SELECT ID, PatientID, PatientFallNr FROM EVENTS_NAMED"),
              (std::vector<std::vector<std::string>>{{"i:1", "i:999", "t:alt"}}));
}

TEST_F(WorkflowTest, UnwritableStoreFails)
{
    // Sign-in comes first and the blocking file after it, so the failure belongs to CreateEvent
    // alone.
    SignIn();
    // A file where the store's folder should be.
    practice.dir().write("WORKFLOW", "kein Ordner");
    suite::RecordEventValues v;
    EXPECT_THROW(session->Workflow().CreateEvent(v), suite::CallFailed);
}

TEST_F(WorkflowTest, TwoProcessesWritingAtOnceLoseNothing)
{
    SignIn(); // before the fork, so the children do not hash; each opens its own connection
    constexpr int PerProcess = 150;
    std::vector<pid_t> children;
    // The parent has not called Prepare, so the children also face the store's creation at the
    // same time.
    for (int writer = 1; writer <= 2; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The exit code tells the parent what went wrong: 1 for an ID that is not positive, 2
            // for an exception.
            int status = 0;
            try {
                for (int i = 0; i < PerProcess; ++i) {
                    suite::RecordEventValues v;
                    v.patientId = writer;
                    v.entryId = i;
                    if (session->Workflow().CreateEvent(v) <= 0)
                        status = 1;
                }
            } catch (...) {
                status = 2;
            }
            // Ends the child at once. Returning would run the fixture's teardown and the remaining
            // tests in the child as well.
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code has a meaning only after a normal exit, so a child killed by a signal has
        // to be ruled out first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    StoreReader reader(store);
    auto rows = reader.Rows("SELECT v03, v06 FROM EVENTS");
    EXPECT_EQ(rows.size(), 2u * PerProcess);
    // Writer and counter make each pair unique, from (1, 0) to (2, 149). The row count of 300
    // shows a lost event, and the set shows one stored twice in place of another.
    std::set<std::vector<std::string>> distinct(rows.begin(), rows.end());
    EXPECT_EQ(distinct.size(), 2u * PerProcess);
}

} // namespace
