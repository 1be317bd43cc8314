#pragma once

#include "fakes/TempDir.h"

#include "records/Store.h"

#include <gtest/gtest.h>

#include <string>

namespace recordstest {

// The throw-away cluster the ctest fixture started (scripts/test-pg-cluster.sh):
// its socket folder, read from the file PELLIDOR_TEST_PG_STATE names; empty
// when no cluster runs.
std::string ClusterSocketDir();

// A fresh database on that cluster for one test, dropped again by the destructor.
class ServerDatabase
{
public:
    // withSchema: db init has run on it.
    explicit ServerDatabase(bool withSchema = true);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    const std::string &conninfo() const { return m_conninfo; }
    const std::string &name() const { return m_name; }
    // Runs SQL as the cluster's superuser in this database; the first
    // column of the first row, or "ERROR: <text>".
    std::string sql(const std::string &statement) const;
    // The same on any connection string.
    static std::string Run(const std::string &conninfo, const std::string &statement);

private:
    std::string m_name;
    std::string m_conninfo;
};

// One entry of that patient with that title filed through the store
// interface on the server `conninfo` names, as a workstation would.
records::StoredEntry FileOneEntry(const std::string &conninfo, int32_t patient, const std::string &title,
                                  std::chrono::year_month_day today);

// A cluster of a test's own, for tests that kill, stop or reconfigure the
// server: started before each test, stopped after it.
class OwnClusterTest : public testing::Test
{
protected:
    fakes::TempDir tmp;
    std::string state = tmp.str() + "/cluster";
    std::string dir;      // its folder: data/ and the socket
    std::string conninfo; // as the superuser, database postgres

    // scripts/test-pg-cluster.sh with this cluster's state file; its exit status.
    int Script(const std::string &action);
    void SetUp() override;
    void TearDown() override;
};

} // namespace recordstest
