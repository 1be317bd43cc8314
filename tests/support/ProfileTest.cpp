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

struct ReadCase
{
    const char *label;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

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
        ReadCase{"CommentLinesIgnored", "[A]\n;K=1\n  # K=2\nK=3\n", "A", "K", "3"},
        ReadCase{"CrLf", "[A]\r\nK=v\r\nL=w\r\n", "A", "L", "w"},
        ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[A]\nK=v\n", "A", "K", "v"},
        ReadCase{"LinesBeforeFirstSectionIgnored", "K=top\n[B]\nY=1\n", "B", "K", ""},
        ReadCase{"LinesBeforeFirstSectionDoNotHide", "K=top\n[A]\nK=v\n", "A", "K", "v"},
        ReadCase{"MissingSection", "[A]\nK=v\n", "B", "K", ""},
        ReadCase{"MissingKey", "[A]\nK=v\n", "A", "L", ""},
        ReadCase{"EmptyValue", "[A]\nK=\n", "A", "K", ""},
        ReadCase{"KeyInOtherSection", "[A]\nX=1\n[B]\nK=v\n", "A", "K", ""},
        ReadCase{"LineWithoutEqualsIsNoKey", "[A]\nK\nK=v\n", "A", "K", "v"},
        ReadCase{"HeaderWithoutBracketIgnored", "[A\nK=v\n", "A", "K", ""},
        ReadCase{"NoFinalLineBreak", "[A]\nK=v", "A", "K", "v"},
        ReadCase{"EqualsInValue", "[A]\nK=a=b\n", "A", "K", "a=b"},
        ReadCase{"NulRemoved", "[A]\nK=a\0b\n"s, "A", "K", "ab"},
        ReadCase{"EmptyFile", "", "A", "K", ""},
        ReadCase{"OnlyOpenBracket", "[", "A", "K", ""},
        ReadCase{"EmptyRequestedNames", "[]\n=v\n", "", "", ""},
        ReadCase{"InvalidUtf8PassesThrough", "[A]\nK=\xff\xfe\xc3\n", "A", "K", "\xff\xfe\xc3"},
        ReadCase{"BinaryGarbage", "\x00\x01\x02[\xff]\x00=\x00\n\x80\x81"s, "A", "K", ""}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.label); });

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
    support::SetProgramFolderOverride("/opt/pellidor");
    std::string file = dir.write("STDCONF.INI", "[PATH]\nAKTEN=" + c.value + "\n");
    EXPECT_EQ(ReadProfileString(file, "PATH", "AKTEN"), c.expected);
}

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
    support::SetProgramFolderOverride("");
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(support::ProgramFolder(), self.parent_path().string());
}

TEST(ProfileReadFile, MissingFileGivesEmpty)
{
    fakes::TempDir dir;
    EXPECT_EQ(ReadProfileString(dir.str() + "/NONE.INI", "A", "K"), "");
}

TEST(ProfileReadFile, FolderGivesEmpty)
{
    fakes::TempDir dir;
    EXPECT_EQ(ReadProfileString(dir.str(), "A", "K"), "");
}

TEST(ProfileReadFile, PipeGivesEmptyWithoutWaiting)
{
    fakes::TempDir dir;
    std::string fifo = dir.str() + "/PIPE.INI";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadProfileString(fifo, "A", "K"), "");
}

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
    EXPECT_EQ(ReadProfileString(file, c.section, c.key), std::string(c.value).erase(0, c.value.find_first_not_of(' ')));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    testing::Values(
        WriteCase{"ReplaceInPlace", "; c\n[A]\nK=1\nL=2\n", "A", "K", "9", "; c\n[A]\nK=9\nL=2\n"},
        WriteCase{"KeepsNameCaseAndSpacing", "[a]\n  key = 1 \n", "A", "KEY", "2", "[a]\n  key = 2\n"},
        WriteCase{"KeepsCrLf", "[A]\r\nK=1\r\nL=2\r\n", "A", "K", "9", "[A]\r\nK=9\r\nL=2\r\n"},
        WriteCase{"EmptyOldValue", "[A]\nK=\nL=2\n", "A", "K", "v", "[A]\nK=v\nL=2\n"},
        WriteCase{"NewKeyBeforeBlankLines", "[A]\nK=1\n\n\n[B]\nX=1\n", "A", "N", "v",
                  "[A]\nK=1\nN=v\n\n\n[B]\nX=1\n"},
        WriteCase{"NewKeyAfterComment", "[A]\n;c\n\n", "A", "N", "v", "[A]\n;c\nN=v\n\n"},
        WriteCase{"NewKeyAfterHeader", "[A]\n[B]\n", "A", "N", "v", "[A]\nN=v\n[B]\n"},
        WriteCase{"NewKeyCrLf", "[A]\r\nK=1\r\n", "A", "N", "v", "[A]\r\nK=1\r\nN=v\r\n"},
        WriteCase{"NewKeyNoFinalLineBreak", "[A]\nK=1", "A", "N", "v", "[A]\nK=1\nN=v\n"},
        WriteCase{"NewSectionAtEnd", "x=0\n[A]\nK=1\n", "B", "N", "v", "x=0\n[A]\nK=1\n[B]\nN=v\n"},
        WriteCase{"NewSectionNoFinalLineBreak", "[A]\nK=1", "B", "N", "v", "[A]\nK=1\n[B]\nN=v\n"},
        WriteCase{"NewSectionInEmptyFile", "", "B", "N", "v", "[B]\nN=v\n"},
        WriteCase{"FirstOfDuplicateSections", "[A]\nX=1\n[A]\nK=2\n", "A", "K", "3",
                  "[A]\nX=1\nK=3\n[A]\nK=2\n"},
        WriteCase{"FirstOfDuplicateKeys", "[A]\nK=1\nK=2\n", "A", "K", "3", "[A]\nK=3\nK=2\n"},
        WriteCase{"BlanksQuoted", "[A]\nK=1\n", "A", "K", "  x ", "[A]\nK=\"  x \"\n"},
        WriteCase{"OwnQuotesQuoted", "[A]\nK=1\n", "A", "K", "\"q\"", "[A]\nK=\"\"q\"\"\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\nK=1\n", "A", "K", "2", "\xEF\xBB\xBF[A]\nK=2\n"},
        WriteCase{"CommentedKeyNotReplaced", "[A]\n;K=1\n", "A", "K", "2", "[A]\n;K=1\nK=2\n"},
        WriteCase{"Umlauts", "[A]\n", "A", "NAME", "Müller", "[A]\nNAME=Müller\n"}),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.label); });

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

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteRejected,
    testing::Values(RejectCase{"LineFeedInValue", "A", "K", "1\n[B]\nX=2"},
                    RejectCase{"CarriageReturnInValue", "A", "K", "1\r2"},
                    RejectCase{"NulInValue", "A", "K", "1\0002"s},
                    RejectCase{"EqualsInKey", "A", "K=1", "v"},
                    RejectCase{"BracketInSection", "A]", "K", "v"},
                    RejectCase{"LineFeedInSection", "A\nB", "K", "v"},
                    RejectCase{"EmptyKey", "A", "  ", "v"},
                    RejectCase{"EmptySection", "", "K", "v"},
                    RejectCase{"CommentKey", "A", ";K", "v"},
                    RejectCase{"SectionStartingWithByteOrderMark", "\xEF\xBB\xBF" "A", "K", "v"}),
    [](const testing::TestParamInfo<RejectCase> &info) { return std::string(info.param.label); });

