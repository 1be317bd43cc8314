// Writing "LastUser" into the .reg file that stands in for HKEY_CURRENT_USER:
// the value changes, nothing else of the file does.
#include "support/RegFile.h"
#include "support/Registry.h"
#include "support/RegistryWrite.h"

#include "fakes/ScopedEnv.h"
#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using support::Hive;
using namespace std::string_literals;

namespace {

const std::string kQtxSubKey = "Software\\Norvex Software\\QTX";
// The text functions take the path with its root, while the registry calls get the hive and the
// sub key separately.
const std::string kQtxPath = "HKEY_CURRENT_USER\\" + kQtxSubKey;

// The whole text of a store before and after LastUser is set to "bernd".
struct EditCase
{
    const char *label;
    std::string before;
    std::string after; // "" = refused
};

std::ostream &operator<<(std::ostream &os, const EditCase &c) { return os << c.label; }

class RegistryEdit : public testing::TestWithParam<EditCase>
{
};

// Works on text alone, without a file. Comparing the complete result shows a change to any other
// byte, such as a line end or a comment.
TEST_P(RegistryEdit, ChangesOnlyTheValue)
{
    const auto &c = GetParam();
    EXPECT_EQ(support::regfile::WithStringValue(c.before, kQtxPath, "LastUser", "bernd"), c.after);
}

const std::string H5 = "Windows Registry Editor Version 5.00\r\n";
// A neighbouring key that has to come through unchanged. In the file the path reads C:\\PRAXIS,
// with its backslash escaped.
const std::string Login = "[HKEY_CURRENT_USER\\Software\\Norvex Software\\LOGIN]\r\n"
                          "\"LAST_FOLIANT_DATA_APPPATH\"=\"C:\\\\PRAXIS\"\r\n";

// A replaced line is written afresh, so its indentation, the blanks around the equals sign and the
// old spelling "lastuser" disappear. A new line goes below the key's last line that is not blank,
// and a new key goes to the end after a blank line. Line ends follow the file, and a file without
// a final line break gets none. After a deletion the old lines stay, because only a key below the
// deleting line counts. The UTF-16 literal is split before the 4, since \04 would be read as a
// single octal escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryEdit,
    testing::Values(
        EditCase{"value replaced in its line, comments and other keys kept",
                 H5 + "; Kommentar\r\n\r\n" + Login + "\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                      "\"Other\"=dword:00000001\r\n  \"lastuser\" = \"anna\"   \r\n\"Zuletzt\"=\"x\"\r\n",
                 H5 + "; Kommentar\r\n\r\n" + Login + "\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                      "\"Other\"=dword:00000001\r\n\"LastUser\"=\"bernd\"\r\n\"Zuletzt\"=\"x\"\r\n"},
        EditCase{"line ends of a LF file kept",
                 "REGEDIT4\n[HKCU\\Software\\Norvex Software\\QTX]\n\"LastUser\"=\"anna\"\n",
                 "REGEDIT4\n[HKCU\\Software\\Norvex Software\\QTX]\n\"LastUser\"=\"bernd\"\n"},
        EditCase{"key without the value: one line added after its last line",
                 H5 + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"A\"=\"1\"\r\n\r\n" + Login,
                 H5 + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"A\"=\"1\"\r\n"
                      "\"LastUser\"=\"bernd\"\r\n\r\n" + Login},
        EditCase{"key missing: added at the end",
                 H5 + "\r\n" + Login,
                 H5 + "\r\n" + Login + "\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"
                      "\"LastUser\"=\"bernd\"\r\n"},
        EditCase{"file ending without a line break",
                 H5 + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"A\"=\"1\"",
                 H5 + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"A\"=\"1\"\r\n"
                      "\"LastUser\"=\"bernd\""},
        EditCase{"of two definitions the later one, which counts, is replaced",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"alt\"\r\n" + Login
                      + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"alt\"\r\n" + Login
                      + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"bernd\"\r\n"},
        EditCase{"a hex list over several lines is replaced whole",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=hex(1):61,00,\\\r\n  6e,00\r\n\"B\"=\"2\"\r\n",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"bernd\"\r\n\"B\"=\"2\"\r\n"},
        EditCase{"key deleted by a later line: added again at the end",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n"
                      "[-HKCU\\Software\\Norvex Software]\r\n",
                 H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n"
                      "[-HKCU\\Software\\Norvex Software]\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"bernd\"\r\n"},
        EditCase{"no .reg file", "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n", ""},
        EditCase{"UTF-16 file", "\xFF\xFE" "R\0E\0G\0E\0D\0I\0T\0" "4\0\r\0\n\0"s, ""}));

