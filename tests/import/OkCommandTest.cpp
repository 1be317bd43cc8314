/*
 * Presses OK on the fixture's import dialog by calling import::OkCommand and checks what is left
 * behind: rows, the copied file, message boxes, the notice to a record window and the program's
 * end. A blank title, an empty visible sub-heading or a refused document leaves the dialog open
 * with nothing filed. Once those checks are passed the program ends, even when the copy, the
 * entry, the access right or the recipient choice fails.
 */
#include "ImportFixture.h"

#include "import/ImportCommand.h"
#include "import/ShownDocument.h"

#include <sys/stat.h>

namespace importtest {
namespace {

using support::MsgButtons;
using support::MsgIcon;

class OkCommand : public ImportFixture
{
public:
    void SetUp() override
    {
        ImportFixture::SetUp();
        // Window 12 is lower case with trailing text, window 13 the bare title in capitals. The
        // notice is expected at 12, so neither difference may prevent a match, and the earlier
        // window wins.
        windows.windows = {{11, "Editor"}, {12, "foliant-5 akte - Müller, Eva"}, {13, "FOLIANT-5 AKTE"}};
    }
};

TEST_F(OkCommand, FilesNotifiesTheFirstRecordWindowAndEnds)
{
    import::OkCommand(ctx);
    EXPECT_EQ(rows().size(), 1u);
    ASSERT_EQ(windows.notices.size(), 1u);
    EXPECT_EQ(windows.notices[0].window, 12u);
    EXPECT_EQ(windows.notices[0].message, 0x0100u);
    EXPECT_EQ(windows.notices[0].wParam, 0x0100u);
    EXPECT_EQ(windows.notices[0].lParamValue, 13);
    EXPECT_EQ(pointer.calls.back(), "default");
    EXPECT_TRUE(programEnd.ended);
    EXPECT_EQ(programEnd.status, 0);
}

TEST_F(OkCommand, WithoutRecordWindowNothingIsSentAndTheProgramEnds)
{
    windows.windows = {{11, "Editor"}};
    import::OkCommand(ctx);
    EXPECT_TRUE(windows.notices.empty());
    EXPECT_TRUE(programEnd.ended);
}

// What the preview showed answers for the document before anything is filed.
class ScriptedShownDocument : public import::ShownDocument
{
public:
    bool answer = true;
    bool openedAnswer = true;
    std::vector<std::string> asked;
    std::vector<import::FileIdentity> opened;
    bool ConfirmForFiling(const std::string &path) override
    {
        asked.push_back(path);
        return answer;
    }
    bool ConfirmOpened(const std::string &, const import::FileIdentity &identity) override
    {
        opened.push_back(identity);
        return openedAnswer;
    }
};

TEST_F(OkCommand, DocumentRefusedAfterItChangedIsNotFiledAndTheDialogStays)
{
    ScriptedShownDocument shown;
    shown.answer = false;
    // ctx holds only the address, so shown has to live through both OkCommand calls below.
    ctx.shown = &shown;
    import::OkCommand(ctx);
    EXPECT_EQ(shown.asked, std::vector<std::string>{PFilename.caption});
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(programEnd.ended);
    EXPECT_TRUE(windows.notices.empty());

    shown.answer = true;
    import::OkCommand(ctx);
    // asked collects over both presses, one path from the refused press and one from the accepted,
    // so the second press asks afresh.
    EXPECT_EQ(shown.asked.size(), 2u);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(programEnd.ended);
}

// Asked again with the descriptor the copy reads: Nein there copies nothing,
// and the dialog stays as after Nein to the first question.
TEST_F(OkCommand, DocumentRefusedWhenOpenedForTheCopyIsNotFiledAndTheDialogStays)
{
    ScriptedShownDocument shown;
    // answer stays true, so the first question passes and the refusal comes from ConfirmOpened
    // alone.
    shown.openedAnswer = false;
    ctx.shown = &shown;
    import::FilingOutcome outcome;
    ctx.outcome = &outcome;
    import::OkCommand(ctx);
    ASSERT_EQ(shown.opened.size(), 1u);
    // A fresh stat of the source gives the expected inode and change time, which ties the identity
    // passed to ConfirmOpened to the file named in the dialog.
    struct stat st {};
    ASSERT_EQ(::stat(PFilename.caption.c_str(), &st), 0);
    EXPECT_EQ(shown.opened[0].inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(shown.opened[0].changedNanoseconds, static_cast<int64_t>(st.st_ctim.tv_nsec));
    EXPECT_EQ(outcome.outcome, import::ChangedDeclined);
    EXPECT_FALSE(outcome.filed);
    EXPECT_TRUE(rows().empty());
    // The folder may already have been made when this refusal comes, so absent and empty both
    // pass; a refusal at the first question must leave no folder at all.
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
    EXPECT_FALSE(programEnd.ended);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(OkCommand, ABlankTitleStopsBeforeTheShownDocumentIsAsked)
{
    // This double would answer yes, so an empty asked list shows that the title check comes first.
    ScriptedShownDocument shown;
    ctx.shown = &shown;
    CTITEL.text = "";
    import::OkCommand(ctx);
    EXPECT_TRUE(shown.asked.empty());
}

class BlankTitle : public OkCommand, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(BlankTitle, MovesTheFocusAndFilesNothing)
{
    CTITEL.text = GetParam();
    import::OkCommand(ctx);
    EXPECT_EQ(CTITEL.focusCount, 1);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(programEnd.ended);
    EXPECT_TRUE(windows.notices.empty());
}

// Three spaces count as blank here, while the sub-heading accepts two spaces as a value.
INSTANTIATE_TEST_SUITE_P(Cases, BlankTitle, ::testing::Values("", "   "));

struct SubHeadingCase
{
    const char *label;
    std::optional<std::string> changeAkteEntry;
    const char *message;
};

class EmptySubHeading : public OkCommand, public ::testing::WithParamInterface<SubHeadingCase>
{
};

TEST_P(EmptySubHeading, AsksForTheGroupByChangeAkteEntry)
{
    writeUserExt(GetParam().changeAkteEntry);
    CTITELS.text = "";
    import::OkCommand(ctx);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, GetParam().message);
    EXPECT_EQ(messages.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(messages.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(CTITELS.focusCount, 1);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(programEnd.ended);
}

// "0" asks only for a choice; "1" and a missing entry share the longer text that also allows
// typing a group in, so missing behaves like "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptySubHeading,
    ::testing::Values(SubHeadingCase{"zero", "0", "Bitte wählen Sie eine Gruppe aus!"},
                      SubHeadingCase{"one", "1", "Bitte wählen Sie eine Gruppe aus oder geben Sie diese ein!"},
                      SubHeadingCase{"missing", std::nullopt, "Bitte wählen Sie eine Gruppe aus oder geben Sie diese ein!"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(OkCommand, SubHeadingOfSpacesIsAccepted)
{
    CTITELS.text = "  ";
    import::OkCommand(ctx);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["SUBGruppe"], "  ");
    EXPECT_TRUE(programEnd.ended);
}

TEST_F(OkCommand, HiddenSubHeadingIsNotNeeded)
{
    CTITELS.text = "";
    // The empty sub-heading blocks OK only while its field is visible; hidden, the row is written
    // with an empty group.
    CTITELS.visible = false;
    CGRUPPE.text = "";
    import::OkCommand(ctx);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["Gruppe"], "");
    EXPECT_TRUE(programEnd.ended);
}

TEST_F(OkCommand, EmptyDocumentPathFailsTheCopyAndStillEnds)
{
    PFilename.caption = "";
    import::OkCommand(ctx);
    ASSERT_EQ(messages.shown.size(), 1u);
    // The empty path leaves two spaces in a row. rfind with position 0 is a prefix test, so the
    // reason after the colon may vary.
    EXPECT_EQ(messages.shown[0].text.rfind("Die Datei  konnte nicht in die Akte kopiert werden: ", 0), 0u);
    EXPECT_EQ(questions(), 0u);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(windows.notices.size(), 1u);
    EXPECT_TRUE(programEnd.ended);
}

TEST_F(OkCommand, RefusedEntryStillNotifiesAndEnds)
{
    writeUserExt("0");
    MATCH.caption = "";
    import::OkCommand(ctx);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(windows.notices.size(), 1u);
    EXPECT_TRUE(programEnd.ended);
}

TEST_F(OkCommand, RefusedAccessRightStillEnds)
{
    session.users.defaultRight = 1;
    import::OkCommand(ctx);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(programEnd.ended);
}

TEST_F(OkCommand, CancelledRecipientStillEnds)
{
    AkteNew.define("lab01", {7, true, "", "Text"});
    // The definition names no recipient, so one is asked for; resetting the answer plays a
    // cancelled choice.
    session.users.selectAnswer.reset();
    import::OkCommand(ctx);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(programEnd.ended);
}

} // namespace
} // namespace importtest
