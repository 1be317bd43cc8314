/*
 * Checks how INI-style profile text is read, edited and stored, comparing returned values and, for
 * edits, the exact bytes left behind. Most rules sit in tables: a row holds the starting text, the
 * request and the expected outcome, and a parameterised test runs it, usually through a file in a
 * fresh temporary folder. The UTF-16 edit tests mostly skip the file and call the text-level
 * functions directly. Tests of file rights, links and write failures follow, some in a forked
 * child so that dropped privileges or a size limit cannot leak into later tests. The data root and
 * program folder are process-wide settings, so the tests that change them must reset them.
 */
#include "support/Profile.h"
#include "support/ProfileFormat.h"

#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using support::ReadProfileString;
using support::TryWriteProfileString;

namespace {

// One lookup: the bytes of the file, the section and key asked for, and the value that must come
// back. An empty expected value covers both an empty entry and a missing one, because the read
// function answers the same for both.
struct ReadCase
{
    // Also serves as the generated test's name, so it must be unique within its table and use only
    // letters, digits and underscores.
    const char *label;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct as raw bytes.
std::ostream &operator<<(std::ostream &os, const ReadCase &c) { return os << c.label; }

class ProfileRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(ProfileRead, YieldsValue)
{
    fakes::TempDir dir;
    const auto &c = GetParam();
    std::string file = dir.write("T.INI", c.content);
    EXPECT_EQ(ReadProfileString(file, c.section, c.key), c.expected);
}

using namespace std::string_literals;

// Blanks around a value go first, then one matching pair of quotes, then blanks at the front of
// what is left: K=" v " yields "v " with its last blank. A duplicate section is never merged, so a
// key that stands only in the second [A] is not found. Rows with a NUL need the s suffix, since a
// plain literal would end at the first NUL when turned into a std::string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    testing::Values(
        ReadCase{"Plain", "[A]\nK=v\n", "A", "K", "v"},
        ReadCase{"SectionAndKeyIgnoreCase", "[path]\nakten=x\n", "PATH", "AKTEN", "x"},
        ReadCase{"UmlautNamesIgnoreCase", "[ärzte]\nschlüssel=1\n", "ÄRZTE", "SCHLÜSSEL", "1"},
        ReadCase{"BlanksAroundNamesAndValue", "  [ A ]  \n\t K \t=   v w  \t\n", "A", "K", "v w"},
        ReadCase{"BlanksAroundRequestedNames", "[A]\nK=v\n", " A ", " K ", "v"},
        ReadCase{"QuotedValueKeepsTrailingBlank", "[A]\nK=\" v \"\n", "A", "K", "v "},
        ReadCase{"SingleQuotesRemoved", "[A]\nK='v w'\n", "A", "K", "v w"},
        ReadCase{"MismatchedQuotesStay", "[A]\nK=\"v'\n", "A", "K", "\"v'"},
        ReadCase{"OnlyOnePairOfQuotesRemoved", "[A]\nK=\"\"v\"\"\n", "A", "K", "\"v\""},
        ReadCase{"LoneQuoteStays", "[A]\nK=\"\n", "A", "K", "\""},
        ReadCase{"QuotedBlanksOnly", "[A]\nK=\"   \"\n", "A", "K", ""},
        ReadCase{"FirstOfDuplicateKeys", "[A]\nK=1\nk=2\n", "A", "K", "1"},
        ReadCase{"FirstOfDuplicateSections", "[A]\nK=1\n[a]\nK=2\n", "A", "K", "1"},
        ReadCase{"LaterDuplicateSectionNotRead", "[A]\nX=1\n[A]\nK=2\n", "A", "K", ""},
        ReadCase{"CommentLinesIgnored", "[A]\n;K=1\n  ;K=2\nK=3\n", "A", "K", "3"},
        ReadCase{"HashStartsAKey", "[A]\n#K=1\n", "A", "#K", "1"},
        ReadCase{"HashLineIsNoComment", "[A]\n# K=2\nK=3\n", "A", "# K", "2"},
        ReadCase{"CrLf", "[A]\r\nK=v\r\nL=w\r\n", "A", "L", "w"},
        ReadCase{"LoneCrEndsALine", "[A]\rK=v\rL=w", "A", "L", "w"},
        ReadCase{"MixedLineEnds", "[A]\r\nK=1\rL=2\nM=3", "A", "L", "2"},
        ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[A]\nK=v\n", "A", "K", "v"},
        ReadCase{"LinesBeforeFirstSectionIgnored", "K=top\n[B]\nY=1\n", "B", "K", ""},
        ReadCase{"LinesBeforeFirstSectionDoNotHide", "K=top\n[A]\nK=v\n", "A", "K", "v"},
        ReadCase{"MissingSection", "[A]\nK=v\n", "B", "K", ""},
        ReadCase{"MissingKey", "[A]\nK=v\n", "A", "L", ""},
        ReadCase{"EmptyValue", "[A]\nK=\n", "A", "K", ""},
        ReadCase{"KeyInOtherSection", "[A]\nX=1\n[B]\nK=v\n", "A", "K", ""},
        ReadCase{"LineWithoutEqualsIsNoKey", "[A]\nK\nK=v\n", "A", "K", "v"},
        ReadCase{"HeaderWithoutBracketRunsToLineEnd", "[A\nK=v\n", "A", "K", "v"},
        ReadCase{"HeaderWithoutBracketTrimmed", "[ A \t\nK=v\n", "A", "K", "v"},
        ReadCase{"HeaderNameEndsAtFirstBracket", "[A]B]\nK=v\n", "A", "K", "v"},
        ReadCase{"TextAfterBracketIgnored", "[A] x]\nK=v\n", "A", "K", "v"},
        ReadCase{"EmptySectionName", "K=top\n[]\nK=v\n", "", "K", "v"},
        ReadCase{"BlankSectionName", "[ \t]\nK=v\n", " ", "K", "v"},
        ReadCase{"EmptyKeyName", "[A]\n=v\n", "A", "", "v"},
        ReadCase{"BlankKeyName", "[A]\n \t= v\n", "A", "  ", "v"},
        ReadCase{"RequestedTabsKeptInSection", "[A]\nK=v\n", "A\t", "K", ""},
        ReadCase{"RequestedTabsKeptInKey", "[A]\n\tK=v\n", "A", "\tK", ""},
        ReadCase{"NoFinalLineBreak", "[A]\nK=v", "A", "K", "v"},
        ReadCase{"EqualsInValue", "[A]\nK=a=b\n", "A", "K", "a=b"},
        ReadCase{"NulRemoved", "[A]\nK=a\0b\n"s, "A", "K", "ab"},
        ReadCase{"EmptyFile", "", "A", "K", ""},
        ReadCase{"OnlyOpenBracket", "[", "A", "K", ""},
        ReadCase{"EmptyRequestedNames", "[]\n=v\n", "", "", "v"},
        ReadCase{"InvalidUtf8PassesThrough", "[A]\nK=\xff\xfe\xc3\n", "A", "K", "\xff\xfe\xc3"},
        ReadCase{"BinaryGarbage", "\x00\x01\x02[\xff]\x00=\x00\n\x80\x81"s, "A", "K", ""}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.label); });

