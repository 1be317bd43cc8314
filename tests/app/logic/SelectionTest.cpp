// Choice of group, sub-heading and title, and the description limit, after a
// real start-up over INI files on disk and the scripted suite.
#include "LogicFixture.h"

#include <algorithm>

namespace logictest {
namespace {

using support::MsgButtons;
using support::MsgIcon;

// Shared by the tests for a missing right and for a failing permission query, which must look the
// same to the user.
const char *const Refusal = "Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!";

class SelectionTest : public LogicTest
{
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        // Scripts one accepted sign-in, which the start-up in each test uses.
        session.signInAnswers = {true};
    }

    std::string remembered(const std::string &key)
    {
        return support::ReadProfileString(annaProfile(), "FIRSTINSERTMATCHES", key);
    }

    // Counts the logged calls that begin with this name, whatever user and code follow. Zero means
    // that no permission was asked for.
    int accessQuestions() const
    {
        const auto &calls = session.users.calls;
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string &c) {
            return c.rfind("GetAccessRight", 0) == 0;
        }));
    }
};

// No group is chosen here: start-up itself lists the titles of the group preset in the dialog. The
// single true among the flags comes from IMPORTSHOWALLGROUPS=1 in the configuration and shows that
// the titles were fetched once.
TEST_F(SelectionTest, GroupWithoutSubHeadingsListsItsTitlesAtOnce)
{
    startWithDocument();

    EXPECT_FALSE(dlg.CTITELS.visible);
    EXPECT_TRUE(dlg.CTITELS.items.empty());
    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Eingang", "Sonstiges"}));
    EXPECT_EQ(dlg.CMATCH.items, (std::vector<std::string>{"EIN", "SON"}));
    EXPECT_EQ(session.catalog.allFlags, (std::vector<bool>{true})) << "ShowAllGroups passed as All";
    EXPECT_EQ(dlg.CTITEL.focusCount, 1);
    EXPECT_EQ(dlg.CTITELS.focusCount, 0);
}

TEST_F(SelectionTest, GroupWithSubHeadingsShowsThemAndLeavesTitlesEmpty)
{
    startWithDocument();
    // Leftovers are planted in the title and the code so that clearing them can be seen.
    dlg.CTITEL.text = "getippt";
    dlg.MATCH.caption = "EIN";

    chooseGroup("Befunde");

    EXPECT_TRUE(dlg.CTITELS.visible);
    EXPECT_EQ(dlg.CTITELS.items, (std::vector<std::string>{"Labor", "Röntgen"}));
    EXPECT_EQ(dlg.CTITELS.text, "");
    EXPECT_TRUE(dlg.CTITEL.items.empty());
    EXPECT_EQ(dlg.CTITEL.text, "");
    EXPECT_EQ(dlg.CTITELS.focusCount, 1);
    EXPECT_EQ(dlg.MATCH.caption, "") << "a code of the earlier group is never filed in this one";
    EXPECT_EQ(dlg.CMATCH.items, (std::vector<std::string>{"EIN", "SON"})) << "match codes kept until the next listing";
    // The one entry is from start-up. Titles are fetched only once a sub-heading has been chosen.
    EXPECT_EQ(session.catalog.allFlags.size(), 1u) << "no titles asked for";
}

TEST_F(SelectionTest, BackToAGroupWithoutSubHeadingsHidesThem)
{
    startWithDocument();
    chooseGroup("Befunde");

    // Befunde was chosen first, so there are a visible combo and a filled list to take back.
    chooseGroup("Briefe");

    EXPECT_FALSE(dlg.CTITELS.visible);
    EXPECT_TRUE(dlg.CTITELS.items.empty());
    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Arztbrief"}));
}

TEST_F(SelectionTest, FailingSubHeadingListCountsAsAGroupWithoutThem)
{
    startWithDocument();
    // Set after start-up, so only the choice below meets the failure. The group then falls back to
    // the titles kept under the empty sub-heading.
    session.catalog.failSubGroups = true;

    chooseGroup("Briefe");

    EXPECT_FALSE(dlg.CTITELS.visible);
    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Arztbrief"}));
}

