/*
 * Checks how values are read from a .reg text file that serves as the current user's registry.
 * Most tests write bytes into a temporary folder, point PELLIDOR_HKCU_FILE at them and read one
 * value back, comparing the returned type code and the text delivered. The variable has to be set
 * before the read, because it decides which file is opened. A failed read is expected to return
 * -1, and where the target held earlier text, that text must be gone. The remaining tests call the
 * parser directly or check which path the environment leads to.
 */
#include "support/RegFile.h"
#include "support/Registry.h"

#include "fakes/ScopedEnv.h"
#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using support::Hive;
using support::ReadRegistryValue;
using namespace std::string_literals;

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
// Ends with its own line break, so value lines can follow at once. The same path without the root
// is needed below, since a read gets the hive as a separate argument.
const std::string kQtx = "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n";
const std::string kQtxSubKey = "Software\\Norvex Software\\QTX";

using fakes::ScopedEnv;

// Holds the folder and the environment setting for one test. Members are destroyed in reverse
// order, so m_env goes before m_dir and the variable does not outlive the folder it points into.
class RegistryStore : public testing::Test
{
protected:
    std::string Store(const std::string &bytes)
    {
        std::string path = m_dir.write("HKCU.reg", bytes);
        // emplace destroys an earlier ScopedEnv before it builds the new one, so a second call
        // within a test does not stack two settings.
        m_env.emplace("PELLIDOR_HKCU_FILE", path);
        return path;
    }
    int32_t Read(const std::string &subKey, const std::string &name, std::string &target)
    {
        return ReadRegistryValue(Hive::CurrentUser, subKey, name, target);
    }

    fakes::TempDir m_dir;
    std::optional<ScopedEnv> m_env;
};

// One value under the QTX key and what a read of it must give.
struct ValueCase
{
    const char *label;
    // One or more lines without the last line break, which the test adds.
    std::string lines;
    std::string name;
    // The type number of the value, or -1 if it is missing, malformed or of a type that is not
    // delivered.
    int32_t code;
    std::string text;
};

// googletest finds this operator by the type's namespace and prints the label for a failing case
// instead of the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const ValueCase &c) { return os << c.label; }

class RegistryValue : public RegistryStore, public testing::WithParamInterface<ValueCase>
{
};

// Puts the case's lines under a valid header and key, so that only those lines can decide the
// outcome. Code and text are both checked, because an empty text alone does not tell an empty
// value (BinaryEmpty, code 3) from a failed read (code -1).
TEST_P(RegistryValue, DeliversAsTypeCodeSays)
{
    const auto &c = GetParam();
    Store(kHeader + kQtx + c.lines + "\r\n");
    // The target starts filled, so the cases that expect an empty text also prove that old content
    // is cleared.
    std::string target = "previous";
    EXPECT_EQ(Read(kQtxSubKey, c.name, target), c.code);
    EXPECT_EQ(target, c.text);
}