// One expansion of {APPPATH} in a stored value; an empty dataRoot stands for no data root being
// set.
struct AppPathCase
{
    const char *label;
    std::string dataRoot;
    std::string value;
    std::string expected;
};

class ProfileAppPath : public testing::TestWithParam<AppPathCase>
{
protected:
    // Runs even after a failed check, so neither setting reaches the tests that follow in the same
    // process.
    void TearDown() override
    {
        support::SetDataRoot("");
        support::SetProgramFolderOverride("");
    }
};

TEST_P(ProfileAppPath, ExpandsExactPlaceholder)
{
    fakes::TempDir dir;
    const auto &c = GetParam();
    support::SetDataRoot(c.dataRoot);
    // Differs from every data root in the table, so the result shows which of the two folders was
    // used.
    support::SetProgramFolderOverride("/opt/pellidor");
    std::string file = dir.write("STDCONF.INI", "[PATH]\nAKTEN=" + c.value + "\n");
    EXPECT_EQ(ReadProfileString(file, "PATH", "AKTEN"), c.expected);
}

// The data root wins, and the program folder steps in only when the root is empty. The match is
// exact, so lower case or a missing brace leaves the text alone. Inserted text is not searched
// again: with root "/{APPPATH}" the value "{APPPATH}" becomes "/{APPPATH}" and stops there, where
// repeated expansion would never end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileAppPath,
    testing::Values(AppPathCase{"DataRootSet", "/srv/praxis", "{APPPATH}/AKTEN", "/srv/praxis/AKTEN"},
                    AppPathCase{"DataRootEmpty", "", "{APPPATH}/AKTEN", "/opt/pellidor/AKTEN"},
                    AppPathCase{"LowerCaseStays", "/srv/praxis", "{apppath}/AKTEN", "{apppath}/AKTEN"},
                    AppPathCase{"TwoOccurrences", "/d", "{APPPATH}/a;{APPPATH}/b", "/d/a;/d/b"},
                    AppPathCase{"UnclosedStays", "/d", "{APPPATH/x", "{APPPATH/x"},
                    AppPathCase{"RootContainingPlaceholder", "/{APPPATH}", "{APPPATH}", "/{APPPATH}"}),
    [](const testing::TestParamInfo<AppPathCase> &info) { return std::string(info.param.label); });

TEST(ProfileProgramFolder, IsTheFolderOfTheRunningExecutable)
{
    // An empty override means none, so the folder must come from the running executable itself.
    support::SetProgramFolderOverride("");
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(support::ProgramFolder(), self.parent_path().string());
}

TEST(ProfileReadFile, MissingFileGivesEmpty)
{
    fakes::TempDir dir;
    EXPECT_EQ(ReadProfileString(dir.str() + "/NONE.INI", "A", "K"), "");
}

// On Linux a folder can be opened for reading and only the read fails, so a successful open alone
// does not prove there is a file to parse.
TEST(ProfileReadFile, FolderGivesEmpty)
{
    fakes::TempDir dir;
    EXPECT_EQ(ReadProfileString(dir.str(), "A", "K"), "");
}

// Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
// plain blocking open would hang the whole test run instead of failing.
TEST(ProfileReadFile, PipeGivesEmptyWithoutWaiting)
{
    fakes::TempDir dir;
    std::string fifo = dir.str() + "/PIPE.INI";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadProfileString(fifo, "A", "K"), "");
}

