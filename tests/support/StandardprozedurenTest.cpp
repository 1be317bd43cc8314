/*
 * Runs helpers for file names, timestamps, text scrambling, file checks, special folders, form
 * centring and window search against fixed expectations. Most checks are tables: a case struct
 * goes through GetParam() into one test body, and its label becomes the test's name. File and
 * folder tests work on a real temporary directory, with XDG_DATA_HOME or HOME pointed there where
 * the folder lookup reads them. Forms and windows are fakes that the test fills in before the
 * call. Where a helper changes its argument in place, the test checks that argument after the call
 * as well as the result.
 */
#include "support/Standardprozeduren.h"
#include "support/WindowManager.h"

#include "fakes/FakePorts.h"
#include "fakes/ScopedEnv.h"
#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Works for each case struct with a label member. GoogleTest puts the result into the test name,
// so labels must be unique within a suite and hold only letters and digits.
template <typename Case>
std::string Label(const testing::TestParamInfo<Case> &info)
{
    return info.param.label;
}

// Shared by the extension, file name and scramble suites. A scramble case leaves expected empty
// because the round trip is compared with input itself.
struct TextCase
{
    const char *label;
    std::string input;
    std::string expected;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the output
// would be a dump of the struct's bytes.
std::ostream &operator<<(std::ostream &os, const TextCase &c) { return os << c.label; }

class FileExtension : public testing::TestWithParam<TextCase>
{
};

TEST_P(FileExtension, UpperCasedAfterLastDot)
{
    // The last dot in the whole string decides, not the last one in the file name. With
    // "C:\Ablage.neu\Brief" the dot is in the folder, so everything behind it comes back
    // upper-cased, separator included: "NEU\BRIEF". Callers that want an empty result there must
    // cut off the folder first.
    EXPECT_EQ(support::GetFileExtension(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileExtension,
                         testing::Values(TextCase{"UpperCase", "Befund.PDF", "PDF"},
                                         TextCase{"LowerCase", "befund.pdf", "PDF"},
                                         TextCase{"LastDotOnly", "archiv.tar.gz", "GZ"},
                                         TextCase{"NoDot", "Befund", ""},
                                         TextCase{"EndsInDot", "Befund.", ""},
                                         TextCase{"DotInFolder", "C:\\Ablage.neu\\Brief", "NEU\\BRIEF"},
                                         TextCase{"DotInLinuxFolder", "/srv/ablage.neu/Brief", "NEU/BRIEF"},
                                         TextCase{"Umlaut", "brief.bär", "BÄR"},
                                         TextCase{"Empty", "", ""}),
                         Label<TextCase>);

class FileNameFromPath : public testing::TestWithParam<TextCase>
{
};

TEST_P(FileNameFromPath, PartAfterLastSeparator)
{
    // Both separators count in the same path and the later one wins, so "C:/Scan\Brief.pdf" is cut
    // at the backslash. A path that ends in a separator has an empty file name.
    EXPECT_EQ(support::GetFileNameFromPath(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileNameFromPath,
                         testing::Values(TextCase{"Backslashes", "C:\\Scan\\Brief.pdf", "Brief.pdf"},
                                         TextCase{"Mixed", "C:/Scan\\Brief.pdf", "Brief.pdf"},
                                         TextCase{"MixedOtherWay", "C:\\Scan/Brief.pdf", "Brief.pdf"},
                                         TextCase{"Slashes", "/srv/scan/Brief.pdf", "Brief.pdf"},
                                         TextCase{"NoSeparator", "Brief.pdf", "Brief.pdf"},
                                         TextCase{"SeparatorAtEnd", "C:\\Scan\\", ""},
                                         TextCase{"Empty", "", ""}),
                         Label<TextCase>);

struct StampCase
{
    const char *label;
    sys_days day;
    milliseconds time;
    std::string expected;
};

std::ostream &operator<<(std::ostream &os, const StampCase &c) { return os << c.label; }

class Timestamp : public testing::TestWithParam<StampCase>
{
};

TEST_P(Timestamp, DigitsWithoutLeadingZeros)
{
    // The parts are joined unpadded: 2026, 3, 7, 9, 5, 4 and 12 give "20263795412". A stamp can
    // therefore be neither split back into its parts nor sorted as text.
    EXPECT_EQ(support::MakeTimestamp(GetParam().day + GetParam().time), GetParam().expected);
}

// BeforeEpoch lies 500 ms before 1970, a negative time. The day has to be rounded down; cutting
// towards zero would land on 1 January 1970.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timestamp,
    testing::Values(
        StampCase{"Example", sys_days{2026y / March / 7}, 9h + 5min + 4s + 12ms, "20263795412"},
        // Month 1 day 11 and month 11 day 1 read the same.
        StampCase{"JanuaryEleventh", sys_days{2026y / January / 11}, 0ms, "20261110000"},
        StampCase{"NovemberFirst", sys_days{2026y / November / 1}, 0ms, "20261110000"},
        StampCase{"EndOfYear", sys_days{2025y / December / 31}, 23h + 59min + 59s + 999ms, "20251231235959999"},
        StampCase{"BeforeEpoch", sys_days{1969y / December / 31}, 23h + 59min + 59s + 500ms,
                  "19691231235959500"}),
    Label<StampCase>);

TEST(Timestamp, SubMillisecondsDropped)
{
    // The sum is 12.999 ms past the second. Rounding would end the stamp in 13, cutting off gives
    // 12.
    auto t = sys_days{2026y / March / 7} + 9h + 5min + 4s + 12ms + 999us;
    EXPECT_EQ(support::MakeTimestamp(t), "20263795412");
}

// The overload without an argument reads the clock itself, so only the form of the stamp and the
// wait can be checked. The wait is measured with steady_clock, which does not jump when the system
// time is set.
TEST(Timestamp, NowIsDigitsAndWaitsOneMillisecond)
{
    auto before = steady_clock::now();
    std::string stamp = support::MakeTimestamp();
    EXPECT_GE(steady_clock::now() - before, 1ms);
    EXPECT_GE(stamp.size(), 11u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

class Scramble : public testing::TestWithParam<TextCase>
{
};

// The shift works on single bytes, so the length stays the same even for umlauts, which take two
// bytes each in UTF-8.
TEST_P(Scramble, UnscrambleGivesInputBack)
{
    const std::string &text = GetParam().input;
    std::string scrambled = support::ScrambleText(text);
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(support::UnscrambleText(scrambled), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scramble,
                         testing::Values(TextCase{"Empty", "", ""}, TextCase{"Ascii", "Geheim1!", ""},
                                         TextCase{"Umlauts", "Pässwörd", ""},
                                         TextCase{"HighestCode", "\xF8\x01", ""}),
                         Label<TextCase>);

TEST(Scramble, ShiftsEachCode)
{
    // The braces take these int sums as char only because they are constants that fit, so
    // ScrambleOffset has to stay a compile-time constant.
    const std::string expected = {'a' + support::ScrambleOffset, 'b' + support::ScrambleOffset,
                                  'c' + support::ScrambleOffset};
    EXPECT_EQ(support::ScrambleText("abc"), expected);
}

// 0xF8 (248) still passes the round trip while 0xF9 (249) must throw, which holds only for an
// offset of 7. One code too high fails the whole text, even though "ok" before it would fit.
TEST(Scramble, CodeAbove255Throws)
{
    EXPECT_THROW(support::ScrambleText("ok\xF9"), std::range_error);
}

// Unlike scrambling, this direction does not throw. Code 3 minus the offset is negative and is
// left out, so two codes come back as one.
TEST(Scramble, UnscrambleDropsCodesBelowZero)
{
    std::string text = "\x03";
    text += static_cast<char>('A' + support::ScrambleOffset);
    EXPECT_EQ(support::UnscrambleText(text), "A");
}

// trimmed is what the caller's variable must hold after the call, because FileExists strips
// surrounding spaces from its argument in place.
struct ExistsCase
{
    const char *label;
    std::string path; // "{D}" is the test folder
    bool expected;
    std::string trimmed;
};

std::ostream &operator<<(std::ostream &os, const ExistsCase &c) { return os << c.label; }

class FileExistsTest : public testing::TestWithParam<ExistsCase>
{
};

// The search starts again from the front after each replacement, so dir must not contain "{D}"
// itself or the loop would not end.
std::string Expand(std::string s, const std::string &dir)
{
    for (size_t pos; (pos = s.find("{D}")) != std::string::npos;)
        s.replace(pos, 3, dir);
    return s;
}

TEST_P(FileExistsTest, OrdinaryVisibleFilesOnly)
{
    fakes::TempDir dir;
    dir.write("Brief.pdf", "x");
    dir.write(".versteckt", "x");
    dir.write("a*b", "x");
    dir.write(".local/share/QTXDATA/HLUSER.INI", "x");
    fs::create_directory(dir.path() / "Ordner");
    fs::create_symlink(dir.path() / "Brief.pdf", dir.path() / "Verweis.pdf");
    std::string ro = dir.write("Schreibgeschuetzt.pdf", "x");
    fs::permissions(ro, static_cast<fs::perms>(0444));
    // Opening a pipe for reading blocks until a writer comes, so a check that opened the file
    // would hang here instead of answering false.
    ASSERT_EQ(mkfifo((dir.str() + "/Rohr").c_str(), 0600), 0);

    std::string path = Expand(GetParam().path, dir.str());
    EXPECT_EQ(support::FileExists(path), GetParam().expected);
    EXPECT_EQ(path, Expand(GetParam().trimmed, dir.str()));
}

// Only a dot at the start of the last name hides a file; a hidden folder above it does not matter.
// Wildcards give false even for "a*b", which exists under exactly that name. The letter case row
// needs a file system that tells upper from lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileExistsTest,
    testing::Values(ExistsCase{"Ordinary", "{D}/Brief.pdf", true, "{D}/Brief.pdf"},
                    ExistsCase{"SpacesTrimmedInPlace", "  {D}/Brief.pdf  ", true, "{D}/Brief.pdf"},
                    ExistsCase{"Empty", "", false, ""}, ExistsCase{"OnlySpaces", "   ", false, ""},
                    ExistsCase{"Missing", "{D}/Fehlt.pdf", false, "{D}/Fehlt.pdf"},
                    ExistsCase{"LetterCaseCounts", "{D}/BRIEF.PDF", false, "{D}/BRIEF.PDF"},
                    ExistsCase{"Folder", "{D}/Ordner", false, "{D}/Ordner"},
                    ExistsCase{"FolderWithSlash", "{D}/Ordner/", false, "{D}/Ordner/"},
                    ExistsCase{"FileWithSlash", "{D}/Brief.pdf/", false, "{D}/Brief.pdf/"},
                    ExistsCase{"Hidden", "{D}/.versteckt", false, "{D}/.versteckt"},
                    ExistsCase{"InHiddenFolder", "{D}/.local/share/QTXDATA/HLUSER.INI", true,
                               "{D}/.local/share/QTXDATA/HLUSER.INI"},
                    ExistsCase{"QuestionMark", "{D}/Brief.p?f", false, "{D}/Brief.p?f"},
                    ExistsCase{"Star", "{D}/Brief.*", false, "{D}/Brief.*"},
                    ExistsCase{"StarInRealName", "{D}/a*b", false, "{D}/a*b"},
                    ExistsCase{"LinkToFile", "{D}/Verweis.pdf", true, "{D}/Verweis.pdf"},
                    ExistsCase{"ReadOnly", "{D}/Schreibgeschuetzt.pdf", true, "{D}/Schreibgeschuetzt.pdf"},
                    ExistsCase{"Pipe", "{D}/Rohr", false, "{D}/Rohr"}),
    Label<ExistsCase>);

using fakes::ScopedEnv;

// Neither a nor b exists beforehand, so the whole chain has to be made, the last folder with mode
// 0700. The slash at the end of the variable is missing from the answer.
TEST(SpecialFolder, LocalAppDataCreatedWithParents)
{
    fakes::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.str() + "/a/b/");
    EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, true, false), dir.str() + "/a/b");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b"));
    EXPECT_EQ(fs::status(dir.path() / "a/b").permissions(), fs::perms::owner_all);
}

// Bits set on top of the folder number must not change which folder is meant.
TEST(SpecialFolder, FlagBitsInFolderNumberAccepted)
{
    fakes::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.str());
    EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA | 0xC000, true, false), dir.str());
}