// Numbers come out as signed 32-bit decimals: ffffffff gives -1. Type 5 is read in little-endian
// order too, so 00,00,00,1e is 0x1e000000 = 503316480, and short data counts as padded with zeros,
// so a lone 1e gives 30. Text from hex data stops at the first zero character, which leaves only
// the first string of a hex(7) list. Types 0, 8, a, b and 100 give -1. A backslash continues a
// list only after a comma; otherwise the value is invalid and the next line is read on its own.
// Labels become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryValue,
    testing::Values(
        ValueCase{"Sz", R"("LastUser"="ADMIN")", "LastUser", 1, "ADMIN"},
        ValueCase{"SzBlanksTrimmed", R"("LastUser"="  ADMIN  ")", "LastUser", 1, "ADMIN"},
        ValueCase{"SzEscapes", R"("P"="C:\\PRAXIS\\\"A\"")", "P", 1, R"(C:\PRAXIS\"A")"},
        ValueCase{"SzNewLineAndReturnEscapes", R"("P"="a\nb\rc")", "P", 1, "a\nb\rc"},
        ValueCase{"SzUnknownEscapeInvalid", R"("P"="C:\PRAXIS\x")", "P", -1, ""},
        ValueCase{"SzNulEscapeInvalid", R"("P"="a\0b")", "P", -1, ""},
        ValueCase{"NameWithUnknownEscapeInvalid", R"("a\qb"="x")", "a\\qb", -1, ""},
        ValueCase{"SzUnclosed", R"("P"="abc)", "P", -1, ""},
        ValueCase{"SzLongReadWhole", "\"P\"=\"" + std::string(300, 'x') + "\"", "P", 1, std::string(300, 'x')},
        ValueCase{"DefaultValue", R"(@="def")", "", 1, "def"},
        ValueCase{"NameIgnoresCase", R"("lastuser"="x")", "LASTUSER", 1, "x"},
        ValueCase{"NameWithEscapedQuote", R"("a\"b"="x")", "a\"b", 1, "x"},
        ValueCase{"BlanksAroundEquals", R"("P" = "x")", "P", 1, "x"},
        ValueCase{"MissingValue", R"("P"="x")", "Q", -1, ""},
        ValueCase{"Dword30", "\"D\"=dword:0000001e", "D", 4, "30"},
        ValueCase{"DwordAllBits", "\"D\"=dword:ffffffff", "D", 4, "-1"},
        ValueCase{"DwordUpperCase", "\"D\"=DWORD:0000001E", "D", 4, "30"},
        ValueCase{"DwordTooLong", "\"D\"=dword:100000000", "D", -1, ""},
        ValueCase{"DwordNotHex", "\"D\"=dword:xyz", "D", -1, ""},
        ValueCase{"DwordAsHex4", "\"D\"=hex(4):1e,00,00,00", "D", 4, "30"},
        ValueCase{"DwordShortData", "\"D\"=hex(4):1e", "D", 4, "30"},
        ValueCase{"BigEndianReadLittleEndian", "\"D\"=hex(5):00,00,00,1e", "D", 5, "503316480"},
        ValueCase{"BinaryUpToZeroByte", "\"B\"=hex:41,42,00,43", "B", 3, "AB"},
        ValueCase{"BinaryTrimmed", "\"B\"=hex:20,41,20", "B", 3, "A"},
        ValueCase{"BinaryAnsiCharacter", "\"B\"=hex:e4", "B", 3, "ä"},
        ValueCase{"BinaryEmpty", "\"B\"=hex:", "B", 3, ""},
        ValueCase{"SzAsHex1Utf16", "\"S\"=hex(1):e4,00,41,00,00,00,42,00", "S", 1, "äA"},
        ValueCase{"ExpandSzNotExpanded", "\"E\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00", "E", 2,
                  "%TEMP%"},
        ValueCase{"Link", "\"L\"=hex(6):41,00,00,00", "L", 6, "A"},
        ValueCase{"MultiSzFirstString", "\"M\"=hex(7):41,00,00,00,42,00,00,00,00,00", "M", 7, "A"},
        ValueCase{"FullResourceDescriptor", "\"F\"=hex(9):41,00,42", "F", 9, "A"},
        ValueCase{"NoneType", "\"N\"=hex(0):41", "N", -1, ""},
        ValueCase{"ResourceList", "\"R\"=hex(8):41", "R", -1, ""},
        ValueCase{"ResourceRequirementsList", "\"R\"=hex(a):41", "R", -1, ""},
        ValueCase{"Qword", "\"Q\"=hex(b):1e,00,00,00,00,00,00,00", "Q", -1, ""},
        ValueCase{"LargeTypeNumber", "\"Q\"=hex(100):41", "Q", -1, ""},
        ValueCase{"Continuation", "\"C\"=hex:41,42,\\\r\n  43,44", "C", 3, "ABCD"},
        ValueCase{"ContinuationOfUtf16", "\"M\"=hex(7):41,00,\\\r\n  00,00,42,00,00,00,00,00", "M", 7, "A"},
        ValueCase{"CutAfterContinuation", "\"C\"=hex:41,42,\\", "C", -1, ""},
        ValueCase{"TrailingCommaInList", "\"C\"=hex:41,42,", "C", 3, "AB"},
        ValueCase{"TrailingCommaBeforeComment", "\"C\"=hex:41,42, ;c", "C", 3, "AB"},
        ValueCase{"ByteWithLeadingZero", "\"C\"=hex:041,42", "C", 3, "AB"},
        ValueCase{"BlankBeforeCommaInvalid", "\"C\"=hex:41 ,42", "C", -1, ""},
        ValueCase{"ContinuationSkipsBlankAndCommentLines", "\"C\"=hex:41,\\\r\n\r\n  ; note\r\n\t 42", "C", 3, "AB"},
        ValueCase{"ContinuationWithComment", "\"C\"=hex:41, \\ ;more\r\n  42", "C", 3, "AB"},
        ValueCase{"BackslashWithoutCommaInvalid", "\"C\"=hex:41\\\r\n\"D\"=\"next\"", "C", -1, ""},
        ValueCase{"LineAfterBackslashWithoutCommaIsRead", "\"C\"=hex:41\\\r\n\"D\"=\"next\"", "D", 1, "next"},
        ValueCase{"BadHexByte", "\"C\"=hex:4g", "C", -1, ""},
        ValueCase{"ThreeDigitByte", "\"C\"=hex:414", "C", -1, ""},
        ValueCase{"UnknownForm", "\"C\"=str(2):\"x\"", "C", -1, ""},
        ValueCase{"LaterDefinitionWins", "\"X\"=\"1\"\r\n\"X\"=\"2\"", "X", 1, "2"},
        ValueCase{"DeletedValue", "\"X\"=\"1\"\r\n\"X\"=-", "X", -1, ""},
        ValueCase{"DeletedValueWithComment", "\"X\"=\"1\"\r\n\"X\" = - ;gone", "X", -1, ""},
        ValueCase{"DeletionWithTextAfterIgnored", "\"X\"=\"1\"\r\n\"X\"=- x", "X", 1, "1"},
        ValueCase{"CommentIgnored", "; \"X\"=\"1\"\r\n\"Y\"=\"2\"", "X", -1, ""}),
    [](const testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.label); });

