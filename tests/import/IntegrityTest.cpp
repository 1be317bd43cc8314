/*
 * Checks what a filing leaves behind beside its entry: a checksum row in the patient database, a
 * question when the document is already there, and JSON lines in a monthly log kept per
 * workstation. The fixture tests run import::AddFiles with scripted answers and failures, then
 * read the results back from disk through Query, Lines and Field. The remaining tests call the log
 * functions directly, including with several processes and with a FIFO or link in the log's place.
 * Cases that could hang run in a forked child with an alarm, so only files and the exit status
 * reach the parent.
 */
#include "ImportFixture.h"
#include "support/Workstation.h"

#include "import/AuditLog.h"
#include "import/DocumentCopy.h"
#include "import/Filing.h"
#include "support/Sha256.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <regex>
#include <sstream>

namespace {

using namespace importtest;
using support::MsgAnswer;
using support::MsgButtons;
using support::MsgIcon;

// A file that does not exist gives an empty list, so a missing log fails the callers' count
// checks. A last line without a line end is still returned.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Returns the raw JSON value of the first match, with the quotes of a string kept: "filed"
// compares as "\"filed\"", a number as plain digits. Escaped characters are stepped over, so a \"
// inside a value does not end it. The key goes into the pattern unescaped and must hold no special
// characters.
std::string Field(const std::string &line, const std::string &key)
{
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"" + key + "\":(\"([^\"\\\\]|\\\\.)*\"|-?[0-9]+)")))
        return m[1].str();
    return "<none>";
}

