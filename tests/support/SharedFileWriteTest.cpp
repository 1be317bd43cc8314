// Profile files and the registry store are shared: several programs and
// workstations write them at the same time, and users of one group share
// them. Every write that reports success must be in the file afterwards, and
// a rewrite must not take the file away from the group that shares it.
#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/Registry.h"
#include "support/RegistryWrite.h"

#include "fakes/ScopedEnv.h"
#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using support::Hive;

namespace {

constexpr int kWrites = 300;

std::string KeyName(char writer, int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d", writer, i);
    return name;
}

// Runs each writer in a process of its own, all at once, and collects per
// writer which of its kWrites writes reported success.
std::vector<std::vector<bool>> RunWriters(const std::vector<std::function<bool(int)>> &writers)
{
    std::vector<pid_t> pids;
    std::vector<int> pipes;
    int start[2];
    EXPECT_EQ(pipe(start), 0);
    for (const auto &writer : writers) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0) // all start together when the pipe closes
                _exit(2);
            std::string results;
            for (int i = 1; i <= kWrites; ++i)
                results += writer(i) ? '1' : '0';
            _exit(write(out[1], results.data(), results.size()) == static_cast<ssize_t>(results.size()) ? 0 : 2);
        }
        close(out[1]);
        pids.push_back(pid);
        pipes.push_back(out[0]);
    }
    close(start[0]);
    close(start[1]);
    std::vector<std::vector<bool>> reported;
    for (size_t w = 0; w < writers.size(); ++w) {
        std::string results;
        char buf[512];
        for (ssize_t n; (n = read(pipes[w], buf, sizeof buf)) > 0;)
            results.append(buf, static_cast<size_t>(n));
        close(pipes[w]);
        int status = 0;
        waitpid(pids[w], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<bool> ok;
        for (char c : results)
            ok.push_back(c == '1');
        EXPECT_EQ(ok.size(), static_cast<size_t>(kWrites));
        reported.push_back(ok);
    }
    return reported;
}

// Checks that every reported write reads back; returns how many did not.
int Lost(const std::vector<std::vector<bool>> &reported, const std::string &writers,
         const std::function<std::string(const std::string &)> &read)
{
    int lost = 0;
    for (size_t w = 0; w < reported.size(); ++w)
        for (int i = 1; i <= static_cast<int>(reported[w].size()); ++i)
            if (reported[w][i - 1] && read(KeyName(writers[w], i)) != std::to_string(i))
                ++lost;
    return lost;
}

int Succeeded(const std::vector<std::vector<bool>> &reported)
{
    int n = 0;
    for (const auto &r : reported)
        for (bool ok : r)
            n += ok ? 1 : 0;
    return n;
}

TEST(ConcurrentWriters, ProfileKeepsEveryReportedWrite)
{
    fakes::TempDir dir;
    const std::string file = dir.write("SHARED.INI", "[Praxis]\r\nNAME=Test\r\n");
    auto writer = [&](char who) {
        return [&file, who](int i) {
            return support::TryWriteProfileString(file, "Werte", KeyName(who, i), std::to_string(i));
        };
    };
    const auto reported = RunWriters({writer('A'), writer('B')});
    EXPECT_EQ(Succeeded(reported), 2 * kWrites) << "a writer gave up waiting";
    EXPECT_EQ(Lost(reported, "AB", [&](const std::string &key) { return support::ReadProfileString(file, "Werte", key); }),
              0);
    EXPECT_EQ(support::ReadProfileString(file, "Praxis", "NAME"), "Test");
}

TEST(ConcurrentWriters, RegistryStoreKeepsEveryReportedWrite)
{
    fakes::TempDir dir;
    const std::string store = dir.str() + "/HKCU.reg";
    fakes::ScopedEnv env("PELLIDOR_HKCU_FILE", store);
    const std::string subKey = "Software\\Norvex Software\\QTX";
    auto writer = [&](char who) {
        return [&subKey, who](int i) {
            return support::WriteRegistryString(Hive::CurrentUser, subKey, KeyName(who, i), std::to_string(i));
        };
    };
    const auto reported = RunWriters({writer('A'), writer('B')});
    EXPECT_EQ(Succeeded(reported), 2 * kWrites) << "a writer gave up waiting";
    EXPECT_EQ(Lost(reported, "AB",
                   [&](const std::string &name) {
                       std::string value;
                       support::ReadRegistryValue(Hive::CurrentUser, subKey, name, value);
                       return value;
                   }),
              0);
}