TEST(SpecialFolder, WithoutCreateNothingIsMade)
{
    fakes::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.str() + "/new");
    // With both flags false the path is returned although the folder is missing. Setting the last
    // flag turns the same missing folder into an empty answer.
    EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, false, false), dir.str() + "/new");
    EXPECT_FALSE(fs::exists(dir.path() / "new"));
    EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, false, true), "");
}

TEST(SpecialFolder, HomeWhenXdgUnsetOrRelative)
{
    fakes::TempDir dir;
    ScopedEnv home("HOME", dir.str());
    // A relative XDG_DATA_HOME is treated like an unset one. The first pass creates .local/share,
    // the second finds it already there.
    for (std::optional<std::string> xdg : {std::optional<std::string>{}, std::optional<std::string>{"rel"}}) {
        ScopedEnv data("XDG_DATA_HOME", xdg);
        EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, true, false),
                  dir.str() + "/.local/share");
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / ".local/share"));
}

// A plain file stands where a parent folder is needed, so creation fails even for root. An
// unsupported folder number gives the same empty answer, not an exception.
TEST(SpecialFolder, FailureGivesEmpty)
{
    fakes::TempDir dir;
    dir.write("file", "x");
    ScopedEnv xdg("XDG_DATA_HOME", dir.str() + "/file/sub");
    EXPECT_EQ(support::GetSpecialFolderPath(support::CSIDL_LOCAL_APPDATA, true, false), "");
    EXPECT_EQ(support::GetSpecialFolderPath(0x0005, true, false), "");
}