// Root, key and sub key differ in case between file and request and still match. The text of the
// value keeps its case.
TEST_F(RegistryStore, KeyPathIgnoresCase)
{
    Store(kHeader + "[hkey_current_user\\SOFTWARE\\norvex software\\login]\r\n\"LAST_FOLIANT_DATA_APPPATH\"=\"/srv/praxis\"\r\n");
    std::string target;
    EXPECT_EQ(Read("Software\\Norvex Software\\LOGIN", "LAST_FOLIANT_DATA_APPPATH", target), 1);
    EXPECT_EQ(target, "/srv/praxis");
}

// A key that is absent, and a parent known only as part of a longer path, both count as missing.
TEST_F(RegistryStore, MissingKeyGivesMinusOneAndEmptyText)
{
    Store(kHeader + kQtx + "\"LastUser\"=\"ADMIN\"\r\n");
    std::string target = "previous";
    EXPECT_EQ(Read("Software\\Norvex Software\\LOGIN", "LastUser", target), -1);
    EXPECT_EQ(target, "");
    EXPECT_EQ(Read("Software\\Norvex Software", "LastUser", target), -1); // parent holds no values
}

// Both keys have the same sub key and differ only in the root, so a reader that ignored the root
// would find LastUser. The short form HKCU is taken as the same root as HKEY_CURRENT_USER.
TEST_F(RegistryStore, OnlyTheCurrentUserHiveIsRead)
{
    Store(kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Norvex Software\\QTX]\r\n\"LastUser\"=\"X\"\r\n" +
          "[HKCU\\Software\\Norvex Software\\QTX]\r\n\"Other\"=\"Y\"\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), -1);
    EXPECT_EQ(Read(kQtxSubKey, "Other", target), 1);
    EXPECT_EQ(target, "Y");
}