// The suite moves the user to another patient while the tool remembers the
// titles the user filed: neither may bring back the other's older state.
TEST(ConcurrentWriters, PatientOfTheSuiteAndTitlesOfTheToolBothStay)
{
    fakes::TempDir dir;
    const std::string file = dir.write("USER/ANNA.INI", "[Patient]\r\nPATID=1\r\n");
    auto suite = [&](int i) { return support::TryWriteProfileString(file, "Patient", "PATID", std::to_string(i)); };
    auto tool = [&](int i) {
        return support::TryWriteProfileString(file, "FIRSTINSERTMATCHES", KeyName('T', i), std::to_string(i));
    };
    const auto reported = RunWriters({suite, tool});
    ASSERT_EQ(Succeeded(reported), 2 * kWrites);
    EXPECT_EQ(support::ReadProfileString(file, "Patient", "PATID"), std::to_string(kWrites));
    int lostTitles = 0;
    for (int i = 1; i <= kWrites; ++i)
        lostTitles += support::ReadProfileString(file, "FIRSTINSERTMATCHES", KeyName('T', i)) != std::to_string(i);
    EXPECT_EQ(lostTitles, 0);
}

class FileLockWait : public testing::Test
{
protected:
    void SetUp() override { support::fileio::SetLockWait(std::chrono::milliseconds(300)); }
    void TearDown() override { support::fileio::SetLockWait(std::chrono::milliseconds(0)); }
};

TEST_F(FileLockWait, WriterGivesUpInGermanWhileAnotherHoldsTheLock)
{
    fakes::TempDir dir;
    const std::string before = "[A]\r\nK=1\r\n";
    const std::string file = dir.write("T.INI", before);
    {
        support::fileio::FileLock other;
        ASSERT_TRUE(other.Acquire(file));
        std::string reason;
        EXPECT_FALSE(support::TryWriteProfileString(file, "A", "K", "2", &reason));
        EXPECT_NE(reason.find("ein anderes Programm ändert die Datei"), std::string::npos) << reason;
        EXPECT_EQ(dir.read("T.INI"), before);
    }
    EXPECT_TRUE(support::TryWriteProfileString(file, "A", "K", "2"));
    EXPECT_EQ(dir.read("T.INI"), "[A]\r\nK=2\r\n");
}

TEST_F(FileLockWait, RegistryWriterGivesUpWhileAnotherHoldsTheLock)
{
    fakes::TempDir dir;
    const std::string store = dir.write("HKCU.reg", "Windows Registry Editor Version 5.00\r\n");
    fakes::ScopedEnv env("PELLIDOR_HKCU_FILE", store);
    support::fileio::FileLock other;
    ASSERT_TRUE(other.Acquire(store));
    std::string reason;
    EXPECT_FALSE(support::WriteRegistryString(Hive::CurrentUser, "Software\\X", "LastUser", "anna", &reason));
    EXPECT_NE(reason.find("ein anderes Programm ändert die Datei"), std::string::npos) << reason;
}

// The lock goes with the file, not with the name it is written under.
TEST_F(FileLockWait, LinkAndTargetShareOneLock)
{
    fakes::TempDir dir;
    const std::string real = dir.write("REAL.INI", "[A]\r\n");
    fs::create_symlink(real, dir.path() / "LINK.INI");
    support::fileio::FileLock other;
    ASSERT_TRUE(other.Acquire(real));
    EXPECT_FALSE(support::TryWriteProfileString(dir.str() + "/LINK.INI", "A", "K", "1"));
}

