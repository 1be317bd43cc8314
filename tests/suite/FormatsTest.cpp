/*
 * Pins down how the catalogue and definition files are read, including damaged, empty and oddly
 * spelled input. Each case gives a file text to a parser, and a Describe() overload turns the
 * result into one short line that is compared with the expected one. The last part loads a
 * definition file through FileAkteTree and checks lookups by match code and by position. Both
 * formats share the tolerant line rules, but they treat repeated sections differently.
 */
#include "fakes/TempDir.h"
#include "suite/files/Catalog.h"
#include "suite/files/Definitions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One line per catalogue: "group[sub,sub]{sub:title|code;...}" joined by " / ".
std::string Describe(const std::vector<suite::CatalogGroup> &groups)
{
    std::string out;
    for (const auto &g : groups) {
        if (!out.empty())
            out += " / ";
        // The quotes make a blank name visible: a group without a name shows as ''.
        out += "'" + g.name + "'[";
        for (std::size_t i = 0; i < g.subGroups.size(); ++i)
            out += (i ? ",'" : "'") + g.subGroups[i] + "'";
        out += "]{";
        // Title parts are written without quotes. A title "Notiz" with neither sub-heading nor
        // match code becomes ":Notiz|".
        for (std::size_t i = 0; i < g.titles.size(); ++i)
            out += (i ? ";" : "") + g.titles[i].subGroup + ":" + g.titles[i].title + "|" + g.titles[i].matchCode;
        out += "}";
    }
    return out;
}

// Writes code, state, event flag, recipient and event text, joined by colons. Absent texts leave
// their place empty, so a bare [EING] section gives "EING:0:-::".
std::string Describe(const std::vector<suite::RecordDefinition> &definitions)
{
    std::string out;
    for (const auto &d : definitions) {
        if (!out.empty())
            out += " / ";
        out += d.matchCode + ":" + std::to_string(d.state) + ":" + (d.createsEvent ? "E" : "-") + ":" + d.recipient +
               ":" + d.eventText;
    }
    return out;
}

struct FormatCase
{
    const char *label;
    std::string text;
    std::string expected;
};

// The label becomes part of the test name, so it may hold just letters, digits and underscores and
// must be unique within its suite.
std::string CaseName(const testing::TestParamInfo<FormatCase> &info)
{
    return info.param.label;
}

class CatalogFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(CatalogFormat, Reads)
{
    EXPECT_EQ(Describe(suite::ParseCatalog(GetParam().text)), GetParam().expected);
}