class FakeForm : public support::CenterableForm
{
public:
    double width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    // Empty until the setter has run, which lets a test tell an edge that was not set from one set
    // to 0.
    std::optional<float> left, top;
    bool leftFails = false;

    double Width() const override { return width; }
    double Height() const override { return height; }
    double ScreenWidth() const override { return screenWidth; }
    double ScreenHeight() const override { return screenHeight; }
    void SetLeft(float value) override
    {
        if (leftFails)
            throw std::runtime_error("left");
        left = value;
    }
    void SetTop(float value) override { top = value; }
};

struct CenterCase
{
    const char *label;
    double width, height, screenWidth, screenHeight;
    float left, top;
};

std::ostream &operator<<(std::ostream &os, const CenterCase &c) { return os << c.label; }

class Center : public testing::TestWithParam<CenterCase>
{
};

// Each edge is (screen - form) / 2: (28800 - 6000) / 2 = 11400. Halves are kept, and a form larger
// than the screen gets negative edges, (28800 - 30000) / 2 = -600, rather than being held at 0.
TEST_P(Center, HalfTheDifference)
{
    const auto &c = GetParam();
    FakeForm form;
    form.width = c.width;
    form.height = c.height;
    form.screenWidth = c.screenWidth;
    form.screenHeight = c.screenHeight;
    support::CenterForm(form);
    EXPECT_FLOAT_EQ(*form.left, c.left);
    EXPECT_FLOAT_EQ(*form.top, c.top);
}

