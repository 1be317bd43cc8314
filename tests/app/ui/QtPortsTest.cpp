/*
 * Checks the Qt side of the message box, pointer, progress and program end ports against real Qt
 * objects. Tests that touch widgets or the cursor call uitest::App() first, because Qt needs a
 * QApplication before either can be used. Box contents are read from MakeBox, which hands back the
 * box without opening it. Only the Show test runs a modal loop, and it needs its answer queued
 * beforehand, since Show blocks until a button is pressed. Progress is tested on both sides of the
 * ShowAfterMs delay, and program end in a child process.
 */
#include "app/ui/QtPorts.h"

#include "QtTestApp.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using support::MsgAnswer;
using support::MsgButtons;
using support::MsgIcon;

struct IconRow
{
    const char *label;
    MsgIcon icon;
    QMessageBox::Icon expected;
};

// Runs once per IconRow; the row's label becomes the test name suffix, so it may hold only
// letters, digits and underscores.
class MessageBoxIcons : public ::testing::TestWithParam<IconRow>
{
};

TEST_P(MessageBoxIcons, CaptionIsTheProgramNameWithTheIcon)
{
    uitest::App();
    app::QtMessageBoxes boxes(QStringLiteral("PellidorNA"), nullptr);
    auto box = boxes.MakeBox("Die Datei <b>x</b> fehlt.", MsgButtons::Ok, GetParam().icon);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("PellidorNA"));
    EXPECT_EQ(box->icon(), GetParam().expected);
    EXPECT_EQ(box->text(), QStringLiteral("Die Datei <b>x</b> fehlt."));
    // With Qt's automatic text detection the <b> would turn into bold type. Plain text keeps
    // markup in a file name or message visible as written.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Icons, MessageBoxIcons,
                         ::testing::Values(IconRow{"None", MsgIcon::None, QMessageBox::NoIcon},
                                           IconRow{"Information", MsgIcon::Information, QMessageBox::Information},
                                           IconRow{"Error", MsgIcon::Error, QMessageBox::Critical},
                                           IconRow{"Question", MsgIcon::Question, QMessageBox::Question},
                                           IconRow{"Warning", MsgIcon::Warning, QMessageBox::Warning}),
                         [](const auto &info) { return std::string(info.param.label); });

QStringList ButtonTexts(QMessageBox &box)
{
    QStringList texts;
    for (QAbstractButton *b : box.buttons())
        texts << b->text();
    // Sorted, so the expectations don't depend on the order in which the box lists its buttons.
    // Expected lists must be in sorted order too: "Ablage beenden" comes before "Überspringen"
    // because Ü has a higher code than A.
    texts.sort();
    return texts;
}

TEST(QtMessageBoxes, HugeTextKeepsItsBeginningAndEnd)
{
    uitest::App();
    app::QtMessageBoxes boxes(QStringLiteral("Pellidor"), nullptr);
    const std::string path(1000000, 'r');
    auto box = boxes.MakeBox("Die Standard Configurationsdatei " + path + " wurde nicht gefunden!", MsgButtons::Ok,
                             MsgIcon::Information);
    const QString text = box->text();
    // The message has 33 + 1000000 + 22 characters. The limit of 2003 leaves room for 2000 of them
    // plus the three characters of " … " that mark the cut.
    EXPECT_LE(text.size(), 2003);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Die Standard Configurationsdatei rrr"))) << text.left(60).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("rrr wurde nicht gefunden!")));
    EXPECT_TRUE(text.contains(QStringLiteral(" … ")));
}