// Collects only the first column, which is why the queries join their values into one text. That
// column must not be NULL, as its pointer goes straight into a string. A failed open or prepare
// gives an empty result, which the callers' comparisons then reject.
std::vector<std::string> Query(const std::string &db, const std::string &sql)
{
    std::vector<std::string> out;
    sqlite3 *h = nullptr;
    // Read-only, so a wrong path fails instead of creating an empty database. The handle is closed
    // in either case, since SQLite may hand one out even when opening fails.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

// The paths fit the fixture's fixed time in March 2026 and its patient 12345, whose database and
// copies are filed under 12.
class Integrity : public ImportFixture
{
protected:
    std::string log() const { return dataRoot + "/LOG/2026-03-" + support::WorkstationName() + ".jsonl"; }
    std::string db() const { return state.RecordStoreRoot + "/12.MDB"; }
    // Moves the clock on by a second so that the new filing carries a time of its own, and keeps
    // caption and argument the same document.
    void fileAgainAs(const std::string &document)
    {
        clock.now += std::chrono::seconds(1);
        PFilename.caption = document;
        import::AddFiles(ctx, document);
    }
    void fileAgain()
    {
        clock.now += std::chrono::seconds(1);
        import::AddFiles(ctx, PFilename.caption);
    }
};

// Ties three places together: the checksum row, the log line and the hash of the stored file must
// all agree. The hash is computed afresh from the copy in the record folder, not from the source.
TEST_F(Integrity, FilingRecordsTheChecksumOfTheCopyAndLogsIt)
{
    import::AddFiles(ctx, PFilename.caption);
    ASSERT_EQ(rows().size(), 1u);
    const std::string id = *rows()[0].at("ID");
    // Joins the columns into one text, so a row reads as entry id, size and hash with blanks
    // between; the test document is 16 bytes long.
    const auto sums = Query(db(), "SELECT ENTRYID || ' ' || SIZE || ' ' || SHA256 FROM PatientAkteChecksum");
    ASSERT_EQ(sums.size(), 1u);
    std::string hex;
    uint64_t size = 0;
    ASSERT_EQ(support::Sha256OfFile(folder() + "/" + storedName(), hex, size), 0);
    EXPECT_EQ(sums[0], id + " 16 " + hex);

    const auto lines = Lines(log());
    ASSERT_EQ(lines.size(), 1u);
    // Seconds and the first digit of the milliseconds are fixed by the fixture's clock; the last
    // two digits may vary.
    EXPECT_TRUE(std::regex_match(Field(lines[0], "time"), std::regex("\"2026-03-07T12:05:04\\.0[0-9]{2}Z\"")))
        << lines[0];
    EXPECT_EQ(Field(lines[0], "outcome"), "\"filed\"");
    EXPECT_EQ(Field(lines[0], "login"), "\"anna\"");
    EXPECT_EQ(Field(lines[0], "patient"), "12345");
    EXPECT_EQ(Field(lines[0], "entry"), id);
    EXPECT_EQ(Field(lines[0], "stored"), "\"" + storedName() + "\"");
    EXPECT_EQ(Field(lines[0], "sha256"), "\"" + hex + "\"");
    EXPECT_EQ(Field(lines[0], "workstation"), "\"" + support::WorkstationName() + "\"");
}

// Several MiB: many pieces pass through the hashing beside the copy.
TEST_F(Integrity, TheChecksumOfALargeDocumentIsThatOfItsCopy)
{
    // 5 MiB plus 12345 makes 5255225 bytes, so the last piece is an odd remainder rather than a
    // full block.
    std::string content(5 * (1 << 20) + 12345, '\0');
    // The byte comes from bits 13 to 20 of the product, so the pattern repeats only after 2^21
    // positions. Uniform content could hide pieces that were hashed or written in the wrong order.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    source = tmp.write("Scan/Befund.pdf", content);
    import::AddFiles(ctx, PFilename.caption);
    ASSERT_EQ(rows().size(), 1u);
    std::string hex;
    uint64_t size = 0;
    ASSERT_EQ(support::Sha256OfFile(source, hex, size), 0);
    EXPECT_EQ(Query(db(), "SELECT SIZE || ' ' || SHA256 FROM PatientAkteChecksum"),
              std::vector<std::string>{std::to_string(content.size()) + " " + hex});
    EXPECT_EQ(tmp.read("Daten/DATA/12/" + storedName()), content);
}

// The first filing runs with no answer queued and leaves the source in place, or there would be
// nothing to file a second time.
TEST_F(Integrity, TheSameDocumentAgainIsAskedAndYesFilesIt)
{
    import::AddFiles(ctx, PFilename.caption);
    // Ja to filing it again, and Ja should the source be offered: it is not,
    // since the user may take it for the earlier entry's file.
    messages.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    fileAgain();
    ASSERT_GE(messages.shown.size(), 2u);
    // The last message shown is the duplicate question, so no question about the source followed
    // it. The second Yes stays unused.
    const auto &question = messages.shown.back();
    EXPECT_EQ(question.text,
              "Dieses Dokument ist bereits in der Akte dieses Patienten abgelegt: Eintrag vom 07.03.2026 "
              "\u201EBlutbild\u201C. Möchten Sie es trotzdem noch einmal ablegen?");
    EXPECT_EQ(question.buttons, MsgButtons::YesNoDefaultNo) << "Enter must never file a duplicate";
    EXPECT_EQ(question.icon, MsgIcon::Question);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(Names(folder()).size(), 2u);
    // One distinct hash over two rows: the second entry gets its own checksum row even though the
    // content is the same.
    EXPECT_EQ(Query(db(), "SELECT count(DISTINCT SHA256) || '/' || count(*) FROM PatientAkteChecksum"),
              std::vector<std::string>{"1/2"});
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(beeper.beeps, 0);
}

// A declined duplicate must leave no trace in the record: no entry, copy, checksum row or workflow
// event. The log alone notes it.
TEST_F(Integrity, NoToTheDuplicateLeavesNothingAndKeepsTheSource)
{
    import::AddFiles(ctx, PFilename.caption);
    const auto before = Names(folder());
    messages.answers = {MsgAnswer::No};
    fileAgain();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(Names(folder()), before);
    EXPECT_EQ(Query(db(), "SELECT count(*) FROM PatientAkteChecksum"), std::vector<std::string>{"1"});
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(messages.shown.back().buttons, MsgButtons::YesNoDefaultNo) << "no source question after Nein";
    EXPECT_EQ(session.workflow.events.size(), 0u);
    const auto lines = Lines(log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[1], "outcome"), "\"duplicate declined\"");
    // Nothing was stored, so the line carries entry 0 and an empty stored name instead of those of
    // the earlier entry.
    EXPECT_EQ(Field(lines[1], "entry"), "0");
    EXPECT_EQ(Field(lines[1], "stored"), "\"\"");
}

// Dropping the table leaves the entry and its copy but no checksum to look up. The document can
// then only be recognised by reading the stored copy itself.
TEST_F(Integrity, AnOlderEntryWithoutChecksumIsFoundByItsCopy)
{
    import::AddFiles(ctx, PFilename.caption);
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
        sqlite3_exec(h, "DROP TABLE PatientAkteChecksum", nullptr, nullptr, nullptr);
        // Closed before the next filing, so this connection cannot stand in the way when the table
        // is needed again.
        sqlite3_close(h);
    }
    messages.answers = {MsgAnswer::No};
    fileAgain();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_NE(messages.shown.back().text.find("bereits in der Akte"), std::string::npos);
}

