// The connection lost while the entry's COMMIT is under way, in the explicit
// transaction a filing uses (the copy is named in beforeCommit, between the
// rows and the COMMIT). What the store then reports must be what the server
// holds: the entry by its filing id found (filed), not found (refused), or
// Unknown while the server cannot be asked. Each case runs on a cluster of its
// own, since it terminates sessions, kills the server or changes its settings.

#include "ServerCluster.h"
#include "records/PgSchema.h"
#include "records/Store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono;

// As the cluster's superuser: the first column of the first row, "" for a
// command, "ERROR: …" when it failed.
std::string Sql(const std::string &conninfo, const std::string &statement)
{
    return recordstest::ServerDatabase::Run(conninfo, statement);
}

class ServerLostCommit : public recordstest::OwnClusterTest
{
protected:
    void SetUp() override
    {
        OwnClusterTest::SetUp();
        std::string message;
        ASSERT_TRUE(records::InitServerSchema(conninfo, &message)) << message;
        // The block's sequence exists before any commit is made to wait.
        ASSERT_EQ(Sql(conninfo, "SELECT pellidor_block_open(5)"), "");
    }

    // The session of the store, idle in its transaction while beforeCommit runs.
    int StoreBackend()
    {
        const std::string pid = Sql(conninfo, "SELECT pid FROM pg_stat_activity WHERE state = 'idle in transaction' "
                                              "AND pid <> pg_backend_pid()");
        return pid.empty() || pid.rfind("ERROR", 0) == 0 ? 0 : std::stoi(pid);
    }

    records::NewEntry Entry()
    {
        records::NewEntry e;
        e.entry.APatId = 4711;
        e.entry.ATitle = "Befund";
        e.checksum = records::DocumentChecksum{2048, std::string(64, 'b'), "SHA-256"};
        e.filingId = records::NewFilingId();
        return e;
    }
    records::StoredEntry Store(records::RecordStore &store, records::NewEntry &e)
    {
        return store.StoreEntry(e, nullptr, year_month_day{year{2026}, month{12}, day{17}});
    }
    // Commits wait for a synchronous standby that never comes: written on
    // the server, but their answer is only sent once the wait ends.
    void CommitsWaitForAStandby()
    {
        ASSERT_EQ(Sql(conninfo, "ALTER SYSTEM SET synchronous_standby_names = 'niemand'"), "");
        ASSERT_EQ(Sql(conninfo, "SELECT pg_reload_conf()"), "t");
        for (int i = 0; i < 50 && Sql(conninfo, "SHOW synchronous_standby_names") != "niemand"; ++i)
            std::this_thread::sleep_for(milliseconds(100));
        ASSERT_EQ(Sql(conninfo, "SHOW synchronous_standby_names"), "niemand");
    }
    // Ends the first session found waiting for the standby: its COMMIT is
    // written, its answer lost. True once one was ended.
    std::thread EndTheWaitingSession(std::atomic<bool> &ended)
    {
        return std::thread([this, &ended] {
            for (int i = 0; i < 200 && !ended; ++i) {
                const std::string pid =
                    Sql(conninfo, "SELECT pid FROM pg_stat_activity WHERE wait_event = 'SyncRep' LIMIT 1");
                if (!pid.empty() && pid.rfind("ERROR", 0) != 0)
                    ended = Sql(conninfo, "SELECT pg_terminate_backend(" + pid + ")") == "t";
                else
                    std::this_thread::sleep_for(milliseconds(50));
            }
        });
    }
    std::string EntriesOf(const std::string &filingId)
    {
        return Sql(conninfo, "SELECT count(*) FROM patientakte WHERE filing_id = '" + filingId + "'");
    }
};