TEST_F(SelectionTest, BlankGroupNamesAreLeftOutAndTheTextStays)
{
    startWithDocument();

    // A text that is in no list: refilling the items must not replace what the user typed.
    dlg.CGRUPPE.text = "Eigene";
    logic->RefreshGroups();

    EXPECT_EQ(dlg.CGRUPPE.items, (std::vector<std::string>{"Akten-Eingang", "Befunde", "Briefe"}));
    EXPECT_EQ(dlg.CGRUPPE.text, "Eigene");
}

TEST_F(SelectionTest, RememberedTitleIsPreselectedWithItsMatchCode)
{
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\nLabor=Urinstatus\n");
    startWithDocument();
    chooseGroup("Befunde");

    chooseSubHeading("Labor");

    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Blutbild", "Urinstatus"}));
    // The remembered text is looked up in the new list. Urinstatus stands at 1, and the same
    // position in the match codes gives LAB2.
    EXPECT_EQ(dlg.CTITEL.index, 1);
    EXPECT_EQ(dlg.CTITEL.text, "Urinstatus");
    EXPECT_EQ(dlg.MATCH.caption, "LAB2");
    EXPECT_FALSE(session.catalog.allFlags.back()) << "sub-heading lists with All = false";
}

TEST_F(SelectionTest, RememberedTitleNoLongerListedStaysAsTextWithoutSelectionOrCode)
{
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\nLabor=Alter Titel\n");
    startWithDocument();
    chooseGroup("Befunde");
    chooseSubHeading("Röntgen");
    // Sets a code first, so the empty caption at the end proves a clearing and not just an
    // untouched field.
    dlg.CTITEL.choose(0);
    ASSERT_EQ(dlg.MATCH.caption, "RX1");

    chooseSubHeading("Labor");

    EXPECT_EQ(dlg.CTITEL.text, "Alter Titel");
    // Alter Titel is not in Labor's list, so the search gives -1 and there is no position to take
    // a code from.
    EXPECT_EQ(dlg.CTITEL.index, -1);
    EXPECT_EQ(dlg.MATCH.caption, "") << "the code of the title chosen under Röntgen is gone";
}

TEST_F(SelectionTest, AcceptedTitleIsRememberedForItsSubHeading)
{
    startWithDocument();
    chooseGroup("Befunde");
    chooseSubHeading("Röntgen");

    dlg.CTITEL.choose(0);

    EXPECT_EQ(dlg.MATCH.caption, "RX1");
    EXPECT_EQ(remembered("Röntgen"), "Thorax");
    EXPECT_TRUE(messages.shown.empty());
    // The question names the user and the match code of the chosen title, not the title itself.
    EXPECT_EQ(session.users.calls.back(), "GetAccessRight Anna Arzt RX1");
}

TEST_F(SelectionTest, TitleInAGroupWithoutSubHeadingsIsRememberedUnderTheEmptyKey)
{
    startWithDocument();

    dlg.CTITEL.choose(1);

    EXPECT_EQ(dlg.MATCH.caption, "SON");
    EXPECT_EQ(remembered(""), "Sonstiges");
    EXPECT_FALSE(support::ProfileKeyExists(annaProfile(), "FIRSTINSERTMATCHES", "_OHNE_UEBERSCHRIFT_"));
    // The whole file is compared: the existing lines keep their bare line feeds, while the new
    // section and its entry end in CR LF. The empty key is a line that begins with the equals
    // sign.
    EXPECT_EQ(tmp.read("praxis/CONFIG/USER/anna.INI"),
              "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\r\n=Sonstiges\r\n");
}

// Titles remembered without a sub-heading under the key that earlier
// versions used are read until the empty key has been written.
struct FormerKeyCase
{
    const char *label;
    std::string remembered; // the lines of [FIRSTINSERTMATCHES]
    std::string title;
    // -1 where the remembered text is not among the listed titles, even if it is shown.
    int32_t index;
};

// gtest prints a parameter through this operator, so a failure shows the label instead of the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const FormerKeyCase &c) { return os << c.label; }

class FormerKeyTest : public SelectionTest, public ::testing::WithParamInterface<FormerKeyCase>
{
};

TEST_P(FormerKeyTest, ReadOnlyWhileTheEmptyKeyIsMissing)
{
    tmp.write("praxis/CONFIG/USER/anna.INI",
              "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\n" + GetParam().remembered);
    // Gives Briefe one sub-heading without a name. It can then be chosen like any other, and its
    // titles are those already scripted under the empty sub-heading.
    session.catalog.subGroups["Briefe"] = {""};
    startWithDocument();
    chooseGroup("Briefe");

    chooseSubHeading("");

    EXPECT_EQ(dlg.CTITEL.text, GetParam().title);
    EXPECT_EQ(dlg.CTITEL.index, GetParam().index);
}

