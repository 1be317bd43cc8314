// The filing (the code OK runs) into a practice server that fails it: gone
// at the COMMIT, or stopped (SIGSTOP, the socket stays open and nothing
// answers) while the dialog waits. Each case has a cluster of its own, since
// it kills or stops the server.
#include "ImportFixture.h"

#include "import/Filing.h"
#include "import/Inbox.h"
#include "records/Store.h"
#include "records/PgConnection.h"
#include "records/PgSchema.h"

#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace importtest {
namespace {

using namespace std::chrono;

std::string Sql(const std::string &conninfo, const std::string &statement)
{
    PGconn *c = PQconnectdb((conninfo + " connect_timeout=3").c_str());
    std::string out = "ERROR";
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult *r = PQexec(c, statement.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(c);
    return out;
}

// A statement that answers no row; whether it ran.
bool RunSql(const std::string &conninfo, const std::string &statement)
{
    PGconn *c = PQconnectdb((conninfo + " connect_timeout=3").c_str());
    bool ok = false;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult *r = PQexec(c, statement.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    PQfinish(c);
    return ok;
}

class ServerFiling : public ImportFixture
{
public:
    std::string clusterState = tmp.str() + "/cluster";
    std::string dir;
    std::string conninfo;
    std::vector<pid_t> stopped;

    int Script(const std::string &action)
    {
        const std::string command = std::string("'") + PELLIDOR_TEST_PG_SCRIPT + "' " + action + " '" + clusterState
            + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    void SetUp() override
    {
        ImportFixture::SetUp();
        ASSERT_EQ(Script("start"), 0);
        std::ifstream(clusterState) >> dir;
        conninfo = "host=" + dir + " user=postgres dbname=postgres";
        std::string message;
        ASSERT_TRUE(records::InitServerSchema(conninfo, &message)) << message;
        tmp.write("Daten/CONFIG/STDCONF.INI",
                  "[PATH]\nAKTEN=" + state.RecordStoreRoot + "\n[DATENBANK]\nServer=" + conninfo + "\n");
    }
    void TearDown() override
    {
        for (pid_t p : stopped)
            ::kill(p, SIGCONT);
        Script("stop");
        ImportFixture::TearDown();
    }
    pid_t Postmaster() const
    {
        pid_t pid = 0;
        std::ifstream(dir + "/data/postmaster.pid") >> pid;
        return pid;
    }
    // The filing's session, idle in its entry's transaction while the copy is named.
    pid_t FilingBackend() const
    {
        const std::string pid = Sql(conninfo, "SELECT pid FROM pg_stat_activity WHERE state = 'idle in transaction' "
                                              "AND pid <> pg_backend_pid()");
        return pid == "ERROR" ? 0 : std::stoi(pid);
    }
    // The server gone between the filing's rows and its COMMIT. Both pids are
    // read first: kill() with 0 would hit the whole process group.
    void KillServerAndFiling() const
    {
        const pid_t backend = FilingBackend();
        const pid_t postmaster = Postmaster();
        ASSERT_GT(backend, 0);
        ASSERT_GT(postmaster, 0);
        ::kill(postmaster, SIGKILL);
        ::kill(backend, SIGKILL);
    }
    void Stop(pid_t pid)
    {
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        stopped.push_back(pid);
    }
    std::string LastMessage() const { return messages.shown.empty() ? "" : messages.shown.back().text; }
};

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The server gone between the rows and the COMMIT: nobody can say whether
// the entry stands. The copy (named already) and the source both stay, the
// user is told in German, and no deletion of the source is offered.
TEST_F(ServerFiling, ServerOnly_AnUnknownOutcomeKeepsCopyAndSourceAndSaysSoInGerman)
{
    files.beforePlace = [&] { KillServerAndFiling(); };
    messages.answers.push_back(support::MsgAnswer::Yes); // were deletion offered, it would be taken
    import::AddFiles(ctx, source);

    EXPECT_TRUE(Contains(LastMessage(), "eingetragen wurde, ließ sich nicht feststellen")) << LastMessage();
    EXPECT_TRUE(Contains(LastMessage(), "und die Quelle bleiben erhalten")) << LastMessage();
    EXPECT_EQ(questions(), 0u);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(fs::exists(folder() + "/" + storedName())) << "the copy an entry may name";
    EXPECT_TRUE(fs::is_empty(state.RecordStoreRoot)) << "no record file beside the server";

    // Back up again: the COMMIT never arrived, so no entry holds the copy;
    // check names such a copy as one without entry.
    std::this_thread::sleep_for(milliseconds(1000));
    for (int i = 0; i < 50 && Script("restart") != 0; ++i)
        std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte"), "0");
    // The entry's audit row went with its transaction.
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM audit WHERE outcome = 'filed'"), "0");
}

// One filing's session costs the connection and three round trips: the
// schema check with the duplicate lookup, the rows, the COMMIT; the "filed"
// audit row comes with the entry and is neither sent on its own nor written
// to the workstation's log file. A title that creates an event adds one; the
// first entry of a record block three (its numbering is made on its own).
TEST_F(ServerFiling, ServerOnly_AFilingTakesTheConnectionAndThreeRoundTrips)
{
    const auto fileCounting = [&](const std::string &document) {
        const long before = records::pg::RoundTrips();
        import::AddFiles(ctx, document);
        return records::pg::RoundTrips() - before;
    };
    const long firstOfBlock = fileCounting(source);
    const long plain = fileCounting(tmp.write("Scan/zweites.pdf", "%PDF-1.4 zweites Dokument\n"));
    AkteNew.define("lab01", {7, true, "AA", ""});
    const long withEvent = fileCounting(tmp.write("Scan/drittes.pdf", "%PDF-1.4 drittes Dokument\n"));
    std::cout << "Rundreisen nach der Verbindung: erste Ablage des Blocks " << firstOfBlock << ", weitere "
              << plain << ", mit Ereignis " << withEvent << "\n";
    EXPECT_EQ(plain, 3) << LastMessage();
    EXPECT_EQ(withEvent, 4) << LastMessage();
    EXPECT_EQ(firstOfBlock, 6) << LastMessage();

    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte"), "3");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM events"), "1");
    // Each entry's one audit row names it and its copy.
    EXPECT_EQ(Sql(conninfo, "SELECT count(DISTINCT a.entry) FROM audit a JOIN patientakte p ON p.id = a.entry AND "
                            "p.file = a.stored AND p.filing_id = a.filing_id WHERE a.outcome = 'filed'"),
              "3");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM audit"), "3");
    EXPECT_FALSE(fs::exists(dataRoot + "/LOG") && !fs::is_empty(dataRoot + "/LOG")) << "no line beside the server's";
}

// A server whose schema is not this program's is found out with the
// duplicate lookup: nothing is filed, the copy is taken back, and no question
// is asked (neither the lookup's nor the source's), only why.
TEST_F(ServerFiling, ServerOnly_ASchemaOfAnotherVersionFilesNothingAndAsksNothing)
{
    struct Case
    {
        const char *change;
        const char *says;
    };
    const Case cases[] = {
        {"UPDATE pellidor_schema SET version = 2", "ist älter als dieses Programm"},
        {"UPDATE pellidor_schema SET version = 9", "ist neuer, als dieses Programm kennt"},
        {"ALTER TABLE pellidor_schema RENAME TO pellidor_schema_weg", "ist das Schema der Ablage nicht eingerichtet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        messages.shown.clear();
        ASSERT_TRUE(RunSql(conninfo, c.change));
        import::AddFiles(ctx, source);
        ASSERT_EQ(messages.shown.size(), 1u) << LastMessage();
        EXPECT_TRUE(Contains(LastMessage(), c.says)) << LastMessage();
        EXPECT_TRUE(Contains(LastMessage(), "Es wurde nichts kopiert oder eingetragen")) << LastMessage();
        EXPECT_EQ(questions(), 0u);
        EXPECT_TRUE(fs::exists(source));
        EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << "the copy was taken back";
        ASSERT_TRUE(RunSql(conninfo, "DO $$ BEGIN IF to_regclass('pellidor_schema_weg') IS NOT NULL THEN ALTER TABLE "
                                  "pellidor_schema_weg RENAME TO pellidor_schema; END IF; UPDATE pellidor_schema SET "
                                  "version = " + std::to_string(records::ServerSchemaVersion) + "; END $$"));
    }
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte"), "0");
}

// A role that may connect but was never given the filing role is told so,
// with the GRANT to run, before any question: the lookup that found out
// asks nothing.
TEST_F(ServerFiling, ServerOnly_ARoleWithoutTheFilingRoleIsToldTheGrantAndAskedNothing)
{
    const std::string role = "ohne_ablage_" + std::to_string(::getpid());
    ASSERT_TRUE(RunSql(conninfo, "CREATE ROLE " + role + " LOGIN"));
    ASSERT_TRUE(RunSql(conninfo, "GRANT CONNECT ON DATABASE postgres TO " + role));
    tmp.write("Daten/CONFIG/STDCONF.INI", "[PATH]\nAKTEN=" + state.RecordStoreRoot + "\n[DATENBANK]\nServer="
                                              + conninfo + " user=" + role + "\n");
    import::AddFiles(ctx, source);
    ASSERT_EQ(messages.shown.size(), 1u) << LastMessage();
    EXPECT_TRUE(Contains(LastMessage(), "der Rolle " + role + " fehlt")) << LastMessage();
    EXPECT_TRUE(Contains(LastMessage(), "GRANT postgres_ablage TO " + role)) << LastMessage();
    EXPECT_EQ(questions(), 0u);
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << "the copy was taken back";
    EXPECT_TRUE(fs::exists(source));
}

// A claim of the scanner's inbox as the dialog holds it for the filing.
class HeldClaim : public import::DocumentClaim
{
public:
    HeldClaim(import::Inbox &inbox, std::string path) : inbox(inbox), path(std::move(path)) {}
    bool HoldForEntry(int32_t patient, const std::string &filingId, std::string *reason) override
    {
        auto held = inbox.HoldForEntry(path, patient, filingId, reason);
        if (held)
            path = *held;
        return held.has_value();
    }
    void EntryCommitted(int32_t entryId) override { path = inbox.MarkCommitted(path, entryId); }

    import::Inbox &inbox;
    std::string path;
};

// A scan of the inbox whose entry's outcome is unknown stays held, out of
// every workstation's reach, while the server cannot say; once it can, the
// filing id decides (here: no entry, so it is the inbox's again).
TEST_F(ServerFiling, ServerOnly_AnUnknownOutcomeKeepsTheScanHeldUntilItsFilingIdDecides)
{
    import::InboxSettings settings;
    settings.folder = tmp.str() + "/Eingang";
    settings.stillSeconds = 0;
    fs::create_directories(settings.folder);
    tmp.write("Eingang/Scan.pdf", "%PDF-1.4 Scan\n%%EOF\n");
    import::Inbox own(settings, "ws-b");
    ASSERT_TRUE(own.Open(nullptr));
    const auto claimed = own.ClaimNext(steady_clock::now());
    ASSERT_TRUE(claimed);
    HeldClaim claim(own, *claimed);
    ctx.claim = &claim;
    files.beforePlace = [&] { KillServerAndFiling(); };
    import::AddFiles(ctx, *claimed);
    ASSERT_TRUE(Contains(LastMessage(), "eingetragen wurde, ließ sich nicht feststellen")) << LastMessage();
    ASSERT_EQ(import::ScansHeldByFilings(settings.folder).size(), 1u);
    EXPECT_EQ(import::ScansHeldByFilings(settings.folder)[0].stage, import::HeldScan::Stage::Writing);

    // Another workstation once the claim age has run out, looking the
    // filing up on the server.
    settings.claimAgeSeconds = 0;
    const auto lookup = [&](const import::HeldScan &held) -> std::optional<int32_t> {
        std::string reason;
        auto store = records::OpenRecordStore({"", conninfo, "ws-a", "Pellidor"}, &reason);
        return store ? store->FindFiling(held.patient, held.filingId, &reason) : std::nullopt;
    };
    {
        import::Inbox other(settings, "ws-a");
        ASSERT_TRUE(other.Open(nullptr, lookup));
        EXPECT_EQ(other.StillHeld().size(), 1u);
        EXPECT_FALSE(other.ClaimNext(steady_clock::now())) << "offered while its outcome is unknown";
    }
    for (int i = 0; i < 50 && Script("restart") != 0; ++i)
        std::this_thread::sleep_for(milliseconds(200));
    import::Inbox other(settings, "ws-a");
    ASSERT_TRUE(other.Open(nullptr, lookup));
    EXPECT_TRUE(other.StillHeld().empty());
    EXPECT_TRUE(other.Recovered().empty());
    const auto back = other.ClaimNext(steady_clock::now());
    ASSERT_TRUE(back) << "no entry holds it: the inbox's again";
    EXPECT_EQ(import::Inbox::InboxName(*back), "Scan.pdf");
}

// The recipient choice cancelled, and every COMMIT of the filing written on
// the server while its answer is lost (the server waits for a synchronous
// standby, and the waiting session is ended). The withdrawal did happen: the
// filing says cancelled, withdraws the copy and keeps the source, as the
// server holds it, never "could not be withdrawn" with the document counted
// as filed (which would let an inbox delete the scan).
TEST_F(ServerFiling, ServerOnly_AWithdrawalWhoseAnswerWasLostIsReportedAsItHappened)
{
    AkteNew.define("lab01", {7, true, "", "Text"});
    session.users.selectAnswer.reset();
    ASSERT_EQ(Sql(conninfo, "SELECT pellidor_block_open(12)"), "");
    Sql(conninfo, "ALTER SYSTEM SET synchronous_standby_names = 'niemand'");
    Sql(conninfo, "SELECT pg_reload_conf()");
    for (int i = 0; i < 50 && Sql(conninfo, "SHOW synchronous_standby_names") != "niemand"; ++i)
        std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(Sql(conninfo, "SHOW synchronous_standby_names"), "niemand");
    std::atomic<bool> done = false;
    std::atomic<int> ended = 0;
    std::thread terminator([&] {
        while (!done) {
            const std::string pid =
                Sql(conninfo, "SELECT pid FROM pg_stat_activity WHERE wait_event = 'SyncRep' LIMIT 1");
            if (pid != "ERROR" && Sql(conninfo, "SELECT pg_terminate_backend(" + pid + ")") == "t")
                ++ended;
            std::this_thread::sleep_for(milliseconds(30));
        }
    });
    messages.answers.push_back(support::MsgAnswer::Yes); // were deletion offered, it would be taken
    import::FilingOutcome outcome;
    ctx.outcome = &outcome;
    import::AddFiles(ctx, source);
    done = true;
    terminator.join();

    EXPECT_GE(ended, 2) << "the entry's and the withdrawal's answers were meant to be lost";
    EXPECT_EQ(outcome.outcome, "cancelled") << outcome.reason;
    EXPECT_FALSE(outcome.filed);
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte"), "0");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM audit WHERE outcome = 'withdrawn'"), "1");
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << "the withdrawn entry's copy stayed";
    for (const auto &m : messages.shown)
        EXPECT_FALSE(Contains(m.text, "zurückgenommen werden")) << m.text;
}

// The server stopped before OK: the filing gives up reaching it within the
// time limit, in German; nothing is copied and the source stays.
TEST_F(ServerFiling, ServerOnly_AStoppedServerBeforeOkGivesAGermanMessageWithinTheLimit)
{
    Stop(Postmaster());
    const auto started = steady_clock::now();
    steady_clock::time_point shownAt;
    messages.onShow = [&](const std::string &) {
        if (shownAt == steady_clock::time_point())
            shownAt = steady_clock::now();
    };
    import::AddFiles(ctx, source);
    const auto took = duration_cast<milliseconds>(shownAt - started);
    std::cout << "gestoppter Server vor OK: Meldung nach " << took.count() << " ms\n";

    EXPECT_LT(took, seconds(10));
    EXPECT_TRUE(Contains(LastMessage(), "kann nicht abgelegt werden")) << LastMessage();
    EXPECT_TRUE(Contains(LastMessage(), "Es wurde nichts kopiert oder eingetragen")) << LastMessage();
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
    ASSERT_FALSE(pointer.calls.empty());
    EXPECT_EQ(pointer.calls.back(), "default") << "the busy pointer is back";
}

// The server stopped while the entry's COMMIT is under way (session and
// postmaster both): the program's own clock ends the wait, the outcome
// cannot be asked, and the user is told in German within the time limit.
TEST_F(ServerFiling, ServerOnly_AServerStoppedDuringTheCommitGivesAGermanMessageWithinTheLimit)
{
    steady_clock::time_point stoppedAt;
    files.beforePlace = [&] {
        const pid_t backend = FilingBackend();
        Stop(backend);
        Stop(Postmaster());
        stoppedAt = steady_clock::now();
    };
    steady_clock::time_point shownAt;
    messages.onShow = [&](const std::string &) {
        if (shownAt == steady_clock::time_point())
            shownAt = steady_clock::now();
    };
    import::AddFiles(ctx, source);
    const auto took = duration_cast<milliseconds>(shownAt - stoppedAt);
    const auto ended = duration_cast<milliseconds>(steady_clock::now() - stoppedAt);
    std::cout << "gestoppter Server beim COMMIT: Meldung nach " << took.count() << " ms, Ablage beendet nach "
              << ended.count() << " ms\n";

    // About ten seconds: the wait for the COMMIT and the attempt to ask the
    // server again share one deadline, and the audit line then goes to the
    // log file instead of waiting for the server once more.
    EXPECT_LT(took, milliseconds(11500));
    EXPECT_LT(ended, milliseconds(12000));
    EXPECT_TRUE(Contains(LastMessage(), "ließ sich nicht feststellen")) << LastMessage();
    EXPECT_EQ(questions(), 0u);
    EXPECT_TRUE(fs::exists(source));
    ASSERT_FALSE(pointer.calls.empty());
    EXPECT_EQ(pointer.calls.back(), "default") << "the busy pointer is back";
}

// The server stopped while the document is copied: the duplicate lookup
// cannot be done, and that is asked about (default Nein), never taken for
// "no earlier entry". Ja goes on within the one budget left after the loss.
TEST_F(ServerFiling, ServerOnly_ALookupThatCannotBeDoneIsAskedAboutNeverSkipped)
{
    for (const auto answer : {support::MsgAnswer::No, support::MsgAnswer::Yes}) {
        SCOPED_TRACE(answer == support::MsgAnswer::No ? "Nein" : "Ja");
        messages.shown.clear();
        steady_clock::time_point stoppedAt;
        files.afterFirstChunk = [&] {
            const std::string session = Sql(conninfo, "SELECT pid FROM pg_stat_activity WHERE backend_type = "
                                                      "'client backend' AND pid <> pg_backend_pid()");
            ASSERT_NE(session, "ERROR");
            Stop(std::stoi(session));
            Stop(Postmaster());
            stoppedAt = steady_clock::now();
        };
        steady_clock::time_point askedAt;
        messages.onShow = [&](const std::string &text) {
            if (Contains(text, "ließ sich nicht prüfen"))
                askedAt = steady_clock::now();
        };
        messages.answers = {answer};
        import::AddFiles(ctx, source);
        const auto ended = steady_clock::now();
        ASSERT_NE(askedAt, steady_clock::time_point()) << LastMessage();
        std::cout << "Suche nach demselben Dokument unmöglich: Frage nach "
                  << duration_cast<milliseconds>(askedAt - stoppedAt).count() << " ms, Ablage beendet nach "
                  << duration_cast<milliseconds>(ended - stoppedAt).count() << " ms\n";
        // One budget of 10 s from the loss for the lookup, its one new
        // connection and every later step.
        EXPECT_LT(askedAt - stoppedAt, milliseconds(11500));
        EXPECT_LT(ended - stoppedAt, milliseconds(12500));
        const auto question = std::find_if(messages.shown.begin(), messages.shown.end(), [](const auto &m) {
            return Contains(m.text, "ließ sich nicht prüfen");
        });
        EXPECT_EQ(question->buttons, support::MsgButtons::YesNoDefaultNo);
        EXPECT_TRUE(Contains(question->text, "Möchten Sie es ohne diese Prüfung ablegen?")) << question->text;
        EXPECT_TRUE(Contains(question->text, "antwortet nicht") || Contains(question->text, "nicht innerhalb von"))
            << question->text;
        EXPECT_EQ(question->text.find_first_of("\n\t"), std::string::npos) << question->text;
        if (answer == support::MsgAnswer::Yes) {
            EXPECT_TRUE(Contains(LastMessage(), "konnte nicht in die Akte eingetragen werden")) << LastMessage();
        }
        EXPECT_TRUE(fs::exists(source));
        for (pid_t p : stopped)
            ::kill(p, SIGCONT);
        stopped.clear();
        EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte"), "0");
        files.afterFirstChunk = nullptr;
    }
}

} // namespace
} // namespace importtest