// Covers a value exactly at the limit, one two characters over it, and one of two-byte characters.
// The limit counts characters, not bytes: of 100005 umlauts 99999 remain, which is 199998 bytes,
// and no character is split.
TEST(ProfileReadFile, LongValueCutAt99999Characters)
{
    fakes::TempDir dir;
    std::string exact(99999, 'x');
    std::string umlauts;
    for (int i = 0; i < 100005; ++i)
        umlauts += "ä";
    std::string file = dir.write("L.INI", "[A]\nE=" + exact + "\nO=" + exact + "yz\nU=" + umlauts + "\n");
    EXPECT_EQ(ReadProfileString(file, "A", "E"), exact);
    EXPECT_EQ(ReadProfileString(file, "A", "O"), exact);
    EXPECT_EQ(ReadProfileString(file, "A", "U"), umlauts.substr(0, 2 * 99999));
}

// Section B stands behind the 52428800-byte line, so reading it proves that cutting the value does
// not lose the reader's place. The second file is one unclosed header of the same size, whose name
// runs to the end of the file and so is not A.
TEST(ProfileReadFile, FiftyMegabyteLineIsReadAndCut)
{
    fakes::TempDir dir;
    std::string big(50u << 20, 'x');
    std::string file = dir.write("BIG.INI", "[A]\nK=" + big + "\n[B]\nK=after\n");
    EXPECT_EQ(ReadProfileString(file, "A", "K").size(), 99999u);
    EXPECT_EQ(ReadProfileString(file, "B", "K"), "after");
    std::string junk = dir.write("JUNK.INI", "[" + big);
    EXPECT_EQ(ReadProfileString(junk, "A", "K"), "");
}

// --- Writing -------------------------------------------------------------

// The files of a folder but the writers' lock files, which stay by design.
long FilesWithoutLocks(const fs::path &folder)
{
    long files = 0;
    // Counts every other entry, subfolders too. A result of 1 after a write therefore means that
    // the profile is alone and no temporary file stayed behind.
    for (const auto &entry : fs::directory_iterator(folder))
        files += entry.path().filename().string().ends_with(".lock") ? 0 : 1;
    return files;
}