// Both patients share one database, so a search by hash alone would find the first patient's row.
// The question must depend on the patient as well.
TEST_F(Integrity, AnotherPatientsCopyIsNoDuplicate)
{
    import::AddFiles(ctx, PFilename.caption);
    state.CurrentPatientId = 12346; // same block
    fileAgain();
    EXPECT_EQ(rows().size(), 2u);
    for (const auto &m : messages.shown)
        EXPECT_EQ(m.text.find("bereits in der Akte"), std::string::npos);
}

// Four filings give five lines, because the one whose event cannot be stored is logged as "filed"
// first and then gets a second line. The steps build on each other in one log, so their order
// fixes the line numbers checked at the end.
TEST_F(Integrity, EveryOutcomeIsLogged)
{
    // cancelled recipient choice
    AkteNew.define("lab01", {7, true, "", "Neuer Befund"});
    session.users.selectAnswer.reset();
    import::AddFiles(ctx, PFilename.caption);
    // event not stored
    session.users.selectAnswer = "bernd";
    session.workflow.failCreate = true;
    fileAgain();
    // failed copy
    session.workflow.failCreate = false;
    AkteNew.define("lab01", {7, false, "", ""});
    files.failOp = "CreateNew";
    // The call counter runs on through the whole test, so one more than its present value makes
    // exactly the next CreateNew fail.
    files.failNth = files.calls["CreateNew"] + 1;
    fileAgain();
    files.failOp.clear();
    // refused: no match code with CHANGEAKTEENTRY=0
    writeUserExt("0");
    MATCH.caption = "";
    fileAgain();

    const auto lines = Lines(log());
    std::vector<std::string> outcomes;
    for (const auto &l : lines)
        outcomes.push_back(Field(l, "outcome"));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"\"cancelled\"", "\"filed\"", "\"event not stored\"",
                                                   "\"failed\"", "\"refused\""}));
    // Lines count from 0: index 2 is the missing event, index 3 the failed copy.
    EXPECT_EQ(Field(lines[2], "reason"), "\"workflow\"");
    EXPECT_NE(Field(lines[3], "reason").find("nicht kopiert"), std::string::npos);
}

// What becomes of the source leaves a line of its own after "filed".
TEST_F(Integrity, DeletingTheSourceAndKeepingAChangedOneAreLogged)
{
    // Answers the question about removing the source after the first filing. The second filing
    // needs no answer, since a changed source is not offered.
    messages.answers = {MsgAnswer::Yes};
    import::AddFiles(ctx, PFilename.caption);
    EXPECT_FALSE(fs::exists(source));

    // Changed after the copy: not offered, kept.
    source = tmp.write("Scan/Zweiter.pdf", "zweiter Befund");
    // Runs in the middle of the filing and adds to the source, so it no longer equals its copy.
    // Deleting it then would lose the added page.
    files.beforePlace = [&] { std::ofstream(source, std::ios::app) << "noch eine Seite"; };
    fileAgainAs(source);
    files.beforePlace = nullptr;

    // Changed while the question was open: kept after Ja.
    source = tmp.write("Scan/Dritter.pdf", "dritter Befund");
    messages.answers = {MsgAnswer::Yes};
    // Changes the source at the last possible moment, after the question was raised and before the
    // Yes takes effect. The deletion must therefore compare again after the answer.
    messages.onShow = [&](const std::string &text) {
        if (text.find("Quelle jetzt entfernen") != std::string::npos)
            std::ofstream(source, std::ios::app) << "nachgescannt";
    };
    fileAgainAs(source);

    std::vector<std::string> outcomes;
    for (const auto &l : Lines(log()))
        outcomes.push_back(Field(l, "outcome"));
    // Each "filed" is followed by the fate of its own source. The three contents differ, so no
    // duplicate question comes in between.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"\"filed\"", "\"source deleted\"", "\"filed\"",
                                                   "\"source kept\"", "\"filed\"", "\"source kept\""}));
}

TEST_F(Integrity, TheLogNamesTheDocumentByItsAbsolutePath)
{
    // The working directory belongs to the whole process. It is put back before the first
    // assertion, because a failing ASSERT leaves the test at once and later tests would run in the
    // wrong place.
    const fs::path before = fs::current_path();
    fs::current_path(tmp.str());
    import::AddFiles(ctx, "Scan/Befund.pdf");
    fs::current_path(before);
    const auto lines = Lines(log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "document"), "\"" + tmp.str() + "/Scan/Befund.pdf\"");
}