// A title belongs to the sub-heading read last within its group, or to none before the first. It
// is split at its last bar: "Labor | Sonder | LABS" gives the title "Labor | Sonder" and the code
// LABS. One pair of equal quotes around the whole value goes before that split, so ""Zitat"|Z"
// keeps its inner quotes, while a half or mixed pair stays. Groups of the same name are merged at
// the place of the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogFormat,
    testing::Values(
        FormatCase{"GroupsInFileOrder",
                   "[GRUPPE]\nNAME=Zeta\nTITEL=A|X\n[GRUPPE]\nNAME=Alpha\nUNTERGRUPPE=U\nTITEL=B|Y\n",
                   "'Zeta'[]{:A|X} / 'Alpha'['U']{U:B|Y}"},
        FormatCase{"EmptyText", "", ""},
        FormatCase{"NoGroupSection", "NAME=Lose\nTITEL=A|X\n[ANDERES]\nNAME=B\nTITEL=B|Y\n", ""},
        FormatCase{"BlankGroupNameKept", "[GRUPPE]\nNAME=   \nTITEL=A|X\n", "''[]{:A|X}"},
        FormatCase{"GroupWithoutNameIsBlank", "[GRUPPE]\nTITEL=A|X\n[GRUPPE]\nNAME=B\n", "''[]{:A|X} / 'B'[]{}"},
        FormatCase{"BlankSubHeadingKept", "[GRUPPE]\nNAME=G\nUNTERGRUPPE=\nTITEL=A|X\n", "'G'['']{:A|X}"},
        FormatCase{"TitlesBeforeFirstSubHeading", "[GRUPPE]\nNAME=G\nTITEL=A|X\nUNTERGRUPPE=U\nTITEL=B|Y\n",
                   "'G'['U']{:A|X;U:B|Y}"},
        FormatCase{"TitleWithoutMatchCode", "[GRUPPE]\nNAME=G\nTITEL=Notiz\nTITEL=Leer|\n", "'G'[]{:Notiz|;:Leer|}"},
        FormatCase{"BarInsideTitle", "[GRUPPE]\nNAME=G\nTITEL=Labor | Sonder | LABS\n", "'G'[]{:Labor | Sonder|LABS}"},
        FormatCase{"GarbageLinesSkipped",
                   "Müll\n[GRUPPE\n=\n[GRUPPE]\nNAME=G\nunsinn ohne gleich\n\x01\xff\xfe\nFARBE=rot\nTITEL=A|X\n]\n",
                   "'G'[]{:A|X}"},
        FormatCase{"BrokenHeaderKeepsSection", "[GRUPPE]\nNAME=G\n[ANDERES\nTITEL=A|X\n", "'G'[]{:A|X}"},
        FormatCase{"UnknownSectionEndsGroup", "[GRUPPE]\nNAME=G\n[ANDERES]\nTITEL=A|X\n", "'G'[]{}"},
        FormatCase{"LetterCaseOfNamesIgnored", "[ gruppe ]\nname=G\nuntergruppe=U\ntitel=A|X\n", "'G'['U']{U:A|X}"},
        FormatCase{"CrLfBomCommentsAndBlanks",
                   "\xEF\xBB\xBF; Katalog\r\n# Kommentar\r\n\r\n[GRUPPE]\r\n  NAME = Befunde  \r\n\tTITEL = Blutbild | LABBB \r\n",
                   "'Befunde'[]{:Blutbild|LABBB}"},
        FormatCase{"SameGroupTwiceMerged",
                   "[GRUPPE]\nNAME=G\nUNTERGRUPPE=U\nTITEL=A|X\n[GRUPPE]\nNAME=H\n[GRUPPE]\nNAME=G\nUNTERGRUPPE=U\n"
                   "TITEL=B|Y\nUNTERGRUPPE=V\n",
                   "'G'['U','V']{U:A|X;U:B|Y} / 'H'[]{}"},
        FormatCase{"LastLineWithoutBreak", "[GRUPPE]\nNAME=G\nTITEL=A|X", "'G'[]{:A|X}"},
        FormatCase{"QuotesAroundValuesRemovedOnce",
                   "[GRUPPE]\nNAME=\"Befunde\"\nUNTERGRUPPE= 'Labor' \nTITEL=\"Blutbild|LABBB\"\n"
                   "TITEL=\"\"Zitat\"|Z\"\nTITEL=\"halb|H\nTITEL=\"gemischt'|M\n",
                   "'Befunde'['Labor']{Labor:Blutbild|LABBB;Labor:\"Zitat\"|Z;Labor:\"halb|H;Labor:\"gemischt'|M}"}),
    CaseName);

class DefinitionFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(DefinitionFormat, Reads)
{
    EXPECT_EQ(Describe(suite::ParseDefinitions(GetParam().text)), GetParam().expected);
}