INSTANTIATE_TEST_SUITE_P(Cases, Center,
                         testing::Values(CenterCase{"Smaller", 6000, 4000, 28800, 16200, 11400, 6100},
                                         CenterCase{"FractionKept", 6001, 4001, 28800, 16200, 11399.5f, 6099.5f},
                                         CenterCase{"LargerThanScreen", 30000, 18000, 28800, 16200, -600, -900}),
                         Label<CenterCase>);

// The exception from SetLeft must stay inside CenterForm and must not stop the top edge from being
// set: (500 - 100) / 2 = 200.
TEST(Center, FailingEdgeDoesNotKeepTheOther)
{
    FakeForm form;
    form.width = 100;
    form.height = 100;
    form.screenWidth = 300;
    form.screenHeight = 500;
    form.leftFails = true;
    support::CenterForm(form);
    EXPECT_FALSE(form.left);
    EXPECT_FLOAT_EQ(*form.top, 200);
}

// key is passed by reference and keyAfter is what it must hold afterwards. An expected handle of 0
// means no window was found.
struct FindCase
{
    const char *label;
    std::vector<fakes::FakeWindow> windows; // topmost first
    std::string key;
    support::WindowHandle expected;
    std::string keyAfter;
};

std::ostream &operator<<(std::ostream &os, const FindCase &c) { return os << c.label; }

class FindWindow : public testing::TestWithParam<FindCase>
{
};

TEST_P(FindWindow, FirstMatchInStackingOrder)
{
    fakes::FakeWindowManager wm;
    wm.windows = GetParam().windows;
    std::string key = GetParam().key;
    EXPECT_EQ(support::FindWindowByTitle(key, wm), GetParam().expected);
    EXPECT_EQ(key, GetParam().keyAfter);
}

// The key is upper-cased and loses its trailing spaces, but a leading space stays and must match:
// " akte  " becomes " AKTE", which skips "FOLIANT-5Akte" and finds window 2. A blank key returns
// before any of this, unchanged, even though the title of three spaces would contain it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindWindow,
    testing::Values(
        FindCase{"AnyLetterCase", {{1, "Brief"}, {2, "FOLIANT-5 aKtE Müller"}}, "akte", 2, "AKTE"},
        FindCase{"TopmostWins", {{1, "x"}, {2, "FOLIANT-5 Akte"}, {3, "FOLIANT-5 Akte"}}, "FOLIANT-5 Akte", 2,
                 "FOLIANT-5 AKTE"},
        FindCase{"NoMatch", {{1, "Brief"}}, "akte", 0, "AKTE"},
        FindCase{"NoWindows", {}, "akte", 0, "AKTE"},
        FindCase{"BlankKeyNotSearched", {{1, "   "}}, "   ", 0, "   "},
        FindCase{"EmptyKey", {{1, "x"}}, "", 0, ""},
        FindCase{"LeadingSpaceStays", {{1, "FOLIANT-5Akte"}, {2, "FOLIANT-5 Akte"}}, " akte  ", 2, " AKTE"},
        FindCase{"UntitledNeverMatches", {{1, ""}, {2, "Akte"}}, "akte", 2, "AKTE"},
        FindCase{"UmlautKey", {{1, "Ärztliche AKTE"}}, "ärztliche", 1, "ÄRZTLICHE"}),
    Label<FindCase>);

} // namespace