// What decides is whether the empty key exists, not whether it holds a title. In the third case it
// exists without a value, so nothing is preselected although the former key names a listed title.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormerKeyTest,
    ::testing::Values(FormerKeyCase{"FormerKeyOnly", "_OHNE_UEBERSCHRIFT_=Arztbrief\n", "Arztbrief", 0},
                      FormerKeyCase{"EmptyKeyWins", "_OHNE_UEBERSCHRIFT_=Arztbrief\n=Alter Brief\n", "Alter Brief", -1},
                      FormerKeyCase{"EmptyKeyWithoutTitleWins", "=\n_OHNE_UEBERSCHRIFT_=Arztbrief\n", "", -1}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(SelectionTest, RefusedTitleIsClearedOnceAndForgotten)
{
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\nLabor=Blutbild\n");
    // Too low a right for this code, set in the scripted users instead of a file.
    session.users.rights["LAB1"] = 1;
    startWithDocument();
    chooseGroup("Befunde");
    chooseSubHeading("Labor");
    // Preselecting asks for no permission: the code is already shown, and the single message
    // counted below comes from the user's own choice.
    ASSERT_EQ(dlg.MATCH.caption, "LAB1");

    dlg.CTITEL.choose(0);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Refusal);
    EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::None);
    EXPECT_EQ(dlg.CTITEL.text, "");
    EXPECT_EQ(dlg.MATCH.caption, "");
    // The refused title was the remembered one. If it stayed in the profile, it would come back
    // with every choice of Labor.
    EXPECT_EQ(remembered("Labor"), "");

    // The next choice of the sub-heading preselects nothing.
    chooseSubHeading("Labor");
    EXPECT_EQ(dlg.CTITEL.index, -1);
    EXPECT_EQ(dlg.CTITEL.text, "");
    EXPECT_EQ(messages.shown.size(), 1u);
}

struct PermissionFailure
{
    const char *label;
    bool failAccessRight;
    bool failUserName;
};

class PermissionFailureTest : public SelectionTest, public ::testing::WithParamInterface<PermissionFailure>
{
};

TEST_P(PermissionFailureTest, CountsAsRefusal)
{
    startWithDocument();
    // Switched on only after start-up, so that the failure hits the choice of a title and nothing
    // before it.
    session.users.failAccessRight = GetParam().failAccessRight;
    session.users.failUserName = GetParam().failUserName;

    dlg.CTITEL.choose(0);

    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Refusal);
    EXPECT_EQ(dlg.MATCH.caption, "");
    EXPECT_EQ(dlg.CTITEL.text, "");
}