// A document that is there but may not be read is named and said to be
// unreadable, not "not present". Root reads every file, so there the
// refusal of the system is stood in for.
TEST_F(Integrity, ADocumentThatMayNotBeReadIsNamedAsSuch)
{
    if (::geteuid() == 0) {
        files.failOp = "OpenSource";
        files.failError = EACCES;
    } else {
        // Without rights on the folder the file inside cannot be opened, which gives the same
        // EACCES that is set for root.
        fs::permissions(tmp.str() + "/Scan", fs::perms::none);
    }
    import::AddFiles(ctx, source);
    // Restored before the checks, so that the temporary folder can be cleaned up even if one of
    // them fails.
    fs::permissions(tmp.str() + "/Scan", fs::perms::owner_all);
    ASSERT_EQ(messages.shown.size(), 1u);
    // rfind from position 0 tests for a beginning: the path and the reason have to come first,
    // while the rest of the message stays open.
    EXPECT_EQ(messages.shown[0].text.rfind("Die Datei " + source + " konnte nicht in die Akte kopiert werden: \""
                                               + source + "\" darf nicht gelesen werden: es fehlt die Leseberechtigung",
                                           0),
              0u)
        << messages.shown[0].text;
    EXPECT_TRUE(rows().empty());
}

// A regular file stands where the log folder belongs, so no log can be created. The entry is made
// all the same: the log follows the filing and has no veto over it.
TEST_F(Integrity, AnUnwritableLogNeverStopsTheFiling)
{
    tmp.write("Daten/LOG", "a file where the folder should be");
    import::AddFiles(ctx, PFilename.caption);
    EXPECT_EQ(rows().size(), 1u);
}

TEST(AuditLine, EscapesControlCharactersAndInvalidUtf8)
{
    import::AuditRecord r;
    r.outcome = "failed";
    r.document = std::string("/scan/\"a\\b\"\n\x01") + "Müller\xff.pdf";
    const std::string line = import::AuditLine(r, std::chrono::system_clock::time_point{});
    EXPECT_NE(line.find(R"("document":"/scan/\"a\\b\"\u000a\u0001Müller\ufffd.pdf")"), std::string::npos) << line;
    // The line is returned without a line end; AppendAudit adds it. A raw line feed here would
    // split one record into two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("{\"time\":\"1970-01-01T00:00:00.000Z\",", 0), 0u) << line;
}

// Lines far longer than a pipe's atomic size, from several processes at
// once, each arrive whole and on their own.
TEST(AuditLog, ConcurrentLinesFromSeveralProcessesStayWhole)
{
    fakes::TempDir tmp;
    // All four processes receive the same time and therefore write to the same file.
    constexpr int Processes = 4, LinesEach = 100;
    const auto now = std::chrono::system_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < LinesEach; ++i) {
                import::AuditRecord r;
                r.outcome = "filed";
                r.patient = p;
                r.entryId = i;
                // Length and letter both follow the process number: process 0 writes 8000 times
                // "a", process 3 writes 8291 times "d". A line mixed from two writers would show a
                // wrong letter or a wrong length.
                r.reason = std::string(8000 + 97 * p, static_cast<char>('a' + p));
                failures += !import::AppendAudit(tmp.str(), r, now);
            }
            // Assertions in a child do not reach the parent's test result, so its failures are
            // passed on as exit status.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = Lines(import::AuditLogPath(tmp.str(), support::WorkstationName(), now));
    // 400 lines in all. Together with 100 distinct entry numbers per process this rules out both
    // lost and repeated lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(Processes * LinesEach));
    std::vector<std::set<int>> seen(Processes);
    for (const auto &line : lines) {
        const int p = std::stoi(Field(line, "patient"));
        // Checked before p is used as an index, as a damaged line could yield any number.
        ASSERT_TRUE(p >= 0 && p < Processes) << line.substr(0, 200);
        EXPECT_EQ(Field(line, "reason"), "\"" + std::string(8000 + 97 * p, static_cast<char>('a' + p)) + "\"");
        EXPECT_EQ(line.back(), '}');
        seen[p].insert(std::stoi(Field(line, "entry")));
    }
    for (const auto &s : seen)
        EXPECT_EQ(s.size(), static_cast<size_t>(LinesEach));
}