// Deletion goes by whole path parts, not by leading characters: QTX\Sub goes with QTX, while
// QTXOTHER stays although its name starts with the same letters.
TEST_F(RegistryStore, DeletedKeyTakesItsSubKeys)
{
    // The deleting line has to come last, since it acts on what the lines above it have defined.
    Store(kHeader + kQtx + "\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX\\Sub]\r\n\"B\"=\"2\"\r\n" +
          "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTXOTHER]\r\n\"C\"=\"3\"\r\n" +
          "[-HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "A", target), -1);
    EXPECT_EQ(Read(kQtxSubKey + "\\Sub", "B", target), -1);
    EXPECT_EQ(Read("Software\\Norvex Software\\QTXOTHER", "C", target), 1);
}

// The value stands above the first key line and must not be credited to the key that follows.
TEST_F(RegistryStore, ValuesBeforeAnyKeyAreIgnored)
{
    Store(kHeader + "\"A\"=\"1\"\r\n" + kQtx);
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "A", target), -1);
}

// Starts with the byte order mark FF FE and puts a zero byte after each character, which is right
// for ASCII only. "A" becomes FF FE 41 00.
std::string Utf16Le(const std::string &ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(RegistryStore, Utf16FileAsRegeditWritesIt)
{
    std::string content = kHeader + kQtx + "\"LastUser\"=\"ADMIN\"\r\n" +
                          "\"E\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n\"D\"=dword:0000001e\r\n";
    // The further pieces lose their first two bytes, as a byte order mark belongs only at the
    // start of the file. The s suffix keeps the zero byte after FC; a plain literal would end
    // there and shift the bytes that follow by one.
    std::string bytes = Utf16Le(content);
    // "Müller" as one more value, with the umlaut as its UTF-16 code unit.
    bytes += Utf16Le("\"N\"=\"M").substr(2) + "\xFC\0"s + Utf16Le("ller\"\r\n").substr(2);
    Store(bytes);
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "ADMIN");
    EXPECT_EQ(Read(kQtxSubKey, "E", target), 2);
    EXPECT_EQ(target, "%TEMP%");
    EXPECT_EQ(Read(kQtxSubKey, "D", target), 4);
    EXPECT_EQ(target, "30");
    EXPECT_EQ(Read(kQtxSubKey, "N", target), 1);
    EXPECT_EQ(target, "Müller");
}

// The mark must not count as part of the header line, which would then no longer match. The last
// line ends in LF alone although the lines above use CR LF.
TEST_F(RegistryStore, Utf8FileWithByteOrderMark)
{
    Store("\xEF\xBB\xBF" + kHeader + kQtx + "\"LastUser\"=\"Müller\"\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "Müller");
}

// Under this header, hex data of a string type holds one byte per character: 41,42,00 is "AB".
// With the version 5 header the same type is read as UTF-16, two bytes per character.
TEST_F(RegistryStore, Regedit4FileInAnsi)
{
    Store("REGEDIT4\r\n\r\n" + kQtx + "\"LastUser\"=\"M\xFCller\"\r\n\"E\"=hex(2):41,42,00\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "Müller");
    EXPECT_EQ(Read(kQtxSubKey, "E", target), 2);
    EXPECT_EQ(target, "AB");
}

TEST_F(RegistryStore, MissingStoreGivesMinusOne)
{
    // Set directly and not through Store, which would create the file.
    m_env.emplace("PELLIDOR_HKCU_FILE", m_dir.str() + "/NONE.reg");
    std::string target = "previous";
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), -1);
    EXPECT_EQ(target, "");
}

// On POSIX systems a folder can be opened for reading and fails only when it is read, so a
// successful open does not prove that there is a store.
TEST_F(RegistryStore, FolderAsStoreGivesMinusOne)
{
    m_env.emplace("PELLIDOR_HKCU_FILE", m_dir.str());
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), -1);
}

// Contents from which LastUser must not be readable. There is no field for the result, because it
// is the same for each case.
struct BadStoreCase
{
    const char *label;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    std::string (*make)(); // built only by the test that uses it: some are large
};

std::ostream &operator<<(std::ostream &os, const BadStoreCase &c) { return os << c.label; }

class RegistryBadStore : public RegistryStore, public testing::WithParamInterface<BadStoreCase>
{
};

// The target is filled beforehand here as well, so a damaged store has to clear it just like a
// missing value.
TEST_P(RegistryBadStore, GivesMinusOne)
{
    Store(GetParam().make());
    std::string target = "previous";
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), -1);
    EXPECT_EQ(target, "");
}

