// What a program creates in a practice's setgid folder must be writable by
// the practice's group whatever umask its creator runs with; elsewhere the
// umask decides as usual; a secret is never open to others.
#include "support/FileIo.h"
#include "support/Profile.h"

#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio = support::fileio;

namespace {

// Sets the umask for one test and puts the old one back.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct ModeCase
{
    const char *label;
    mode_t folder;   // the parent folder's mode
    mode_t mask;     // the creator's umask
    fileio::Secrecy secrecy;
    mode_t file;     // what a new file gets
    mode_t subfolder; // what a new folder gets
};

class NewEntryModeTest : public ::testing::TestWithParam<ModeCase>
{};

TEST_P(NewEntryModeTest, FilesAndFoldersTakeTheirRightsFromASetgidParent)
{
    const ModeCase &c = GetParam();
    fakes::TempDir dir;
    const std::string folder = dir.str() + "/praxis";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    ASSERT_EQ(ModeOf(folder), c.folder) << "the test's folder lost its setgid bit";
    ScopedUmask mask(c.mask);

    const std::string file = folder + "/EVENTS.DB";
    const int fd = fileio::CreateFile(file, O_RDWR | O_CLOEXEC, c.secrecy);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(file), c.file) << std::oct << c.label;
    EXPECT_EQ(fileio::CreateFile(file, O_RDWR | O_CLOEXEC, c.secrecy), -1) << "an existing name is never taken over";
    EXPECT_EQ(errno, EEXIST);

    const std::string sub = folder + "/DATA/2";
    EXPECT_EQ(fileio::MakeFolders(sub), 0);
    EXPECT_EQ(ModeOf(folder + "/DATA"), c.subfolder) << std::oct << c.label;
    EXPECT_EQ(ModeOf(sub), c.subfolder) << std::oct << c.label;
    EXPECT_EQ(fileio::MakeFolders(sub), 0) << "an existing folder is fine";
    EXPECT_EQ(fileio::MakeFolder(sub), EEXIST);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewEntryModeTest,
    ::testing::Values(
        ModeCase{"practice folder, umask 022", 02770, 022, fileio::Secrecy::Shared, 0660, 02770},
        ModeCase{"practice folder, umask 077", 02770, 077, fileio::Secrecy::Shared, 0660, 02770},
        ModeCase{"practice folder others may read", 02775, 022, fileio::Secrecy::Shared, 0664, 02775},
        ModeCase{"secret in a practice folder others may read", 02775, 022, fileio::Secrecy::Secret, 0660, 02775},
        ModeCase{"group may only read", 02750, 002, fileio::Secrecy::Shared, 0640, 02750},
        ModeCase{"plain folder, umask 022", 0755, 022, fileio::Secrecy::Shared, 0644, 0755},
        ModeCase{"plain folder, umask 002", 0775, 002, fileio::Secrecy::Shared, 0664, 0775},
        ModeCase{"secret in a plain folder", 0755, 002, fileio::Secrecy::Secret, 0660, 0775}),
    [](const ::testing::TestParamInfo<ModeCase> &info) {
        std::string name;
        for (const char *p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Profile files are written through a temporary and a rename; a new one, and
// the lock file beside it, get the folder's rights too.
TEST(NewEntryMode, NewProfileFileAndItsLockAreGroupWritable)
{
    fakes::TempDir dir;
    const std::string folder = dir.str() + "/USER";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    ScopedUmask mask(022);
    const std::string profile = folder + "/anna.INI";
    std::string reason;
    ASSERT_TRUE(support::TryWriteProfileString(profile, "Patient", "PATID", "1500", &reason)) << reason;
    EXPECT_EQ(ModeOf(profile), 0660);
    EXPECT_EQ(ModeOf(fileio::LockFilePath(profile)), 0660);

    // An existing file keeps its own rights on every rewrite.
    ASSERT_EQ(::chmod(profile.c_str(), 0640), 0);
    ASSERT_TRUE(support::TryWriteProfileString(profile, "Patient", "PATID", "1501", &reason)) << reason;
    EXPECT_EQ(ModeOf(profile), 0640);
}

} // namespace
