// The server killed (SIGKILL of the postmaster) and started again while a
// writer files: every entry the store reported stored exists with its filing
// id, no entry exists that was reported not stored, IDs stay unique. Runs on
// a cluster of its own, since it kills it.

#include "ServerCluster.h"
#include "records/PgSchema.h"
#include "records/Store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono;

// As the cluster's superuser: the first column of the first row, "" for a
// command, "ERROR: …" when it failed.
std::string Sql(const std::string &conninfo, const std::string &statement)
{
    return recordstest::ServerDatabase::Run(conninfo, statement);
}

class ServerCrashTest : public recordstest::OwnClusterTest
{
};

TEST_F(ServerCrashTest, ServerOnly_PostmasterKilledAndRestartedDuringFilingsLeavesNoReportedEntryMissing)
{
    std::string message;
    ASSERT_TRUE(records::InitServerSchema(conninfo, &message)) << message;

    // The writer notes each filing id with what the store said: S <id>
    // stored, R refused, U unknown.
    const std::string outcomes = tmp.str() + "/outcomes";
    const pid_t writer = ::fork();
    if (writer == 0) {
        std::ofstream out(outcomes);
        std::unique_ptr<records::RecordStore> store;
        const auto deadline = steady_clock::now() + seconds(40);
        for (int i = 0; i < 300 && steady_clock::now() < deadline; ++i) {
            std::string reason;
            if (!store)
                store = records::OpenRecordStore({"", conninfo, "ws", "test"}, &reason);
            if (!store) {
                std::this_thread::sleep_for(milliseconds(100));
                continue;
            }
            records::NewEntry e;
            e.entry.APatId = 12345;
            e.entry.ATitle = "Befund " + std::to_string(i);
            e.checksum = records::DocumentChecksum{static_cast<uint64_t>(i), std::string(64, 'a'), "SHA-256"};
            e.filingId = records::NewFilingId();
            const auto stored = store->StoreEntry(e, nullptr, year_month_day{year{2026}, month{3}, day{7}});
            const char kind = stored.id > 0 ? 'S'
                : stored.failure.kind == records::FailureKind::Unknown ? 'U'
                                                                       : 'R';
            out << kind << ' ' << e.filingId << ' ' << stored.id << std::endl;
        }
        ::_exit(0);
    }

    // Let some filings through, kill the server, start it again.
    const auto count = [&] { return Sql(conninfo, "SELECT count(*) FROM patientakte"); };
    for (int i = 0; i < 200 && (count().rfind("ERROR", 0) == 0 || std::stoi(count()) < 30); ++i)
        std::this_thread::sleep_for(milliseconds(50));
    std::ifstream pidFile(dir + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    ASSERT_GT(postmaster, 0);
    ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
    std::this_thread::sleep_for(milliseconds(1500));
    // Orphaned server processes hold the shared memory until they notice.
    for (int i = 0; i < 50 && Script("restart") != 0; ++i)
        std::this_thread::sleep_for(milliseconds(200));

    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));

    std::ifstream in(outcomes);
    std::string line;
    int stored = 0, refused = 0, unknown = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char kind = 0;
        std::string filingId;
        int id = 0;
        fields >> kind >> filingId >> id;
        const std::string found = Sql(conninfo, "SELECT id FROM patientakte WHERE filing_id = '" + filingId + "'");
        if (kind == 'S') {
            ++stored;
            EXPECT_EQ(found, std::to_string(id)) << "reported stored, not on the server: " << filingId;
        } else if (kind == 'R') {
            ++refused;
            EXPECT_EQ(found, "") << "reported not stored, yet on the server: " << filingId;
        } else {
            ++unknown;
        }
    }
    EXPECT_GT(stored, 30);
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) - count(DISTINCT (block, id)) FROM patientakte"), "0");
    EXPECT_EQ(Sql(conninfo, "SELECT count(*) FROM patientakte a WHERE NOT EXISTS (SELECT 1 FROM "
                            "patientakte_checksum c WHERE c.block = a.block AND c.entryid = a.id)"),
              "0")
        << "an entry without its checksum row";
    std::cout << "stored " << stored << ", refused " << refused << ", unknown " << unknown << "\n";
}

} // namespace