// A FIFO at the log's path: refused at once, the reason on standard error.
// Run in a child under a watchdog, since the fault is a hang.
TEST(AuditLog, AFifoAtTheLogsPathIsRefusedWithoutWaiting)
{
    fakes::TempDir tmp;
    const auto now = std::chrono::system_clock::now();
    // mkfifo creates no parent folders, so LOG has to exist first.
    fs::create_directories(tmp.str() + "/LOG");
    const std::string path = import::AuditLogPath(tmp.str(), support::WorkstationName(), now);
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        testing::internal::CaptureStderr();
        import::AuditRecord r;
        r.outcome = "filed";
        // Opening a FIFO for writing normally waits until someone reads from it, and nobody does
        // here. The call must return false instead, with the path and the reason on standard
        // error.
        const bool written = import::AppendAudit(tmp.str(), r, now);
        const std::string said = testing::internal::GetCapturedStderr();
        ::_exit(!written && said.find(path) != std::string::npos
                        && said.find("keine gewöhnliche Datei") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung at the FIFO and was ended by its watchdog";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The same obstacle seen from the filing itself: AddFiles has to come back and the entry has to
// stand.
TEST_F(Integrity, AFifoAtTheLogsPathNeverHoldsTheFiling)
{
    fs::create_directories(dataRoot + "/LOG");
    ASSERT_EQ(::mkfifo(log().c_str(), 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        import::AddFiles(ctx, PFilename.caption);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the filing hung at the FIFO";
    // The child's memory is gone with it, so the row can only be seen here because it was written
    // to the database on disk.
    EXPECT_EQ(rows().size(), 1u);
}

// LOG planted as a link to another folder: the line is not written through it.
TEST(AuditLog, ALinkPlantedAsTheLogFolderIsNotFollowed)
{
    fakes::TempDir tmp;
    const auto now = std::chrono::system_clock::now();
    fs::create_directories(tmp.str() + "/anderswo");
    fs::create_directory_symlink(tmp.str() + "/anderswo", tmp.str() + "/LOG");
    import::AuditRecord r;
    r.outcome = "filed";
    testing::internal::CaptureStderr();
    // Refused because LOG itself is a link, even though its target is a writable folder; the empty
    // target shows that no file was created there.
    EXPECT_FALSE(import::AppendAudit(tmp.str(), r, now));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("der Ordner LOG ist kein gewöhnlicher Ordner"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(tmp.str() + "/anderswo"));
}

// A line cut short by a full disk (or a kill) has no line end: the next
// line starts on a line of its own, whole.
TEST(AuditLog, ALineCutShortNeverSwallowsTheNext)
{
    fakes::TempDir tmp;
    const auto now = std::chrono::system_clock::now();
    fs::create_directories(tmp.str() + "/LOG");
    const std::string path = import::AuditLogPath(tmp.str(), support::WorkstationName(), now);
    // Seeds a line that breaks off in the middle of a key. The temporary stream closes at the end
    // of the statement, so the bytes are on disk before AppendAudit looks at the file.
    std::ofstream(path) << "{\"time\":\"2026-03-07T12:05:04.012Z\",\"workstation\":\"pc\",\"log";
    import::AuditRecord r;
    r.outcome = "filed";
    ASSERT_TRUE(import::AppendAudit(tmp.str(), r, now));
    const auto lines = Lines(path);
    // The broken line stays as it was and counts as the first. The second must equal AuditLine
    // exactly, so only a line end was put between them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], import::AuditLine(r, now));
}

// The name is built from the month and the workstation. IsAuditLogName also accepts the form
// without a workstation.
TEST(AuditLog, EachWorkstationHasAFileOfItsOwnAndBothFormsAreKnown)
{
    const auto march = importtest::FixedNow();
    EXPECT_EQ(import::AuditLogPath("/praxis", "empfang-0123456789ab", march),
              "/praxis/LOG/2026-03-empfang-0123456789ab.jsonl");
    for (const char *name : {"2026-03.jsonl", "2026-03-empfang-0123456789ab.jsonl"})
        EXPECT_TRUE(import::IsAuditLogName(name)) << name;
    // Each name breaks one rule: an empty workstation, a month of one digit, no date at all, the
    // wrong ending, and a character after the ending.
    for (const char *name : {"2026-03-.jsonl", "2026-3.jsonl", "notiz.jsonl", "2026-03.json", "2026-03-pc.jsonl~"})
        EXPECT_FALSE(import::IsAuditLogName(name)) << name;
}

} // namespace