// One edit: the whole file before, the value to store, and the whole file after. Comparing whole
// files also catches changes to lines the edit should not touch.
struct WriteCase
{
    const char *label;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

std::ostream &operator<<(std::ostream &os, const WriteCase &c) { return os << c.label; }

class ProfileWrite : public testing::TestWithParam<WriteCase>
{
};

TEST_P(ProfileWrite, ChangesOnlyTheValue)
{
    fakes::TempDir dir;
    const auto &c = GetParam();
    std::string file = dir.write("T.INI", c.before);
    ASSERT_TRUE(TryWriteProfileString(file, c.section, c.key, c.value));
    EXPECT_EQ(dir.read("T.INI"), c.after);
    // Spaces at the front of a value do not survive reading even when quoted: "  x " is stored as
    // "  x " in quotes and comes back as "x ". For a value without any other character,
    // find_first_not_of gives npos and erase empties the string.
    EXPECT_EQ(ReadProfileString(file, c.section, c.key), std::string(c.value).erase(0, c.value.find_first_not_of(' ')));
}

// Replacing keeps everything up to the equals sign and the line's own ending. A new line ends in
// CRLF whatever the file uses, and so does a replaced last line that had no ending. A new key goes
// behind the section's last key, ahead of trailing comments and blank lines, or right behind the
// header if there is no key. So adding N to "[A]\nK=1" first ends the old line and gives
// "[A]\nK=1\r\nN=v\r\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    testing::Values(
        WriteCase{"ReplaceInPlace", "; c\n[A]\nK=1\nL=2\n", "A", "K", "9", "; c\n[A]\nK=9\nL=2\n"},
        WriteCase{"KeepsNameCaseAndSpacingUpToEquals", "[a]\n  key = 1 \n", "A", "KEY", "2", "[a]\n  key =2\n"},
        WriteCase{"NoBlanksBeforeNewValue", "[A]\r\n  Key  =  old\r\n", "A", "Key", "new", "[A]\r\n  Key  =new\r\n"},
        WriteCase{"TabsBeforeValueDropped", "[A]\r\nK=\t\v old\t\r\n", "A", "K", "new", "[A]\r\nK=new\r\n"},
        WriteCase{"ReplacedLastLineGetsCrLf", "[A]\nK=1", "A", "K", "2", "[A]\nK=2\r\n"},
        WriteCase{"ReplacedLastLineOfLoneCrFileGetsCrLf", "[A]\rK=1", "A", "K", "2", "[A]\rK=2\r\n"},
        WriteCase{"ReplacedBlankLastLineGetsCrLf", "[A]\r\n K =  ", "A", "K", "2", "[A]\r\n K =2\r\n"},
        WriteCase{"KeepsCrLf", "[A]\r\nK=1\r\nL=2\r\n", "A", "K", "9", "[A]\r\nK=9\r\nL=2\r\n"},
        WriteCase{"EmptyOldValue", "[A]\nK=\nL=2\n", "A", "K", "v", "[A]\nK=v\nL=2\n"},
        WriteCase{"ReplaceInLoneCrFile", "[A]\rK=1\rL=2", "A", "K", "9", "[A]\rK=9\rL=2"},
        WriteCase{"NewKeyBeforeBlankLines", "[A]\nK=1\n\n\n[B]\nX=1\n", "A", "N", "v",
                  "[A]\nK=1\nN=v\r\n\n\n[B]\nX=1\n"},
        WriteCase{"NewKeyAfterLastKeyNotAfterComment", "[A]\r\nK=1\r\n; note\r\n\r\n[B]\r\n", "A", "N", "v",
                  "[A]\r\nK=1\r\nN=v\r\n; note\r\n\r\n[B]\r\n"},
        WriteCase{"NewKeyAfterHeaderWhenOnlyComments", "[A]\n;c\n\n", "A", "N", "v", "[A]\nN=v\r\n;c\n\n"},
        WriteCase{"NewKeyAfterHeader", "[A]\n[B]\n", "A", "N", "v", "[A]\nN=v\r\n[B]\n"},
        WriteCase{"NewKeyCrLf", "[A]\r\nK=1\r\n", "A", "N", "v", "[A]\r\nK=1\r\nN=v\r\n"},
        WriteCase{"NewKeyEndsWithCrLfInLfFile", "[A]\nK=1\n", "A", "N", "v", "[A]\nK=1\nN=v\r\n"},
        WriteCase{"NewKeyNoFinalLineBreak", "[A]\nK=1", "A", "N", "v", "[A]\nK=1\r\nN=v\r\n"},
        WriteCase{"NewKeyAfterHeaderWithoutLineEnd", "[A]", "A", "N", "v", "[A]\r\nN=v\r\n"},
        WriteCase{"NewSectionAtEnd", "x=0\n[A]\nK=1\n", "B", "N", "v", "x=0\n[A]\nK=1\n[B]\r\nN=v\r\n"},
        WriteCase{"NewSectionNoFinalLineBreak", "[A]\nK=1", "B", "N", "v", "[A]\nK=1\r\n[B]\r\nN=v\r\n"},
        WriteCase{"NewSectionAfterLoneCr", "[A]\rK=1\r", "B", "N", "v", "[A]\rK=1\r[B]\r\nN=v\r\n"},
        WriteCase{"NewSectionInEmptyFile", "", "B", "N", "v", "[B]\r\nN=v\r\n"},
        WriteCase{"NewSectionAfterByteOrderMarkOnly", "\xEF\xBB\xBF", "B", "N", "v", "\xEF\xBB\xBF[B]\r\nN=v\r\n"},
        WriteCase{"FirstOfDuplicateSections", "[A]\nX=1\n[A]\nK=2\n", "A", "K", "3",
                  "[A]\nX=1\nK=3\r\n[A]\nK=2\n"},
        WriteCase{"FirstOfDuplicateKeys", "[A]\nK=1\nK=2\n", "A", "K", "3", "[A]\nK=3\nK=2\n"},
        WriteCase{"BlanksQuoted", "[A]\nK=1\n", "A", "K", "  x ", "[A]\nK=\"  x \"\n"},
        WriteCase{"OwnQuotesQuoted", "[A]\nK=1\n", "A", "K", "\"q\"", "[A]\nK=\"\"q\"\"\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\nK=1\n", "A", "K", "2", "\xEF\xBB\xBF[A]\nK=2\n"},
        WriteCase{"CommentedKeyNotReplaced", "[A]\n;K=1\n", "A", "K", "2", "[A]\nK=2\r\n;K=1\n"},
        WriteCase{"HashKeyReplaced", "[A]\n#K=1\n", "A", "#K", "2", "[A]\n#K=2\n"},
        WriteCase{"HeaderWithoutBracketFound", "[A\nK=1\n", "A", "K", "2", "[A\nK=2\n"},
        WriteCase{"HeaderNameEndsAtFirstBracket", "[A]x]\nK=1\n", "A", "K", "2", "[A]x]\nK=2\n"},
        WriteCase{"EmptyKeyAdded", "[A]\r\nK=1\r\n", "A", "", "v", "[A]\r\nK=1\r\n=v\r\n"},
        WriteCase{"EmptyKeyReplaced", "[A]\r\n =old\r\n", "A", " ", "new", "[A]\r\n =new\r\n"},
        WriteCase{"EmptySectionAdded", "[A]\r\n", "", "K", "v", "[A]\r\n[]\r\nK=v\r\n"},
        WriteCase{"EmptySectionFound", "[ ]\r\nK=1\r\n", "", "K", "2", "[ ]\r\nK=2\r\n"},
        WriteCase{"SpacesAroundNamesDropped", "", "  B  ", "  N ", "v", "[B]\r\nN=v\r\n"},
        WriteCase{"Umlauts", "[A]\n", "A", "NAME", "Müller", "[A]\nNAME=Müller\r\n"}),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.label); });

// Names keep their tabs as given; the file's header and key names lose them
// on reading, so such a value is written but not found under the same names.
TEST(ProfileWriteNames, TabsAreWrittenAsGiven)
{
    fakes::TempDir dir;
    std::string file = dir.write("T.INI", "");
    // Only the outer spaces of the requested section are dropped; the tabs inside them stay and
    // end up between the brackets.
    ASSERT_TRUE(TryWriteProfileString(file, " \tsec\t ", "\tk", "v"));
    EXPECT_EQ(dir.read("T.INI"), "[\tsec\t]\r\n\tk=v\r\n");
    EXPECT_EQ(ReadProfileString(file, "sec", "k"), "v");
    EXPECT_EQ(ReadProfileString(file, "\tsec\t", "k"), "");
}