// The session ends before COMMIT reaches the server: the transaction is
// rolled back, the new connection finds no entry, and nothing is reported
// stored.
TEST_F(ServerLostCommit, ServerOnly_SessionEndedBeforeTheCommitIsRefusedByTheFilingId)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    auto e = Entry();
    int backend = 0;
    e.beforeCommit = [&](std::string *) {
        backend = StoreBackend();
        Sql(conninfo, "SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
        return true;
    };
    const auto stored = Store(*store, e);
    ASSERT_GT(backend, 0);
    EXPECT_EQ(stored.id, 0);
    EXPECT_EQ(stored.failure.kind, records::FailureKind::Refused);
    EXPECT_NE(stored.failure.reason.find("nicht gespeichert"), std::string::npos) << stored.failure.reason;
    EXPECT_EQ(EntriesOf(e.filingId), "0");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte_checksum"), "0");
    EXPECT_EQ(store->FindFiling(4711, e.filingId, &reason), std::optional<int32_t>(0));
}

// The COMMIT is written on the server, and the session ends before its answer
// comes back (the server waits for a synchronous standby that never comes,
// and the session is terminated during that wait: committed locally, answer
// lost). The store finds the entry by its filing id and reports it stored.
TEST_F(ServerLostCommit, ServerOnly_CommitWrittenButItsAnswerLostIsFoundByTheFilingId)
{
    ASSERT_EQ(Sql(conninfo, "ALTER SYSTEM SET synchronous_standby_names = 'niemand'"), "");
    ASSERT_EQ(Sql(conninfo, "SELECT pg_reload_conf()"), "t");
    for (int i = 0; i < 50 && Sql(conninfo, "SHOW synchronous_standby_names") != "niemand"; ++i)
        std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(Sql(conninfo, "SHOW synchronous_standby_names"), "niemand");

    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    auto e = Entry();
    std::thread terminator;
    std::atomic<bool> terminated = false;
    e.beforeCommit = [&](std::string *) {
        const int backend = StoreBackend();
        // Once the COMMIT waits for the standby it is written: end the session then.
        terminator = std::thread([&, backend] {
            const std::string pid = std::to_string(backend);
            for (int i = 0; i < 100; ++i) {
                if (Sql(conninfo, "SELECT wait_event FROM pg_stat_activity WHERE pid = " + pid) == "SyncRep") {
                    terminated = Sql(conninfo, "SELECT pg_terminate_backend(" + pid + ")") == "t";
                    return;
                }
                std::this_thread::sleep_for(milliseconds(50));
            }
        });
        return backend > 0;
    };
    const auto stored = Store(*store, e);
    terminator.join();
    ASSERT_TRUE(terminated) << "the COMMIT never waited for the standby";
    EXPECT_FALSE(stored.failure) << stored.failure.reason;
    EXPECT_GT(stored.id, 0);
    EXPECT_EQ(Sql(conninfo, "SELECT id FROM patientakte WHERE filing_id = '" + e.filingId + "'"),
              std::to_string(stored.id));
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte_checksum WHERE entryid = " + std::to_string(stored.id)),
              "1");
}

// The server gone altogether (postmaster and session killed) while the
// COMMIT is due: nobody can be asked, so the outcome is Unknown, said in
// German with the filing id. Once the server is back, the filing id shows
// what became of it (here: not stored, since the COMMIT never arrived).
TEST_F(ServerLostCommit, ServerOnly_ServerGoneAtTheCommitIsUnknownAndTheFilingIdDecidesLater)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    auto e = Entry();
    e.beforeCommit = [&](std::string *) {
        const int backend = StoreBackend();
        pid_t postmaster = 0;
        std::ifstream(dir + "/data/postmaster.pid") >> postmaster;
        if (backend <= 0 || postmaster <= 0)
            return false;
        ::kill(postmaster, SIGKILL);
        ::kill(backend, SIGKILL);
        return true;
    };
    const auto started = steady_clock::now();
    const auto stored = Store(*store, e);
    const auto took = steady_clock::now() - started;
    EXPECT_EQ(stored.id, 0);
    ASSERT_EQ(stored.failure.kind, records::FailureKind::Unknown) << stored.failure.reason;
    EXPECT_NE(stored.failure.reason.find("ließ sich nicht feststellen"), std::string::npos) << stored.failure.reason;
    EXPECT_NE(stored.failure.reason.find(e.filingId), std::string::npos) << stored.failure.reason;
    EXPECT_LT(took, seconds(15));

    std::this_thread::sleep_for(milliseconds(1000));
    for (int i = 0; i < 50 && Script("restart") != 0; ++i)
        std::this_thread::sleep_for(milliseconds(200));
    auto later = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(later) << reason;
    EXPECT_EQ(later->FindFiling(4711, e.filingId, &reason), std::optional<int32_t>(0));
    EXPECT_EQ(EntriesOf(e.filingId), "0");
}