// The value a\b"c must appear in the file as a\\b\"c. A value with a line break gives the empty
// text that stands for refusal.
TEST(RegistryEditValue, QuotesAndBackslashesAreEscapedAndLineBreaksRefused)
{
    const std::string before = H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n";
    EXPECT_EQ(support::regfile::WithStringValue(before, kQtxPath, "LastUser", "a\\b\"c"),
              before + "\"LastUser\"=\"a\\\\b\\\"c\"\r\n");
    EXPECT_EQ(support::regfile::WithStringValue(before, kQtxPath, "LastUser", "a\nb"), "");
}

// Runs the real write against a file in a temporary folder. As m_env is declared after m_dir, it
// is destroyed first.
class RegistryWrite : public testing::Test
{
protected:
    // Only names the store and does not create it, so a test can begin with a missing file, a link
    // or a folder at that path.
    std::string Use(const std::string &relative)
    {
        std::string path = m_dir.str() + "/" + relative;
        m_env.emplace("PELLIDOR_HKCU_FILE", path);
        return path;
    }
    // Reads back through the normal reader, so the tests also show that it understands what was
    // written. The return code is dropped; a failed read shows up as a text other than "bernd".
    std::string Read()
    {
        std::string value;
        support::ReadRegistryValue(Hive::CurrentUser, kQtxSubKey, "LastUser", value);
        return value;
    }

    fakes::TempDir m_dir;
    std::optional<fakes::ScopedEnv> m_env;
};

TEST_F(RegistryWrite, MissingStoreIsCreatedWithItsFolder)
{
    Use("Norvex Software/HKCU.reg");
    ASSERT_TRUE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    EXPECT_EQ(Read(), "bernd");
    // A new store gets the version 5 header, a blank line, the full root name and CR LF line ends.
    EXPECT_EQ(m_dir.read("Norvex Software/HKCU.reg"),
              H5 + "\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"bernd\"\r\n");
}

TEST_F(RegistryWrite, ReplacesTheFileKeepingModeAndLeavesNoTemporary)
{
    const std::string path = Use("HKCU.reg");
    m_dir.write("HKCU.reg", H5 + Login + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n");
    // Sets the mode explicitly, so the umask of the test run does not decide what is compared
    // later.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    EXPECT_EQ(Read(), "bernd");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int files = 0;
    // Counts whatever lies beside the store, except for the lock file, which may remain after a
    // write.
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.path()))
        files += entry.path().filename() != "HKCU.reg" && entry.path().filename() != ".HKCU.reg.lock" ? 1 : 0;
    EXPECT_EQ(files, 0) << "no temporary file left";
}

// Setting the value already present counts as success, yet the file must not be replaced. A new
// file put in its place would show as a different inode number.
TEST_F(RegistryWrite, SameValueWritesNothing)
{
    const std::string path = Use("HKCU.reg");
    m_dir.write("HKCU.reg", H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"bernd\"\r\n");
    struct stat before{}, after{};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "file not replaced";
}

// If the new file were put at the path of the link itself, the link would turn into an ordinary
// file and its target would keep the old content.
TEST_F(RegistryWrite, LinkStaysALinkAndItsTargetChanges)
{
    const std::string target = m_dir.write("real/HKCU.reg", H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n");
    const std::string link = Use("HKCU.reg");
    // Works only because Use has not created anything at this path; an existing file would make
    // the call throw.
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Read(), "bernd");
}

TEST_F(RegistryWrite, RefusedStoresStayAsTheyAre)
{
    const std::string path = Use("HKCU.reg");
    // Has no known header, so the text must be refused and not overwritten with a fresh store.
    const std::string broken = "kein Registrierungsexport\r\n";
    m_dir.write("HKCU.reg", broken);
    EXPECT_FALSE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    EXPECT_EQ(m_dir.read("HKCU.reg"), broken);

    // A well-formed store this time, so that only the file mode can be the reason for the refusal.
    const std::string store = H5 + "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"anna\"\r\n";
    m_dir.write("HKCU.reg", store);
    // Without any write bit the store stays as it is, also for root.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
    EXPECT_EQ(m_dir.read("HKCU.reg"), store);

    // The file has to go first, as a folder cannot be created under a name in use. Its read-only
    // mode does not prevent this, because on POSIX systems removal depends on the rights of the
    // folder around it.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(support::WriteRegistryString(Hive::CurrentUser, kQtxSubKey, "LastUser", "bernd"));
}

} // namespace