TEST(ProfileWriteFile, CreatesMissingFileButNoFolder)
{
    fakes::TempDir dir;
    std::string file = dir.str() + "/NEW.INI";
    EXPECT_TRUE(TryWriteProfileString(file, "ANMELDUNG", "STDUSER", "ADMIN"));
    EXPECT_EQ(dir.read("NEW.INI"), "[ANMELDUNG]\nSTDUSER=ADMIN\n");
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0666 & ~mask));

    EXPECT_FALSE(TryWriteProfileString(dir.str() + "/MISSING/NEW.INI", "A", "K", "v"));
    EXPECT_FALSE(fs::exists(dir.path() / "MISSING"));
}

TEST(ProfileWriteFile, KeepsPermissionsAndLeavesNoTemporaryFile)
{
    fakes::TempDir dir;
    std::string file = dir.write("T.INI", "[A]\nK=1\n");
    fs::permissions(file, static_cast<fs::perms>(0640));
    ASSERT_TRUE(TryWriteProfileString(file, "A", "K", "2"));
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProfileWriteFile, WritesThroughSymbolicLink)
{
    fakes::TempDir dir;
    std::string real = dir.write("REAL.INI", "[A]\nK=1\n");
    fs::create_symlink(real, dir.path() / "LINK.INI");
    ASSERT_TRUE(TryWriteProfileString(dir.str() + "/LINK.INI", "A", "K", "2"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "LINK.INI"));
    EXPECT_EQ(dir.read("REAL.INI"), "[A]\nK=2\n");
}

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
    pid_t pid = fork();
    if (pid == 0) {
        if (asOrdinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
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
    fs::permissions(dir.path() / "RO", static_cast<fs::perms>(0555));
    fs::permissions(file, static_cast<fs::perms>(0666));
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", "2"); }, true));
    EXPECT_EQ(dir.read("RO/T.INI"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "RO"), fs::directory_iterator()), 1);
}

TEST(ProfileWriteFile, ReadOnlyFileIsNotReplaced)
{
    fakes::TempDir dir;
    const std::string before = "[A]\nK=1\n";
    std::string file = dir.write("T.INI", before);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    fs::permissions(file, static_cast<fs::perms>(0444));
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", "2"); }, true));
    EXPECT_EQ(dir.read("T.INI"), before);
}

TEST(ProfileWriteFile, FullDiskLeavesFileIntact)
{
    fakes::TempDir dir;
    const std::string before = "[A]\nK=1\n";
    std::string file = dir.write("T.INI", before);
    EXPECT_FALSE(InChild([&] { return TryWriteProfileString(file, "A", "K", std::string(100000, 'x')); },
                         false, 4096));
    EXPECT_EQ(dir.read("T.INI"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProfileWriteFile, RoundTripOfAwkwardValues)
{
    fakes::TempDir dir;
    std::string file = dir.str() + "/R.INI";
    for (std::string v : {"plain", "a b", "x  ", "\tt\t", "'q'", "\"", "=", ";not a comment", "[x]", "ä€",
                          "{apppath}", ""}) {
        ASSERT_TRUE(TryWriteProfileString(file, "S", "K", v)) << v;
        EXPECT_EQ(ReadProfileString(file, "S", "K"), v) << v;
    }
}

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