TEST(FileLockFile, StaysBesideTheFileHiddenWithItsRights)
{
    fakes::TempDir dir;
    const std::string file = dir.write("T.INI", "[A]\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    ASSERT_TRUE(support::TryWriteProfileString(file, "A", "K", "1"));
    struct stat st{};
    ASSERT_EQ(stat((dir.str() + "/.T.INI.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    ASSERT_TRUE(support::TryWriteProfileString(file, "A", "K", "2"));
    EXPECT_EQ(dir.read(".T.INI.lock"), "") << "the lock file holds nothing";
}

// --- Group and mode of shared files (needs root to set up other owners) ----

constexpr uid_t kUser = 47110;
constexpr gid_t kUserGroup = 47110;
constexpr gid_t kPraxis = 47111;

// Runs fn as the unprivileged kUser, member of the given groups besides its own.
bool AsUser(const std::vector<gid_t> &groups, const std::function<bool()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(kUserGroup, kUserGroup, kUserGroup) != 0
            || setresuid(kUser, kUser, kUser) != 0)
            _exit(3);
        _exit(fn() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not become the test user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

struct GroupCase
{
    const char *label;
    uid_t owner;
    mode_t mode;
    bool member;      // the writer belongs to the file's group
    bool written;     // the write reports success
    gid_t groupAfter; // the file's group afterwards
};

std::ostream &operator<<(std::ostream &os, const GroupCase &c) { return os << c.label; }

class SharedFileGroup : public testing::TestWithParam<GroupCase>
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to hand files to another owner";
        fs::permissions(m_dir.path(), static_cast<fs::perms>(0755));
        fs::create_directory(m_dir.path() / "CONFIG");
        fs::permissions(m_dir.path() / "CONFIG", static_cast<fs::perms>(0777));
    }

    // The file at relative with the case's owner, group and mode.
    std::string Prepare(const std::string &relative, const std::string &content)
    {
        const auto &c = GetParam();
        std::string path = m_dir.write(relative, content);
        EXPECT_EQ(chown(path.c_str(), c.owner, kPraxis), 0);
        EXPECT_EQ(chmod(path.c_str(), c.mode), 0);
        return path;
    }

    void ExpectAfter(const std::string &path, const std::string &before, bool written)
    {
        const auto &c = GetParam();
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, c.groupAfter);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (!written) {
            EXPECT_EQ(m_dir.read(fs::relative(path, m_dir.path())), before);
        }
    }

    fakes::TempDir m_dir;
};

TEST_P(SharedFileGroup, ProfileRewrite)
{
    const auto &c = GetParam();
    const std::string before = "[PROCESSING]\r\nSTDAKTEEventExpirationDays=\r\n";
    const std::string path = Prepare("CONFIG/STDCONF.INI", before);
    const bool written = AsUser(c.member ? std::vector<gid_t>{kPraxis} : std::vector<gid_t>{}, [&] {
        std::string why;
        bool ok = support::TryWriteProfileString(path, "PROCESSING", "STDAKTEEventExpirationDays", "30", &why);
        if (!ok)
            std::fprintf(stderr, "%s\n", why.c_str());
        return ok && why.empty();
    });
    EXPECT_EQ(written, c.written);
    ExpectAfter(path, before, written);
    if (written) {
        EXPECT_EQ(support::ReadProfileString(path, "PROCESSING", "STDAKTEEventExpirationDays"), "30");
    }
}

TEST_P(SharedFileGroup, RegistryStoreRewrite)
{
    const auto &c = GetParam();
    const std::string before = "Windows Registry Editor Version 5.00\r\n";
    const std::string path = Prepare("CONFIG/HKCU.reg", before);
    fakes::ScopedEnv env("PELLIDOR_HKCU_FILE", path);
    const bool written = AsUser(c.member ? std::vector<gid_t>{kPraxis} : std::vector<gid_t>{}, [&] {
        return support::WriteRegistryString(Hive::CurrentUser, "Software\\X", "LastUser", "anna");
    });
    EXPECT_EQ(written, c.written);
    ExpectAfter(path, before, written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFileGroup,
    testing::Values(
        // root:praxis 0660, written by a member of praxis: group and mode stay.
        GroupCase{"RootOwnedSharedWithGroup", 0, 0660, true, true, kPraxis},
        GroupCase{"OwnFileSharedWithGroup", kUser, 0640, true, true, kPraxis},
        // The writer owns the file but left the group: rewritten, the group
        // would lose its access, so the file stays as it is.
        GroupCase{"WriterOutsideTheGroupIsRefused", kUser, 0660, false, false, kPraxis},
        // The rest of the world may do as much as the group: nobody loses
        // anything when the group changes.
        GroupCase{"GroupChangeHarmlessWhenOthersMayAsMuch", kUser, 0666, false, true, kUserGroup}),
    [](const testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.label); });

// The German reason a write as the test user gives.
std::string ReasonAsUser(const std::vector<gid_t> &groups, const std::function<bool(std::string &)> &write)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    AsUser(groups, [&] {
        std::string why;
        write(why);
        return ::write(fds[1], why.data(), why.size()) >= 0;
    });
    close(fds[1]);
    std::string reason;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        reason.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return reason;
}

TEST(SharedFileGroupReason, RefusalNamesTheGroupInGerman)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another owner";
    fakes::TempDir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    const std::string path = dir.write("STDCONF.INI", "[A]\r\n");
    ASSERT_EQ(chown(path.c_str(), kUser, kPraxis), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    const std::string reason
        = ReasonAsUser({}, [&](std::string &why) { return support::TryWriteProfileString(path, "A", "K", "1", &why); });
    const group *g = getgrgid(kPraxis);
    const std::string name = g ? g->gr_name : std::to_string(kPraxis);
    EXPECT_NE(reason.find("gehört der Gruppe \"" + name + "\""), std::string::npos) << reason;
}

// No lock file can be made in a folder the user may not write; the rename
// would fail there too, and the user learns why.
TEST(SharedFileGroupReason, ReadOnlyFolderIsNamedInGerman)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the write as an ordinary user";
    fakes::TempDir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const std::string before = "[A]\r\nK=1\r\n";
    const std::string path = dir.write("RO/T.INI", before);
    fs::permissions(dir.path() / "RO", static_cast<fs::perms>(0555));
    fs::permissions(path, static_cast<fs::perms>(0666));
    const std::string reason
        = ReasonAsUser({}, [&](std::string &why) { return support::TryWriteProfileString(path, "A", "K", "2", &why); });
    EXPECT_NE(reason.find("darf dieser Benutzer keine Dateien anlegen"), std::string::npos) << reason;
    EXPECT_EQ(dir.read("RO/T.INI"), before);
}

} // namespace
