// The check before filing, without a window: a real file changed by the
// test, the question through scripted message boxes.
#include "app/preview/SourceGuard.h"

#include "fakes/FakePorts.h"
#include "fakes/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace previewtest {
namespace {

using support::MsgAnswer;

// Compared character for character with the box the guard shows, so a change to its wording has to
// be made here too.
const char *const Question = "Das Dokument wurde verändert, nachdem die Vorschau erstellt wurde.\n\n"
                             "Die Vorschau zeigt jetzt den neuen Stand. Soll das veränderte Dokument "
                             "abgelegt werden?";

class SourceGuardTest : public ::testing::Test
{
protected:
    // Members are initialised in this order: doc needs tmp to write into, and guard needs messages
    // and the counter its callback raises.
    fakes::TempDir tmp;
    fakes::FakeMessages messages;
    int shownAgain = 0;
    app::preview::SourceGuard guard{messages, [this] { ++shownAgain; }};
    std::string doc = tmp.write("Scan_0042.pdf", "%PDF-1.4 erster Stand\n");

    import::FileIdentity identity() const
    {
        import::FileIdentity id;
        // Reads the file as it is at the moment of the call, so a test has to take the identity
        // before it changes the document.
        EXPECT_EQ(import::DefaultFileOps().IdentifyPath(doc, id), 0);
        return id;
    }
    // Writes under the same name as doc, so the path handed to the guard still leads to the
    // changed file.
    void change(const std::string &content) { tmp.write("Scan_0042.pdf", content); }
};

TEST_F(SourceGuardTest, UnchangedDocumentIsFiledWithoutAQuestion)
{
    guard.Shown(doc, identity());
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(shownAgain, 0);
}

TEST_F(SourceGuardTest, NothingShownMeansNothingToCompare)
{
    change("anders");
    // The document has changed, but Shown was never called, so there is no recorded state it could
    // differ from.
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    guard.Shown(doc, import::FileIdentity{});
    // Has to drop the identity recorded one line earlier; the confirmation that follows must pass
    // without a box.
    guard.Forget();
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    EXPECT_TRUE(messages.shown.empty());
}

struct ChangeCase
{
    const char *label;
    std::function<void(SourceGuardTest &)> change;
};

TEST_F(SourceGuardTest, ChangedDocumentIsShownAgainAndNeinFilesNothing)
{
    guard.Shown(doc, identity());
    // Same length, other content, a moment later: only the time tells.
    change("%PDF-1.4 zweiter Stand\n");
    messages.answers = {MsgAnswer::No};
    EXPECT_FALSE(guard.ConfirmForFiling(doc));
    // The new state is shown once although the answer is No, because the question tells the user
    // that the preview already has it.
    EXPECT_EQ(shownAgain, 1);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Question);
    EXPECT_EQ(messages.shown[0].buttons, support::MsgButtons::YesNo);
    EXPECT_EQ(messages.shown[0].icon, support::MsgIcon::Question);
}

TEST_F(SourceGuardTest, ReplacedDocumentAskedAndJaFilesIt)
{
    guard.Shown(doc, identity());
    // Another file under the same name (a scanner writing anew and renaming).
    const std::string other = tmp.write("neu.pdf", "%PDF-1.4 erster Stand\n");
    // The content is byte for byte that of the first file, so comparing text or length would miss
    // the exchange.
    std::filesystem::rename(other, doc);
    messages.answers = {MsgAnswer::Yes};
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    EXPECT_EQ(messages.shown.size(), 1u);
    // Agreed once, the same state is not asked about again.
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    EXPECT_EQ(messages.shown.size(), 1u);
}

TEST_F(SourceGuardTest, DocumentThatKeepsChangingIsRefused)
{
    guard.Shown(doc, identity());
    int round = 0;
    // Changes the document while each box is open. The lengths run 101, 102, 103 and so on, so no
    // round finds the state the user has just agreed to.
    messages.onShow = [&](const std::string &) { change(std::string(static_cast<size_t>(100 + ++round), 'x')); };
    messages.answers = {MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
    // This first change brings up the first question; the hook above causes the later ones.
    change("noch im Scanner");
    EXPECT_FALSE(guard.ConfirmForFiling(doc));
    EXPECT_EQ(shownAgain, app::preview::SourceGuard::MaxRounds);
    // One question for each round, plus the closing refusal, which is checked as the last box.
    ASSERT_EQ(messages.shown.size(), static_cast<size_t>(app::preview::SourceGuard::MaxRounds) + 1);
    EXPECT_EQ(messages.shown.back().text,
              "Das Dokument verändert sich fortlaufend (wird es noch gescannt oder gespeichert?). "
              "Es wird nicht abgelegt; bitte versuchen Sie es gleich noch einmal.");
}

TEST_F(SourceGuardTest, AnotherDocumentOrAVanishedOneIsLeftToTheFiling)
{
    guard.Shown(doc, identity());
    const std::string other = tmp.write("anderes.pdf", "x");
    // The path differs from the one shown, so there is nothing to compare and the guard lets it
    // pass.
    EXPECT_TRUE(guard.ConfirmForFiling(other));
    std::filesystem::remove(doc);
    // A missing file is no reason to ask: the guard agrees, and the filing has to deal with the
    // loss.
    EXPECT_TRUE(guard.ConfirmForFiling(doc));
    EXPECT_TRUE(messages.shown.empty());
}

} // namespace
} // namespace previewtest