// UTF-16LE bytes of a text, with the byte-order mark the profile functions
// look for.
std::string Utf16File(std::u16string_view text)
{
    std::string out = "\xFF\xFE";
    // Each unit goes out low byte first and unchecked, so a surrogate pair becomes four bytes and
    // a lone surrogate is written as it is, which the tests of damaged text depend on.
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

TEST(ProfileUtf16, ReadsUtf16LeText)
{
    fakes::TempDir dir;
    std::string file = dir.write("U.INI", Utf16File(u"; Kommentar\r\n[Patient]\r\nPATID=1500\r\n"
                                                     u"[FIRSTINSERTMATCHES]\r\nR\u00F6ntgen=Thorax \u20AC\r\n"));
    EXPECT_EQ(ReadProfileString(file, "Patient", "PATID"), "1500");
    // The key is asked for in UTF-8 and in capitals, so the match needs both the conversion from
    // UTF-16 and case folding beyond ASCII. The value comes back as UTF-8.
    EXPECT_EQ(ReadProfileString(file, "FIRSTINSERTMATCHES", "RÖNTGEN"), "Thorax €");
}

TEST(ProfileUtf16, LoneSurrogateReadsAsReplacementCharacter)
{
    const std::u16string text = u"[A]\r\nK=x\xD800y\r\n";
    EXPECT_EQ(support::profile::LookupValue(Utf16File(text), "A", "K"), "x\uFFFDy");
}

// The file texts before and after are UTF-16 without their byte-order mark, which the helper adds,
// while section, key and value are passed in UTF-8 as callers do.
struct Utf16WriteCase
{
    const char *label;
    std::u16string before;
    std::string section;
    std::string key;
    std::string value;
    std::u16string after;
};

std::ostream &operator<<(std::ostream &os, const Utf16WriteCase &c) { return os << c.label; }

class ProfileUtf16Write : public testing::TestWithParam<Utf16WriteCase>
{
};

TEST_P(ProfileUtf16Write, StaysUtf16)
{
    const auto &c = GetParam();
    // SetValue works on the bytes in memory and returns the new content, or nothing if it refuses
    // the edit, so no file is needed here.
    EXPECT_EQ(support::profile::SetValue(Utf16File(c.before), c.section, c.key, c.value), Utf16File(c.after));
}

// A character outside the basic plane must become a surrogate pair: the UTF-8 bytes F0 9F 98 80
// turn into D83D DE00. Lone surrogates on a line that is not edited must survive, so the file
// cannot simply be converted to UTF-8 and back, as reading replaces them with U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileUtf16Write,
    testing::Values(
        Utf16WriteCase{"Replace", u"[A]\r\nK=1\r\nL=2\r\n", "A", "K", "Müller", u"[A]\r\nK=M\u00FCller\r\nL=2\r\n"},
        Utf16WriteCase{"NewKey", u"[A]\r\nK=1\r\n; c\r\n", "A", "N", "v", u"[A]\r\nK=1\r\nN=v\r\n; c\r\n"},
        Utf16WriteCase{"NewSection", u"[A]\nK=1", "B", "N", "\xF0\x9F\x98\x80",
                       u"[A]\nK=1\r\n[B]\r\nN=\xD83D\xDE00\r\n"},
        Utf16WriteCase{"OnlyByteOrderMark", u"", "B", "N", "v", u"[B]\r\nN=v\r\n"},
        Utf16WriteCase{"ReplacedLastLineGetsCrLf", u"[A]\r\n Key = 1", "A", "KEY", "2", u"[A]\r\n Key =2\r\n"},
        Utf16WriteCase{"LoneSurrogateElsewhereKept", u"[A]\r\nX=\xDC00\xD800\r\nK=1\r\n", "A", "K", "2",
                       u"[A]\r\nX=\xDC00\xD800\r\nK=2\r\n"}),
    [](const testing::TestParamInfo<Utf16WriteCase> &info) { return std::string(info.param.label); });

// A file with an odd number of bytes after the mark has a last byte that forms no unit. It must be
// neither dropped nor moved, or the text behind an edit would shift by one byte.
TEST(ProfileUtf16, OddLastByteStaysLast)
{
    std::string before = Utf16File(u"[A]\r\nK=1\r\n") + "\x41";
    EXPECT_EQ(support::profile::SetValue(before, "A", "K", "2"), Utf16File(u"[A]\r\nK=2\r\n") + "\x41");
}

// The byte FF occurs nowhere in valid UTF-8, so the value has no UTF-16 form. The whole edit is
// refused rather than stored with a replacement character.
TEST(ProfileUtf16, ValueThatIsNoUtf8IsNotWritten)
{
    EXPECT_EQ(support::profile::SetValue(Utf16File(u"[A]\r\n"), "A", "K", "\xFF"), std::nullopt);
}

// Reading gives an empty string for an empty entry, a missing key, a missing section and a missing
// file alike; only this function separates the first from the others. A key with an empty name
// counts as a key too.
TEST(ProfileKeyExists, TellsEmptyFromMissing)
{
    fakes::TempDir dir;
    std::string file = dir.write("T.INI", "[A]\r\nEMPTY=\r\n=v\r\n");
    EXPECT_TRUE(support::ProfileKeyExists(file, "A", "EMPTY"));
    EXPECT_TRUE(support::ProfileKeyExists(file, "a", ""));
    EXPECT_FALSE(support::ProfileKeyExists(file, "A", "MISSING"));
    EXPECT_FALSE(support::ProfileKeyExists(file, "B", "EMPTY"));
    EXPECT_FALSE(support::ProfileKeyExists(dir.str() + "/NONE.INI", "A", "EMPTY"));
}

// The suite's own programs and the tool edit the same user profile: each
// edit changes only its own line, whether the file is CRLF text or UTF-16LE.
struct RoundTripCase
{
    const char *label;
    // If true, both the starting text and the expected text are encoded as UTF-16LE with a
    // byte-order mark, so one pair of texts serves both formats.
    bool utf16;
};

