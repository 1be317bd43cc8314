// Filing a 2 MB document from OK to done (import::AddFiles: copy with its
// checksum, flush, entry and checksum row, event, audit line) into the
// practice server against the same into the SQLite files on local disk, in
// the same run, alternating so both see the same machine. Each filing has a
// document of its own (no duplicate question). Needs a running cluster:
// scripts/test-pg-cluster.sh start <state>, then
// PELLIDOR_TEST_PG_STATE=<state> server_filing_bench. The label names the
// cluster's fsync setting (the test cluster runs without fsync).
#include "common/ServerBenchSupport.h"
#include "common/FilingRig.h"

#include "records/PgSchema.h"
#include "support/Profile.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t DocumentBytes = 2 << 20;

// A data root in a temporary folder; with a server, its own database.
class Practice
{
public:
    explicit Practice(bool server)
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellidor-srvbench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        dataRoot = root + "/Daten";
        fs::create_directories(dataRoot + "/CONFIG");
        fs::create_directories(dataRoot + "/AKTEN");
        std::ofstream conf(dataRoot + "/CONFIG/STDCONF.INI");
        conf << "[PATH]\nAKTEN=" << dataRoot << "/AKTEN\nDATA=\n";
        if (server) {
            m_admin = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=postgres";
            m_name = "srvbench_" + std::to_string(::getpid());
            benchsupport::RunSql(m_admin, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
            benchsupport::RunSql(m_admin, "CREATE DATABASE " + m_name);
            const std::string conninfo = "host=" + benchsupport::ClusterSocket() + " user=postgres dbname=" + m_name;
            std::string message;
            if (!records::InitServerSchema(conninfo, &message))
                throw std::runtime_error(message);
            conf << "[DATENBANK]\nServer=" << conninfo << "\n";
            fsync = benchsupport::RunSql(conninfo, "SHOW fsync");
        }
    }
    ~Practice()
    {
        if (!m_name.empty())
            benchsupport::RunSql(m_admin, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A fresh 2 MB document (not timed), then the filing from OK to done (timed).
    double FileOne(std::mt19937_64 &random)
    {
        const std::string source = root + "/Befund-" + std::to_string(m_serial++) + ".pdf";
        {
            std::vector<uint64_t> bytes(DocumentBytes / sizeof(uint64_t));
            for (auto &v : bytes)
                v = random();
            std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          static_cast<std::streamsize>(DocumentBytes));
        }
        support::SetDataRoot(dataRoot);
        benchsupport::FilingRig rig(dataRoot);
        const auto started = Clock::now();
        rig.File(source);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!rig.messages.shown.empty())
            throw std::runtime_error("filing failed: " + rig.messages.shown.front().text);
        fs::remove(source);
        return seconds;
    }

    std::string root, dataRoot, fsync = "-";

private:
    std::string m_admin, m_name;
    int m_serial = 0;
};

void BM_FilingServerVersusFiles(benchmark::State &state)
{
    Practice server(true), files(false);
    std::mt19937_64 random(42);
    // One filing each first: connections, folders and files made.
    server.FileOne(random);
    files.FileOne(random);
    double serverTotal = 0, filesTotal = 0;
    for (auto _ : state) {
        const double s = server.FileOne(random);
        const double f = files.FileOne(random);
        serverTotal += s;
        filesTotal += f;
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["server_ms"] = serverTotal / n * 1000;
    state.counters["files_ms"] = filesTotal / n * 1000;
    state.counters["ratio"] = serverTotal / filesTotal;
    state.SetLabel("server fsync=" + server.fsync);
}
BENCHMARK(BM_FilingServerVersusFiles)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