// Sections with the same code are both kept here, unlike groups in the catalogue. A state that is
// no number, or is as large as 70000, becomes 0, while -3 is kept. The event flag is on for 1, -1,
// "ja" and "Wahr"; 2 counts as off. Blanks inside quotes survive, and doubled quotes within a
// value are not reduced to one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionFormat,
    testing::Values(
        FormatCase{"Complete", "[BEFEXT]\nSTATUS=2\nEREIGNIS=1\nEMPFAENGER=anna\nEREIGNISTEXT=Befund prüfen\n",
                   "BEFEXT:2:E:anna:Befund prüfen"},
        FormatCase{"MissingKeysGiveDefaults", "[EING]\n", "EING:0:-::"},
        FormatCase{"EmptyText", "", ""},
        FormatCase{"KeysBeforeAnySection", "STATUS=1\nEREIGNIS=1\n", ""},
        FormatCase{"BlankMatchCodeSkipped", "[]\nSTATUS=5\n[  ]\nEREIGNIS=1\n[A]\nSTATUS=1\n", "A:1:-::"},
        FormatCase{"StateNotANumber", "[A]\nSTATUS=zwei\n[B]\nSTATUS=70000\n[C]\nSTATUS=-3\n[D]\nSTATUS= 7 \n",
                   "A:0:-:: / B:0:-:: / C:-3:-:: / D:7:-::"},
        FormatCase{"EventFlagSpellings",
                   "[A]\nEREIGNIS=-1\n[B]\nEREIGNIS=ja\n[C]\nEREIGNIS=Wahr\n[D]\nEREIGNIS=0\n[E]\nEREIGNIS=nein\n"
                   "[F]\nEREIGNIS=\n[G]\nEREIGNIS=2\n",
                   "A:0:E:: / B:0:E:: / C:0:E:: / D:0:-:: / E:0:-:: / F:0:-:: / G:0:-::"},
        FormatCase{"GarbageLinesSkipped", "Müll\n[A\n[B]\n=\n\x02\xff\nSTATUS=4\nFARBE=blau\n", "B:4:-::"},
        FormatCase{"DuplicateSectionsBothKept", "[A]\nSTATUS=1\n[a]\nSTATUS=2\n", "A:1:-:: / a:2:-::"},
        FormatCase{"CrLfAndLowerCaseKeys", "[X]\r\nstatus=3\r\nereignis=1\r\nempfaenger= bernd \r\n", "X:3:E:bernd:"},
        FormatCase{"QuotesAroundValuesRemovedOnce",
                   "[Q]\nSTATUS=\"2\"\nEREIGNIS='ja'\nEMPFAENGER=\"bernd\"\nEREIGNISTEXT=\" Befund \"\"neu\"\" \"\n",
                   "Q:2:E:bernd: Befund \"\"neu\"\" "}),
    CaseName);

class AkteTreeFile : public testing::Test
{
protected:
    fakes::TempDir dir;
    suite::FileAkteTree tree;
    // Written afresh for each test, after `dir` has been made. The order of the sections gives the
    // positions: EING 0, BEFEXT 1, LABBB 2.
    std::string path = dir.write("CONFIG/AKTE/STANDARD.HLA",
                                 "[EING]\nSTATUS=0\n"
                                 "[BEFEXT]\nSTATUS=2\nEREIGNIS=1\nEREIGNISTEXT=Externer Befund\n"
                                 "[LABBB]\nSTATUS=1\nEREIGNIS=1\nEMPFAENGER=bernd\n");
};

TEST_F(AkteTreeFile, FindsDefinitionsLetterCaseIgnored)
{
    tree.LoadDefinitions(path);
    int16_t index = tree.FindEntry("befext");
    // Positions count from 0 in file order, and BEFEXT is the second section.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(tree.EntryState(index), 2);
    EXPECT_TRUE(tree.EntryCreatesEvent(index));
    EXPECT_EQ(tree.EntryRecipient(index), "");
    EXPECT_EQ(tree.EntryEventText(index), "Externer Befund");
    index = tree.FindEntry("LABBB");
    EXPECT_EQ(tree.EntryRecipient(index), "bernd");
    EXPECT_EQ(tree.EntryEventText(index), "");
}

TEST_F(AkteTreeFile, UnknownMatchAndPositionsOutsideGiveNothing)
{
    tree.LoadDefinitions(path);
    EXPECT_EQ(tree.FindEntry("GIBTSNICHT"), -1);
    EXPECT_EQ(tree.FindEntry(""), -1);
    // 3 is the first position behind the three definitions; the others are -1, the result of a
    // failed search, and the two ends of int16_t. A caller may thus pass on the result of
    // FindEntry() without testing it first.
    for (int16_t index : {int16_t{-1}, int16_t{3}, int16_t{-32768}, int16_t{32767}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(tree.EntryState(index), 0);
        EXPECT_FALSE(tree.EntryCreatesEvent(index));
        EXPECT_EQ(tree.EntryRecipient(index), "");
        EXPECT_EQ(tree.EntryEventText(index), "");
    }
}

TEST_F(AkteTreeFile, MissingFileLeavesNoDefinitions)
{
    tree.LoadDefinitions(path);
    // The good file was loaded before on purpose: a failed load must clear the old definitions and
    // not leave them in force.
    tree.LoadDefinitions((dir.path() / "FEHLT.HLA").string());
    EXPECT_EQ(tree.FindEntry("EING"), -1);
    tree.LoadDefinitions(dir.str()); // a folder, not a file
    EXPECT_TRUE(tree.Definitions().empty());
}

} // namespace