std::ostream &operator<<(std::ostream &os, const RoundTripCase &c) { return os << c.label; }

class ProfileRoundTrip : public testing::TestWithParam<RoundTripCase>
{
};

// Widens byte by byte without decoding, so it is right for ASCII only; a UTF-8 umlaut would become
// two wrong units.
std::string Utf16FromAscii(const std::string &text)
{
    std::u16string wide(text.begin(), text.end());
    return Utf16File(wide);
}

TEST_P(ProfileRoundTrip, EditedFileReadsBackByteForByte)
{
    fakes::TempDir dir;
    auto bytes = [&](const std::string &text) { return GetParam().utf16 ? Utf16FromAscii(text) : text; };
    const std::string before = "; written by the suite\r\n"
                               "[Patient]\r\n"
                               "PATID=1500\r\n"
                               "\r\n"
                               "[FIRSTINSERTMATCHES]\r\n"
                               "Labor=Blutbild\r\n"
                               "; remembered titles\r\n"
                               "\r\n"
                               "[OTHER]\r\n"
                               "X = 1 \r\n";
    std::string file = dir.write("anna.INI", bytes(before));

    // The order of the edits shapes the result: Roentgen is added behind Labor, and the entry with
    // the empty name then goes behind Roentgen. Emptying LABOR finds the existing line despite the
    // different case and keeps its spelling. The last edit adds a section at the end and quotes
    // its value because of the blanks.
    ASSERT_TRUE(TryWriteProfileString(file, "Patient", "PATID", "2001"));
    ASSERT_TRUE(TryWriteProfileString(file, "FIRSTINSERTMATCHES", "Roentgen", "Thorax"));
    ASSERT_TRUE(TryWriteProfileString(file, "FIRSTINSERTMATCHES", "", "Sonstiges"));
    ASSERT_TRUE(TryWriteProfileString(file, "firstinsertmatches", "LABOR", ""));
    ASSERT_TRUE(TryWriteProfileString(file, "NEU", "K", " v "));

    const std::string after = "; written by the suite\r\n"
                              "[Patient]\r\n"
                              "PATID=2001\r\n"
                              "\r\n"
                              "[FIRSTINSERTMATCHES]\r\n"
                              "Labor=\r\n"
                              "Roentgen=Thorax\r\n"
                              "=Sonstiges\r\n"
                              "; remembered titles\r\n"
                              "\r\n"
                              "[OTHER]\r\n"
                              "X = 1 \r\n"
                              "[NEU]\r\n"
                              "K=\" v \"\r\n";
    // Comparing bytes also proves that the comments, the blank lines and the odd spacing in "X = 1
    // " were left alone.
    EXPECT_EQ(dir.read("anna.INI"), bytes(after));
    EXPECT_EQ(ReadProfileString(file, "Patient", "PATID"), "2001");
    EXPECT_EQ(ReadProfileString(file, "FIRSTINSERTMATCHES", "Roentgen"), "Thorax");
    EXPECT_EQ(ReadProfileString(file, "FIRSTINSERTMATCHES", ""), "Sonstiges");
    EXPECT_EQ(ReadProfileString(file, "FIRSTINSERTMATCHES", "Labor"), "");
    EXPECT_TRUE(support::ProfileKeyExists(file, "FIRSTINSERTMATCHES", "Labor"));
    EXPECT_EQ(ReadProfileString(file, "OTHER", "X"), "1");
    EXPECT_EQ(ReadProfileString(file, "NEU", "K"), "v ");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRoundTrip,
                         testing::Values(RoundTripCase{"CrLf", false}, RoundTripCase{"Utf16Le", true}),
                         [](const testing::TestParamInfo<RoundTripCase> &info) {
                             return std::string(info.param.label);
                         });

// One request that must be refused because the stored line would read back as something else.
struct RejectCase
{
    const char *label;
    std::string section;
    std::string key;
    std::string value;
};

std::ostream &operator<<(std::ostream &os, const RejectCase &c) { return os << c.label; }

class ProfileWriteRejected : public testing::TestWithParam<RejectCase>
{
};

// A line break would split the value into lines of their own, which could
// even add keys: such writes store nothing.
TEST_P(ProfileWriteRejected, LeavesFileUnchanged)
{
    fakes::TempDir dir;
    const auto &c = GetParam();
    const std::string before = "[A]\nK=1\n";
    std::string file = dir.write("T.INI", before);
    EXPECT_FALSE(TryWriteProfileString(file, c.section, c.key, c.value));
    EXPECT_EQ(dir.read("T.INI"), before);
}

// An equals sign in the key would move the split, a bracket would end the section name early, and
// a key that starts with ; or [ would become a comment or a header. A section name starting with a
// byte-order mark could pass for the file's own mark. In "1\0002" the octal escape takes three
// digits, giving 1, NUL, 2. The literal before "A" is split because the hex escape would otherwise
// take in the A.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteRejected,
    testing::Values(RejectCase{"LineFeedInValue", "A", "K", "1\n[B]\nX=2"},
                    RejectCase{"CarriageReturnInValue", "A", "K", "1\r2"},
                    RejectCase{"NulInValue", "A", "K", "1\0002"s},
                    RejectCase{"EqualsInKey", "A", "K=1", "v"},
                    RejectCase{"BracketInSection", "A]", "K", "v"},
                    RejectCase{"LineFeedInSection", "A\nB", "K", "v"},
                    RejectCase{"LoneCarriageReturnInKey", "A", "K\rL", "v"},
                    RejectCase{"CommentKey", "A", ";K", "v"},
                    RejectCase{"CommentKeyAfterTab", "A", " \t;K", "v"},
                    RejectCase{"HeaderKey", "A", "\t[K", "v"},
                    RejectCase{"SectionStartingWithByteOrderMark", "\xEF\xBB\xBF" "A", "K", "v"}),
    [](const testing::TestParamInfo<RejectCase> &info) { return std::string(info.param.label); });

