// The sealed remembered password, on real files in a temporary folder.
// Passwords are compared with EXPECT_TRUE so that no assertion prints one.
#include "app/logic/RememberedPassword.h"
#include "fakes/TempDir.h"
#include "support/Profile.h"
#include "support/Standardprozeduren.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using app::RememberedPassword;

// Each test gets a folder of its own, so it starts without a key and without stored passwords. The
// helpers look at the files directly, past the class under test.
class RememberedPasswordTest : public ::testing::Test
{
protected:
    fakes::TempDir tmp;
    RememberedPassword remembered{tmp.str()};
    // Blanks and umlauts are included, so the round trip also covers characters of more than one
    // byte.
    const std::string secret = "Sehr-geheim 42 äö";

    std::string rawValue(const std::string &user)
    {
        return support::ReadProfileString(remembered.IniFile(), "ANMELDUNG", user);
    }
    std::string keyBytes() { return tmp.read(RememberedPassword::KeyFileName); }
    // lstat does not follow a link, so the mode is that of the entry itself. A missing file gives
    // 0, which no check for 0600 can mistake for a key. The mask removes the file type and leaves
    // the permission bits.
    mode_t keyMode()
    {
        struct stat st {};
        if (::lstat(remembered.KeyFile().c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
};

TEST_F(RememberedPasswordTest, StoredValueIsSealedAndReadsBack)
{
    ASSERT_TRUE(remembered.Store("anna", secret));

    const std::string raw = rawValue("anna");
    // rfind with position 0 finds the marker only at the very beginning of the value.
    EXPECT_EQ(raw.rfind(RememberedPassword::Marker, 0), 0u);
    const std::string file = tmp.read("HLUSER.INI");
    EXPECT_TRUE(file.find(secret) == std::string::npos) << "not in clear text";
    EXPECT_TRUE(file.find(support::ScrambleText("Sehr-geheim")) == std::string::npos) << "not in the old scramble";
    EXPECT_EQ(keyMode(), 0600u);
    EXPECT_TRUE(remembered.Read("anna") == secret);
}

// Equal passwords must not show as equal values in the file, and each must still open for its own
// user.
TEST_F(RememberedPasswordTest, SamePasswordSealsDifferentlyForEachValue)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    ASSERT_TRUE(remembered.Store("bernd", secret));
    EXPECT_NE(rawValue("anna"), rawValue("bernd")) << "each sealed value has its own nonce";
    EXPECT_TRUE(remembered.Read("bernd") == secret);
}

// Every start stores the password the session reports; when the file already
// holds it sealed under the current key, nothing is rewritten.
TEST_F(RememberedPasswordTest, StoringTheSameSealedPasswordAgainKeepsTheValue)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    const std::string first = rawValue("anna");
    // Store reports success here although it writes nothing. Sealing again would take a new nonce
    // and change the value, so an unchanged value proves that the write was left out.
    ASSERT_TRUE(remembered.Store("anna", secret));
    EXPECT_EQ(rawValue("anna"), first);

    ASSERT_TRUE(remembered.Store("anna", "ein-anderes-Kennwort"));
    EXPECT_NE(rawValue("anna"), first);
    EXPECT_TRUE(remembered.Read("anna") == "ein-anderes-Kennwort");
}

TEST_F(RememberedPasswordTest, UsersShareOneKeyAndKeepTheirOwnValues)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    const std::string key = keyBytes();
    // The second user comes after the key exists. A fresh key at this point would make anna's
    // value unreadable, which the read below would show.
    ASSERT_TRUE(remembered.Store("bernd", "anderes"));

    EXPECT_EQ(keyBytes(), key) << "an existing key is kept";
    EXPECT_TRUE(remembered.Read("anna") == secret);
    EXPECT_TRUE(remembered.Read("bernd") == "anderes");
    EXPECT_TRUE(remembered.Read("carla").empty());
}

// The refusal comes before any file is touched: neither the INI file nor a key is created.
TEST_F(RememberedPasswordTest, EmptyPasswordWritesNothing)
{
    EXPECT_FALSE(remembered.Store("anna", ""));
    EXPECT_FALSE(std::filesystem::exists(remembered.IniFile()));
    EXPECT_FALSE(std::filesystem::exists(remembered.KeyFile()));
}

TEST_F(RememberedPasswordTest, OtherLinesOfTheFileStay)
{
    // The default user stands in the same section as the passwords, so storing one must change
    // only the line of that user.
    tmp.write("HLUSER.INI", "[ANMELDUNG]\nSTDUSER=anna\n");
    ASSERT_TRUE(remembered.Store("anna", secret));
    EXPECT_EQ(rawValue("STDUSER"), "anna");
}

TEST_F(RememberedPasswordTest, OldScrambledValueIsStillRead)
{
    // The value has no marker, which is what sends it down the old path. No key file exists in
    // this test, so reading an old value does not need one.
    tmp.write("HLUSER.INI", "[ANMELDUNG]\nanna=" + support::ScrambleText("geheim") + "\n");
    EXPECT_TRUE(remembered.Read("anna") == "geheim");
}