TEST(QtMessageBoxes, GermanButtonTexts)
{
    uitest::App();
    app::QtMessageBoxes boxes(QStringLiteral("Pellidor"), nullptr);
    auto yesNo = boxes.MakeBox("Löschen?", MsgButtons::YesNo, MsgIcon::Question);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. The one-element list for OK below does without them.
    EXPECT_EQ(ButtonTexts(*yesNo), (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    auto ok = boxes.MakeBox("Fertig", MsgButtons::Ok, MsgIcon::Information);
    EXPECT_EQ(ButtonTexts(*ok), QStringList{QStringLiteral("OK")});
    auto skipStop = boxes.MakeBox("Überspringen?", MsgButtons::SkipStop, MsgIcon::Question);
    EXPECT_EQ(ButtonTexts(*skipStop), (QStringList{QStringLiteral("Ablage beenden"), QStringLiteral("Überspringen")}));
    // Escape passes over one document; ending the whole run takes a choice.
    EXPECT_EQ(skipStop->escapeButton()->text(), QStringLiteral("Überspringen"));
}

TEST(QtMessageBoxes, EnterTakesJaOrNeinAsTheQuestionAsks)
{
    uitest::App();
    app::QtMessageBoxes boxes(QStringLiteral("Pellidor"), nullptr);
    auto yes = boxes.MakeBox("Quelle entfernen?", MsgButtons::YesNo, MsgIcon::Question);
    // A fatal assertion, as the next line dereferences the pointer.
    ASSERT_NE(yes->defaultButton(), nullptr);
    EXPECT_EQ(yes->defaultButton()->text(), QStringLiteral("Ja"));
    auto no = boxes.MakeBox("Noch einmal ablegen?", MsgButtons::YesNoDefaultNo, MsgIcon::Question);
    ASSERT_NE(no->defaultButton(), nullptr);
    EXPECT_EQ(no->defaultButton()->text(), QStringLiteral("Nein"));
    EXPECT_EQ(ButtonTexts(*no), (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
}

// Presses the button with the given text in the modal box once it is open.
void AnswerNextBox(const QString &buttonText, QString *seenTitle)
{
    // Must be called before Show: the zero timer fires only once an event loop runs, which is then
    // the box's own. As long as no message box is the active modal widget, it queues itself again.
    // If no button carries the text, nothing is clicked and Show doesn't return. seenTitle is
    // written from the timer, so it has to outlive the box.
    QTimer::singleShot(0, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return AnswerNextBox(buttonText, seenTitle);
        *seenTitle = box->windowTitle();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == buttonText)
                b->click();
    });
}

struct AnswerRow
{
    const char *label;
    MsgButtons buttons;
    const char *press;
    MsgAnswer expected;
};

// Runs once per AnswerRow: press is the button text to click, expected is what Show must return
// for it.
class MessageBoxAnswers : public ::testing::TestWithParam<AnswerRow>
{
};

TEST_P(MessageBoxAnswers, ShowReturnsThePressedButton)
{
    uitest::App();
    QWidget parent;
    parent.show();
    // The box gets a parent that is really on screen; without this wait it could open before its
    // parent window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    app::QtMessageBoxes boxes(QStringLiteral("Pellidor"), &parent);
    QString title;
    AnswerNextBox(QString::fromUtf8(GetParam().press), &title);
    // The answer queued above is delivered inside this call, so title is filled by the time Show
    // returns.
    EXPECT_EQ(boxes.Show("Frage", GetParam().buttons, MsgIcon::Question), GetParam().expected);
    EXPECT_EQ(title, QStringLiteral("Pellidor"));
}

// SkipStop reuses the yes/no answers: skipping one document counts as Yes, ending the run as No.
// The labels spell out umlauts and drop spaces because they become test names.
INSTANTIATE_TEST_SUITE_P(Answers, MessageBoxAnswers,
                         ::testing::Values(AnswerRow{"Ja", MsgButtons::YesNo, "Ja", MsgAnswer::Yes},
                                           AnswerRow{"Nein", MsgButtons::YesNo, "Nein", MsgAnswer::No},
                                           AnswerRow{"JaWhereNeinIsTheDefault", MsgButtons::YesNoDefaultNo, "Ja",
                                                     MsgAnswer::Yes},
                                           AnswerRow{"OK", MsgButtons::Ok, "OK", MsgAnswer::Ok},
                                           AnswerRow{"Ueberspringen", MsgButtons::SkipStop, "Überspringen",
                                                     MsgAnswer::Yes},
                                           AnswerRow{"AblageBeenden", MsgButtons::SkipStop, "Ablage beenden",
                                                     MsgAnswer::No}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(QtPointer, BusyIsAStateAndDefaultRestoresIt)
{
    uitest::App();
    app::QtPointer pointer;
    pointer.Busy();
    // Qt keeps override cursors on a stack. If the second Busy pushed another one, the single
    // Default below would still leave the wait cursor in place.
    pointer.Busy();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    pointer.Default();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(QtProgress, ShortOperationShowsNothing)
{
    uitest::App();
    app::QtProgress progress(QStringLiteral("Pellidor"), nullptr);
    progress.Begin("Dokument wird kopiert …", 1000);
    for (uint64_t done = 0; done <= 1000; done += 10)
        progress.Update(done);
    // The 101 updates, 0 to 1000 in steps of 10, finish well before ShowAfterMs, so no window may
    // flash up even though the total is reached. End must then cope with there being no dialog.
    EXPECT_EQ(progress.dialog(), nullptr);
    progress.End();
}

TEST(QtProgress, LongOperationShowsAModalWindowUntilEnd)
{
    uitest::App();
    app::QtProgress progress(QStringLiteral("Pellidor"), nullptr);
    progress.Begin("Dokument wird kopiert …", 1000);
    progress.Update(100);
    // Sleeping runs no event loop, so a dialog that has become due can come up only in the Update
    // that follows. The 50 ms put that call clearly past the threshold.
    std::this_thread::sleep_for(std::chrono::milliseconds(app::QtProgress::ShowAfterMs + 50));
    progress.Update(500);
    ASSERT_NE(progress.dialog(), nullptr);
    EXPECT_EQ(progress.dialog()->windowTitle(), QStringLiteral("Pellidor"));
    EXPECT_EQ(progress.dialog()->labelText(), QStringLiteral("Dokument wird kopiert …"));
    EXPECT_EQ(progress.dialog()->value(), 500);
    EXPECT_TRUE(progress.dialog()->isModal());
    progress.End();
    EXPECT_EQ(progress.dialog(), nullptr);
}

TEST(ExitProgramEnd, EndsAtOnceWithTheStatusAndRunsNoExitHandler)
{
    // The threadsafe style starts the test program anew for the child instead of carrying on in a
    // plain fork, which matters when Qt or an earlier test has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern "^$" demands an empty stderr. If End went through the normal exit path, the
    // atexit handler would print its text and the match would fail, even with status 3.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handler ran", stderr); });
            app::ExitProgramEnd().End(3);
        },
        ::testing::ExitedWithCode(3), "^$");
}

} // namespace