// A withdrawal whose COMMIT is written but whose answer is lost: the store
// sends it again under the same operation id on a new connection, which
// finds it done. It is reported withdrawn, as the server holds it, with
// exactly one audit row.
TEST_F(ServerLostCommit, ServerOnly_AWithdrawalWhoseAnswerWasLostIsReportedAsTheServerHoldsIt)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    auto e = Entry();
    const auto stored = Store(*store, e);
    ASSERT_GT(stored.id, 0) << stored.failure.reason;
    CommitsWaitForAStandby();
    std::atomic<bool> ended = false;
    std::thread terminator = EndTheWaitingSession(ended);
    const auto withdrawn = store->WithdrawEntry(4711, stored.id, {});
    terminator.join();
    ASSERT_TRUE(ended) << "the withdrawal's COMMIT never waited for the standby";
    EXPECT_FALSE(withdrawn) << withdrawn.reason;
    EXPECT_EQ(EntriesOf(e.filingId), "0");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM audit WHERE outcome = 'withdrawn'"), "1");
}

// An event whose answer is lost in the same way is stored once and reported
// stored, never "not stored" (which would invite a second one).
TEST_F(ServerLostCommit, ServerOnly_AnEventWhoseAnswerWasLostIsStoredOnceAndReportedStored)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    CommitsWaitForAStandby();
    std::atomic<bool> ended = false;
    std::thread terminator = EndTheWaitingSession(ended);
    records::StoreFailure failure;
    const int64_t id = store->StoreEvent({int64_t{0}, int64_t{0}, int64_t{4711}}, system_clock::now(), &failure);
    terminator.join();
    ASSERT_TRUE(ended) << "the event's COMMIT never waited for the standby";
    EXPECT_GT(id, 0) << failure.reason;
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM events"), "1");
    EXPECT_EQ(Sql(conninfo, "SELECT id FROM events"), std::to_string(id));
}

// A connection that broke between two steps (the session ended while the
// workstation was idle) is made anew once, and the next step goes through.
TEST_F(ServerLostCommit, ServerOnly_AConnectionLostBetweenStepsIsMadeAnewOnce)
{
    std::string reason;
    auto store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
    ASSERT_TRUE(store) << reason;
    const auto end = [&] {
        ASSERT_EQ(Sql(conninfo, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                "application_name LIKE 'ws %'"),
                  "1");
        std::this_thread::sleep_for(milliseconds(200));
    };
    end();
    auto e = Entry();
    e.beforeCommit = [](std::string *) { return true; };
    const auto stored = Store(*store, e);
    ASSERT_GT(stored.id, 0) << stored.failure.reason;
    end();
    std::string error;
    EXPECT_FALSE(store->FindSameDocument(4711, records::DocumentChecksum{1, std::string(64, 'c'), "SHA-256"},
                                         [](const std::string &) { return std::string(); }, &error));
    EXPECT_EQ(error, "");
    end();
    const auto withdrawn = store->WithdrawEntry(4711, stored.id, {});
    EXPECT_FALSE(withdrawn) << withdrawn.reason;
    end();
    records::StoreFailure failure;
    EXPECT_GT(store->StoreEvent({int64_t{1}}, system_clock::now(), &failure), 0) << failure.reason;
    end();
    EXPECT_TRUE(store->AppendAudit(records::AuditRow{system_clock::now(), "ws", "", 4711, "cancelled", "", 0, "", "",
                                                     "", e.filingId},
                                   &reason))
        << reason;
}

} // namespace
