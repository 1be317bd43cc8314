// The practice group's rule for a data root: what check names and what
// fix-permissions makes of it. Links are never followed, nothing is granted
// beyond the group.

#include "admin/Rights.h"

#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void MakeFile(const std::string &path, mode_t mode)
{
    std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

bool Named(const std::vector<admin::RightsFinding> &findings, const std::string &path)
{
    return std::any_of(findings.begin(), findings.end(), [&](const auto &f) { return f.path == path; });
}

TEST(PracticeRights, CheckNamesWhatTheGroupCannotWriteAndFixGivesTheGroupItsRightsOnly)
{
    fakes::TempDir tmp;
    const std::string root = tmp.str() + "/praxis";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
    const mode_t old = ::umask(022);
    ASSERT_EQ(::mkdir((root + "/CONFIG").c_str(), 0777), 0); // 2755: made by hand
    ::umask(old);
    struct Case
    {
        std::string path;
        mode_t before;
        mode_t after;
    };
    const std::vector<Case> files{
        {root + "/CONFIG/USER.SET", 0644, 0660},    // readable by others
        {root + "/CONFIG/STDCONF.INI", 0660, 0660}, // as it should be
        {root + "/CONFIG/open.INI", 0666, 0660},    // writable by others
        {root + "/CONFIG/own.INI", 0600, 0660},     // the group may not read it
        {root + "/CONFIG/tool.sh", 0755, 0770},     // executable stays executable for the group
    };
    for (const Case &c : files)
        MakeFile(c.path, c.before);
    // A link to a file outside: neither named nor changed, whatever it points at.
    const std::string outside = tmp.str() + "/outside.txt";
    MakeFile(outside, 0644);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/CONFIG/link.INI").c_str()), 0);

    const auto findings = admin::FindRightsFindings(root);
    EXPECT_TRUE(Named(findings, root + "/CONFIG")) << "a folder without group write and setgid";
    for (const Case &c : files)
        EXPECT_EQ(Named(findings, c.path), c.before != c.after) << c.path;
    EXPECT_FALSE(Named(findings, root + "/CONFIG/link.INI"));
    EXPECT_FALSE(Named(findings, root)) << "the root itself is right";
    EXPECT_NE(admin::MendRightsCommand(root).find("fix-permissions"), std::string::npos);

    EXPECT_EQ(admin::RunFixPermissions(root, {}), 0);
    EXPECT_EQ(ModeOf(root + "/CONFIG"), 02770);
    for (const Case &c : files)
        EXPECT_EQ(ModeOf(c.path), c.after) << c.path;
    EXPECT_EQ(ModeOf(outside), 0644) << "a link was followed";
    EXPECT_TRUE(admin::FindRightsFindings(root).empty());
}

} // namespace