// The permission query needs the user's name first and then the right. Each case lets one of the
// two fail, and both must end as a refusal.
INSTANTIATE_TEST_SUITE_P(Cases, PermissionFailureTest,
                         ::testing::Values(PermissionFailure{"AccessRightCallFails", true, false},
                                           PermissionFailure{"UserNameFails", false, true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(SelectionTest, TitleWithEmptyMatchCodeAsksAndWritesNothing)
{
    session.catalog.titles[{"Briefe", ""}] = {{"Notiz", ""}};
    startWithDocument();
    chooseGroup("Briefe");
    // The bytes before and after are compared, which would also show an entry written with an
    // empty value.
    const std::string profileBefore = tmp.read("praxis/CONFIG/USER/anna.INI");

    dlg.CTITEL.choose(0);

    EXPECT_EQ(dlg.MATCH.caption, "");
    EXPECT_EQ(accessQuestions(), 0);
    EXPECT_EQ(tmp.read("praxis/CONFIG/USER/anna.INI"), profileBefore);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SelectionTest, ShorterMatchCodeListLeavesOneTitleMore)
{
    // Leaves two titles against one code, so position 1 exists in the title list but lies beyond
    // the end of the codes.
    session.catalog.dropLastMatchCode = true;
    startWithDocument();

    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Eingang", "Sonstiges"}));
    EXPECT_EQ(dlg.CMATCH.items, (std::vector<std::string>{"EIN"}));

    // The title without a match code sets none and asks nothing.
    dlg.CTITEL.choose(1);
    EXPECT_EQ(dlg.MATCH.caption, "");
    EXPECT_EQ(accessQuestions(), 0);
}

TEST_F(SelectionTest, FailingTitleListKeepsThePreviousTitles)
{
    startWithDocument();
    // Fails after the first listing. Titles and codes must stay together, since a title finds its
    // code by position.
    session.catalog.failTitles = true;

    bool all = false;
    logic->ListItems(all);

    EXPECT_EQ(dlg.CTITEL.items, (std::vector<std::string>{"Eingang", "Sonstiges"}));
    EXPECT_EQ(dlg.CMATCH.items, (std::vector<std::string>{"EIN", "SON"}));
}

struct SubHeadingStop
{
    const char *label;
    bool na;
    const char *expectedMatch;
    int32_t expectedIndex;
};

class SubHeadingStopTest : public SelectionTest, public ::testing::WithParamInterface<SubHeadingStop>
{
};

// With nothing remembered, Pellidor still searches the empty title text and
// finds a title without a name; PellidorNA stops before the search.
TEST_P(SubHeadingStopTest, NothingRemembered)
{
    if (GetParam().na)
        variant = app::Variant::PellidorNA();
    // The title without a name is at position 1. A search for the empty text finds it there and
    // yields LEER.
    session.catalog.titles[{"Befunde", "Labor"}] = {{"Blutbild", "LAB1"}, {"", "LEER"}};
    startWithDocument();
    chooseGroup("Befunde");
    // An old code that neither variant may keep: one replaces it with LEER, the other clears it
    // before it stops.
    dlg.MATCH.caption = "ALT";

    chooseSubHeading("Labor");

    EXPECT_EQ(dlg.CTITEL.items.size(), 2u);
    EXPECT_EQ(dlg.CTITEL.index, GetParam().expectedIndex);
    EXPECT_EQ(dlg.MATCH.caption, GetParam().expectedMatch);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubHeadingStopTest,
                         ::testing::Values(SubHeadingStop{"Pellidor", false, "LEER", 1},
                                           SubHeadingStop{"PellidorNA", true, "", -1}),
                         [](const auto &info) { return std::string(info.param.label); });

// The early stop applies only when nothing is remembered. With Blutbild in the profile this
// variant also searches and takes the code at position 0.
TEST_F(SelectionTest, PellidorNAPreselectsARememberedTitleAsWell)
{
    variant = app::Variant::PellidorNA();
    tmp.write("praxis/CONFIG/USER/anna.INI", "[Patient]\nPATID=1500\n[FIRSTINSERTMATCHES]\nLabor=Blutbild\n");
    startWithDocument();
    chooseGroup("Befunde");

    chooseSubHeading("Labor");

    EXPECT_EQ(dlg.CTITEL.index, 0);
    EXPECT_EQ(dlg.MATCH.caption, "LAB1");
}

struct MemoCase
{
    const char *label;
    std::string text;
    // Whether one more key is accepted on top of this text.
    bool taken;
};

class MemoLimitTest : public SelectionTest, public ::testing::WithParamInterface<MemoCase>
{
};

TEST_P(MemoLimitTest, KeyIsDroppedFrom250Characters)
{
    startWithDocument();
    // Set directly and not typed, so a text can be longer than the limit, as after pasting.
    dlg.CMEMO.text = GetParam().text;

    EXPECT_EQ(dlg.CMEMO.type('x'), GetParam().taken);
}

// Builds a text whose length in bytes differs from its length in characters: in UTF-8 each of
// these letters takes two bytes.
std::string umlauts(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += "ä";
    return s;
}

// The limit lies between 249 and 250 characters. 249 umlauts are 498 bytes and must still take a
// key, so a count of bytes would fail that case.
INSTANTIATE_TEST_SUITE_P(Cases, MemoLimitTest,
                         ::testing::Values(MemoCase{"Empty", "", true},
                                           MemoCase{"At249", std::string(249, 'a'), true},
                                           MemoCase{"At250", std::string(250, 'a'), false},
                                           MemoCase{"PastedBeyond", std::string(400, 'a'), false},
                                           MemoCase{"Umlauts249CountAsCharacters", umlauts(249), true},
                                           MemoCase{"Umlauts250", umlauts(250), false}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace logictest