// The header has to be the first line and match exactly: a blank line before it, a blank at its
// end, or version 6.00 rejects the store even though key and value are well formed. In other cases
// the header is right and the damage lies in the key line or in the hex list. The fifty megabyte
// line is 52,428,800 digits without a comma, which makes it one far too long byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryBadStore,
    testing::Values(
        BadStoreCase{"Empty", [] { return std::string(); }},
        BadStoreCase{"OnlyBracket", [] { return std::string("["); }},
        BadStoreCase{"Binary",
                     [] {
                         std::string s;
                         // The factor is odd, so each run of 256 steps yields every byte value
                         // once, zero included: 00, EF, DE and so on. The content is the same on
                         // each run, so a failure can be repeated.
                         for (int i = 0; i < 4096; ++i)
                             s += static_cast<char>((i * 7919) & 0xFF);
                         return s;
                     }},
        BadStoreCase{"NoHeader", [] { return kQtx + "\"LastUser\"=\"ADMIN\"\r\n"; }},
        BadStoreCase{"WrongVersion",
                     [] { return "Windows Registry Editor Version 6.00\r\n" + kQtx + "\"LastUser\"=\"A\"\r\n"; }},
        BadStoreCase{"CutInHexList",
                     [] { return kHeader + kQtx + "\"LastUser\"=hex(1):41,00,42,00,\\\r\n  43,00,\\"; }},
        BadStoreCase{"BlankLineBeforeHeader", [] { return "\r\n" + kHeader + kQtx + "\"LastUser\"=\"A\"\r\n"; }},
        BadStoreCase{"HeaderWithTrailingBlank",
                     [] {
                         return "Windows Registry Editor Version 5.00 \r\n" + kQtx + "\"LastUser\"=\"A\"\r\n";
                     }},
        BadStoreCase{"KeyWithoutBracket",
                     [] {
                         // Without the closing bracket no key is opened, and the value below has
                         // none to belong to.
                         return kHeader + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX\r\n" +
                                "\"LastUser\"=\"A\"\r\n";
                     }},
        BadStoreCase{"Utf16WithoutHeader", [] { return "\xFF\xFE"s + "[\0"s; }},
        BadStoreCase{"FiftyMegabyteLine",
                     [] { return kHeader + kQtx + "\"LastUser\"=hex:" + std::string(50u << 20, '4'); }},
        BadStoreCase{"InvalidUtf8Header", [] { return "\xC3\x28" + kHeader + kQtx + "\"LastUser\"=\"A\"\r\n"; }}),
    [](const testing::TestParamInfo<BadStoreCase> &info) { return std::string(info.param.label); });

// An 8-bit file is written in the ANSI code page under either header; only
// a file that is valid UTF-8 throughout is taken as UTF-8.
TEST_F(RegistryStore, Version5EightBitFileIsAnsi)
{
    // FF occurs nowhere in valid UTF-8, so the whole file is read as ANSI, where FC, FF and C3 are
    // ü, ÿ and Ã.
    Store(kHeader + kQtx + "\"LastUser\"=\"M\xFCller\"\r\n\"X\"=\"A\xFF\xC3\"\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "Müller");
    EXPECT_EQ(Read(kQtxSubKey, "X", target), 1);
    EXPECT_EQ(target, "AÿÃ");
}

// There is no LF in this file. If CR alone did not end a line, everything would be one line and
// the header would not match.
TEST_F(RegistryStore, LoneCrEndsALine)
{
    Store("REGEDIT4\r\r" + std::string("[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\"LastUser\"=\"A\"\r"));
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "A");
}

TEST_F(RegistryStore, TrailingBackslashesOfKeyPathDropped)
{
    // The four backslashes of the literal are two in the file, and both have to go for the key to
    // be found.
    Store(kHeader + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX\\\\]\r\n\"LastUser\"=\"A\"\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "LastUser", target), 1);
    EXPECT_EQ(target, "A");
}