// One way to spoil a stored value. cut and flipLast take effect only with the placeholder; any
// other text is written as it stands.
struct DamagedValue
{
    const char *label;
    std::string value; // "{SEALED}" stands for a correctly sealed value
    int cut;           // characters cut from the end of a sealed value
    bool flipLast;     // change the last character of a sealed value
};

class DamagedValueTest : public RememberedPasswordTest, public ::testing::WithParamInterface<DamagedValue>
{
};

TEST_P(DamagedValueTest, ReadsAsNoPassword)
{
    // Stored first so that a valid key is in place. The empty result then comes from the damaged
    // value and not from a missing key.
    ASSERT_TRUE(remembered.Store("anna", secret));
    std::string value = GetParam().value;
    if (value == "{SEALED}") {
        value = rawValue("anna");
        value.resize(value.size() - static_cast<size_t>(GetParam().cut));
        // Picks a replacement that is sure to differ: 'A' becomes 'B' and everything else becomes
        // 'A'. The length stays the same, unlike in the truncated case.
        if (GetParam().flipLast)
            value.back() = value.back() == 'A' ? 'B' : 'A';
    }
    support::WriteProfileString(remembered.IniFile(), "ANMELDUNG", "anna", value);

    EXPECT_TRUE(remembered.Read("anna").empty());
}

// The first three cases fail on their form, the last two start from a value that was sealed
// correctly. The labels become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedValueTest,
                         ::testing::Values(DamagedValue{"MarkerOnly", "sb1:", 0, false},
                                           DamagedValue{"NotBase64", "sb1:!!!!", 0, false},
                                           DamagedValue{"TooShort", "sb1:AAAA", 0, false},
                                           DamagedValue{"Truncated", "{SEALED}", 3, false},
                                           DamagedValue{"Tampered", "{SEALED}", 0, true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(RememberedPasswordTest, MissingKeyMeansNoPassword)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    // Only the key goes; the sealed value is still in the INI file and must read as no password
    // instead of failing.
    std::filesystem::remove(remembered.KeyFile());

    EXPECT_TRUE(remembered.Read("anna").empty());
}

TEST_F(RememberedPasswordTest, KeyReadableByOthersIsRefusedAndReplacedOnTheNextStore)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    const std::string oldKey = keyBytes();
    // The key's bytes stay valid and only the permissions change, so the refusal can come from
    // nothing else.
    ASSERT_EQ(::chmod(remembered.KeyFile().c_str(), 0644), 0);

    EXPECT_TRUE(remembered.Read("anna").empty());

    ASSERT_TRUE(remembered.Store("anna", secret));
    EXPECT_EQ(keyMode(), 0600u);
    // Tightening the permissions of the old key would not be enough: others could have read it, so
    // Store has to make a new one.
    EXPECT_NE(keyBytes(), oldKey);
    EXPECT_TRUE(remembered.Read("anna") == secret);
}

TEST_F(RememberedPasswordTest, KeyOfTheWrongSizeIsRefused)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    {
        // Appending keeps the permissions and the original bytes, so one byte too many is the only
        // difference. The block closes the stream, which puts the byte on disk before the read.
        std::ofstream key(remembered.KeyFile(), std::ios::app | std::ios::binary);
        key << "x";
    }
    EXPECT_TRUE(remembered.Read("anna").empty());
}

TEST_F(RememberedPasswordTest, SymbolicLinkAsKeyIsRefusedAndItsTargetLeftAlone)
{
    ASSERT_TRUE(remembered.Store("anna", secret));
    const std::string target = tmp.str() + "/elsewhere.key";
    // The target is the valid key itself with its permissions, so the link is the only reason to
    // refuse it.
    std::filesystem::rename(remembered.KeyFile(), target);
    std::filesystem::create_symlink(target, remembered.KeyFile());
    const std::string targetBytes = tmp.read("elsewhere.key");

    EXPECT_TRUE(remembered.Read("anna").empty());

    ASSERT_TRUE(remembered.Store("anna", secret));
    // The link has to be replaced by a file of its own. Writing through it would change the
    // target, which the next check rules out.
    EXPECT_FALSE(std::filesystem::is_symlink(remembered.KeyFile()));
    EXPECT_EQ(tmp.read("elsewhere.key"), targetBytes);
    EXPECT_TRUE(remembered.Read("anna") == secret);
}

TEST_F(RememberedPasswordTest, KeyOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    ASSERT_TRUE(remembered.Store("anna", secret));
    // The number only has to differ from root's 0. The mode stays 0600, so the owner alone
    // decides.
    ASSERT_EQ(::chown(remembered.KeyFile().c_str(), 12345, 12345), 0);

    EXPECT_TRUE(remembered.Read("anna").empty());
}

TEST_F(RememberedPasswordTest, MissingFolderStoresNothing)
{
    // Two levels are missing here. Store must not create even the upper one.
    RememberedPassword nowhere(tmp.str() + "/fehlt/QTXDATA");
    EXPECT_FALSE(nowhere.Store("anna", secret));
    EXPECT_FALSE(std::filesystem::exists(tmp.str() + "/fehlt"));
}

} // namespace