TEST(ProfileWriteFile, CreatesMissingFileButNoFolder)
{
    fakes::TempDir dir;
    std::string file = dir.str() + "/NEW.INI";
    EXPECT_TRUE(TryWriteProfileString(file, "ANMELDUNG", "STDUSER", "ADMIN"));
    EXPECT_EQ(dir.read("NEW.INI"), "[ANMELDUNG]\r\nSTDUSER=ADMIN\r\n");
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the new file must have mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0666 & ~mask));

    // A missing folder makes the write fail, and the attempt must not create the folder either.
    EXPECT_FALSE(TryWriteProfileString(dir.str() + "/MISSING/NEW.INI", "A", "K", "v"));
    EXPECT_FALSE(fs::exists(dir.path() / "MISSING"));
}

TEST(ProfileWriteFile, KeepsPermissionsAndLeavesNoTemporaryFile)
{
    fakes::TempDir dir;
    std::string file = dir.write("T.INI", "[A]\nK=1\n");
    // Differs from what a new file would get under the common umask 022, so the check after the
    // write shows that the old rights were carried over.
    fs::permissions(file, static_cast<fs::perms>(0640));
    ASSERT_TRUE(TryWriteProfileString(file, "A", "K", "2"));
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(FilesWithoutLocks(dir.path()), 1);
}

// Through the file, not only the text: the byte-order mark alone tells the
// encoding, and the first section arrives as Windows writes it.
TEST(ProfileWriteFile, EmptyUtf16FileGetsItsFirstSectionInUtf16)
{
    fakes::TempDir dir;
    // Two bytes, the mark alone: with no text to judge by, taking the file for empty 8-bit text
    // would append single-byte characters behind a UTF-16 mark.
    std::string file = dir.write("U.INI", "\xFF\xFE");
    ASSERT_TRUE(TryWriteProfileString(file, "Patient", "PATID", "1500"));
    EXPECT_EQ(dir.read("U.INI"), Utf16File(u"[Patient]\r\nPATID=1500\r\n"));
    EXPECT_EQ(ReadProfileString(file, "Patient", "PATID"), "1500");
}

// A rename onto the link's own path would replace the link with a plain file and leave the real
// profile as it was, so the link has to be followed before the file is replaced.
TEST(ProfileWriteFile, WritesThroughSymbolicLink)
{
    fakes::TempDir dir;
    std::string real = dir.write("REAL.INI", "[A]\nK=1\n");
    fs::create_symlink(real, dir.path() / "LINK.INI");
    ASSERT_TRUE(TryWriteProfileString(dir.str() + "/LINK.INI", "A", "K", "2"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "LINK.INI"));
    EXPECT_EQ(dir.read("REAL.INI"), "[A]\nK=2\n");
}

// This variant returns nothing, so success shows only by reading back. The second call has no
// folder to write to and must simply return; an exception would fail the test.
TEST(ProfileWriteFile, SilentWrapperWrites)
{
    fakes::TempDir dir;
    std::string file = dir.str() + "/W.INI";
    support::WriteProfileString(file, "A", "K", "v");
    EXPECT_EQ(ReadProfileString(file, "A", "K"), "v");
    support::WriteProfileString(dir.str() + "/NO/W.INI", "A", "K", "v"); // silent
}