TEST_F(RegistryStore, BlankAfterBracketIgnoresTheLine)
{
    // The line is no key line: the values after it stay with the key before.
    Store(kHeader + kQtx + "\"A\"=\"1\"\r\n[ HKEY_CURRENT_USER\\Software\\Other]\r\n\"B\"=\"2\"\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "B", target), 1);
    EXPECT_EQ(target, "2");
    // The key must not come into being under its name without the blank either.
    EXPECT_EQ(Read("Software\\Other", "B", target), -1);
}

// Tries a blank after the minus sign and a tab before it. If either line counted as a deletion, A
// would be gone.
TEST_F(RegistryStore, BlankAfterBracketIsNoDeletion)
{
    Store(kHeader + kQtx + "\"A\"=\"1\"\r\n[- HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n" +
          "[\t-HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "A", target), 1);
    EXPECT_EQ(target, "1");
}

// A blank or tab before the closing bracket belongs to the key name, so the key is found only if
// the request carries it too. Blanks after the bracket, as in the second key line, do not matter.
TEST_F(RegistryStore, BlankBeforeBracketIsPartOfTheName)
{
    Store(kHeader + "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX ]\r\n\"A\"=\"1\"\r\n" +
          "[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX\t]  \r\n\"B\"=\"2\"\r\n");
    std::string target;
    EXPECT_EQ(Read(kQtxSubKey, "A", target), -1);
    EXPECT_EQ(Read(kQtxSubKey, "B", target), -1);
    EXPECT_EQ(Read(kQtxSubKey + " ", "A", target), 1);
    EXPECT_EQ(Read(kQtxSubKey + "\t", "B", target), 1);
}

// Calls the parser directly, because a read cannot show which keys were stored. Unlike a line with
// a blank after the bracket, an unknown root or an empty pair of brackets ends the current key, so
// B and C are dropped instead of landing in QTX.
TEST(RegistryParse, UnknownRootIgnoresTheValuesAfterIt)
{
    const support::regfile::Store store = support::regfile::Parse(
        kHeader + kQtx + "\"A\"=\"1\"\r\n[HKEY_NOWHERE\\Software]\r\n\"B\"=\"2\"\r\n[]\r\n\"C\"=\"3\"\r\n");
    ASSERT_TRUE(store.valid);
    EXPECT_EQ(store.keys.size(), 1u);
    // The map is keyed by the upper-case path with the full root name. at() throws if that form is
    // missing, which also fails the test.
    const auto &qtx = store.keys.at("HKEY_CURRENT_USER\\SOFTWARE\\NORVEX SOFTWARE\\QTX");
    EXPECT_EQ(qtx.values.size(), 1u);
    EXPECT_TRUE(qtx.values.contains("A"));
}

// Three settings of the environment and the path they must lead to. nullopt and an empty string
// are separate inputs.
struct PathCase
{
    const char *label;
    std::optional<std::string> file;
    std::optional<std::string> xdgConfig;
    std::optional<std::string> home;
    std::string expected;
};

std::ostream &operator<<(std::ostream &os, const PathCase &c) { return os << c.label; }

class RegistryStorePath : public testing::TestWithParam<PathCase>
{
};

// All three variables are set up in each case, so the environment of whoever runs the tests cannot
// change the result.
TEST_P(RegistryStorePath, FollowsEnvironment)
{
    const auto &c = GetParam();
    ScopedEnv file("PELLIDOR_HKCU_FILE", c.file);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfig);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(support::RegistryStorePath(), c.expected);
}

// The override wins, then XDG_CONFIG_HOME, then .config below HOME. An empty override and a
// relative XDG_CONFIG_HOME such as "cfg" are passed over, and the next source is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryStorePath,
    testing::Values(PathCase{"Override", "/tmp/x.reg", "/cfg", "/home/u", "/tmp/x.reg"},
                    PathCase{"XdgConfigHome", std::nullopt, "/cfg", "/home/u", "/cfg/Norvex Software/HKCU.reg"},
                    PathCase{"EmptyOverrideIgnored", "", "/cfg", "/home/u", "/cfg/Norvex Software/HKCU.reg"},
                    PathCase{"HomeConfig", std::nullopt, std::nullopt, "/home/u",
                             "/home/u/.config/Norvex Software/HKCU.reg"},
                    PathCase{"RelativeXdgIgnored", std::nullopt, "cfg", "/home/u",
                             "/home/u/.config/Norvex Software/HKCU.reg"}),
    [](const testing::TestParamInfo<PathCase> &info) { return std::string(info.param.label); });

} // namespace