// Runs fn in a child process, as an ordinary user when the tests run as root
// (root would write anyway), and returns what it returned.
bool InChild(const std::function<bool()> &fn, bool asOrdinaryUser, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    // The child works on a copy of the process, so its changed user, signal handling and limits
    // end with it. Failed EXPECT checks inside fn would not reach the parent; only the exit status
    // does.
    pid_t pid = fork();
    if (pid == 0) {
        // The group must change first, since a process that has given up root may no longer change
        // it. Status 3 is kept apart from the two results, so a failed switch is not mistaken for
        // a refused write.
        if (asOrdinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        if (fileSizeLimit != RLIM_INFINITY) {
            // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Once it
            // is ignored, the write call fails with an error that the code under test can handle.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // _exit skips destructors and exit handlers, so the child neither deletes the parent's
        // temporary folder nor flushes buffered test output a second time.
        _exit(fn() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
    return WEXITSTATUS(status) == 1;
}

TEST(ProfileWriteFile, ReadOnlyFolderLeavesFileByteForByte)
{
    fakes::TempDir dir;
    const std::string before = "; shared\r\n[A]\r\nK=1\r\n";
    std::string file = dir.write("RO/T.INI", before);
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    // The file stays writable for everyone while its folder does not, so neither a temporary file
    // nor a rename is possible there. The write must fail without falling back to changing the
    // file in place. The outer folder is opened to 0755 so that the ordinary user can get in.
    fs::permissions(dir.path() / "RO", static_cast<fs::perms>(0555));
    fs::permissions(file, static_cast<fs::perms>(0666));
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", "2"); }, true));
    EXPECT_EQ(dir.read("RO/T.INI"), before);
    EXPECT_EQ(FilesWithoutLocks(dir.path() / "RO"), 1);
}

TEST(ProfileWriteFile, ReadOnlyFileIsNotReplaced)
{
    fakes::TempDir dir;
    const std::string before = "[A]\nK=1\n";
    std::string file = dir.write("T.INI", before);
    // Replacing a file by rename needs write permission on the folder only. With the folder open
    // to all, nothing but the file's own mode can stop the write.
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    fs::permissions(file, static_cast<fs::perms>(0444));
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", "2"); }, true));
    EXPECT_EQ(dir.read("T.INI"), before);
}

// Root passes every permission check, so the mode itself decides: a file
// without any write bit is never replaced. The tests run as root in CI, so
// this runs in the test process itself, whoever that is.
TEST(ProfileWriteFile, FileWithoutWriteBitIsNotReplacedEvenForRoot)
{
    fakes::TempDir dir;
    const std::string before = "[A]\r\nK=1\r\n";
    // Covers read bits for all, for the owner only, with execute bits, and no rights at all. Each
    // mode is tried with a replaced key and with a new one, as both must be refused.
    for (mode_t mode : {0444, 0400, 0555, 0000}) {
        std::string file = dir.write("T.INI", before);
        fs::permissions(file, static_cast<fs::perms>(mode));
        EXPECT_FALSE(TryWriteProfileString(file, "A", "K", "2")) << std::oct << mode;
        EXPECT_FALSE(TryWriteProfileString(file, "A", "N", "2")) << std::oct << mode;
        // Rights are given back before the check, because an ordinary owner could not read a file
        // of mode 0000, nor could the next round write the starting text again.
        fs::permissions(file, static_cast<fs::perms>(0600));
        EXPECT_EQ(dir.read("T.INI"), before) << std::oct << mode;
        EXPECT_EQ(FilesWithoutLocks(dir.path()), 1);
    }
}

TEST(ProfileWriteFile, FileWithAnyWriteBitIsWrittenByItsOwner)
{
    fakes::TempDir dir;
    std::string file = dir.write("T.INI", "[A]\r\nK=1\r\n");
    fs::permissions(file, static_cast<fs::perms>(0644));
    ASSERT_TRUE(TryWriteProfileString(file, "A", "K", "2"));
    EXPECT_EQ(dir.read("T.INI"), "[A]\r\nK=2\r\n");
}

// A file size limit of 4096 bytes plays the full disk: storing 100000 characters fails partway.
// The old profile must still be whole and the partly written file gone. The child keeps its user,
// since permissions are not what is tested.
TEST(ProfileWriteFile, FullDiskLeavesFileIntact)
{
    fakes::TempDir dir;
    const std::string before = "[A]\nK=1\n";
    std::string file = dir.write("T.INI", before);
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", std::string(100000, 'x')); },
                         false, 4096));
    EXPECT_EQ(dir.read("T.INI"), before);
    EXPECT_EQ(FilesWithoutLocks(dir.path()), 1);
}

TEST(ProfileWriteFile, RoundTripOfAwkwardValues)
{
    fakes::TempDir dir;
    std::string file = dir.str() + "/R.INI";
    // Each value replaces the one before it under the same key; the first write creates the file.
    // Trailing blanks, tabs and quotes must come back exactly, and ; or [ is harmless behind the
    // equals sign. No value starts with a space, because reading would drop it, and the
    // placeholder is in lower case so that it is not expanded.
    for (std::string v : {"plain", "a b", "x  ", "\tt\t", "'q'", "\"", "=", ";not a comment", "[x]", "ä€",
                          "{apppath}", ""}) {
        ASSERT_TRUE(TryWriteProfileString(file, "S", "K", v)) << v;
        EXPECT_EQ(ReadProfileString(file, "S", "K"), v) << v;
    }
}

// One text and the number read from its beginning; 0 also stands for text that holds no usable
// number.
struct NumberCase
{
    const char *label;
    std::string text;
    double expected;
};

std::ostream &operator<<(std::ostream &os, const NumberCase &c) { return os << c.label; }

class ReadAsNumber : public testing::TestWithParam<NumberCase>
{
};

TEST_P(ReadAsNumber, LeadingNumber)
{
    EXPECT_DOUBLE_EQ(support::ReadAsNumber(GetParam().text), GetParam().expected);
}

// Blanks at the front are skipped, then the longest valid number counts and the rest is ignored.
// "1e" gives 1 because an exponent without digits does not belong to the number, and "1,5" gives 1
// because only a point separates decimals. "1e999" is too large for a double and gives 0, not
// infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAsNumber,
    testing::Values(NumberCase{"Integer", "42", 42}, NumberCase{"LeadingBlanks", " \t 30 ", 30},
                    NumberCase{"Negative", "-3.5", -3.5}, NumberCase{"Plus", "+2", 2},
                    NumberCase{"Exponent", "1e3", 1000}, NumberCase{"ExponentSign", "1E+2", 100},
                    NumberCase{"DanglingExponent", "1e", 1}, NumberCase{"TrailingText", "12abc", 12},
                    NumberCase{"NoNumber", "abc", 0}, NumberCase{"Empty", "", 0},
                    NumberCase{"LeadingPoint", ".5", 0.5}, NumberCase{"TrailingPoint", "5.", 5},
                    NumberCase{"CommaIsNoDecimalPoint", "1,5", 1}, NumberCase{"SignOnly", "-", 0},
                    NumberCase{"ExponentOnly", "e5", 0}, NumberCase{"Overflow", "1e999", 0}),
    [](const testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.label); });

} // namespace
