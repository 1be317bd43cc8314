/*
 * Drives the Qt controls with simulated mouse, key, wheel, clipboard and input method events and
 * checks what they report to the program. For the combo, a choice by the user raises the click
 * handler, while changes made by the program do not; ComboFixture collects the clicks to show
 * both. For the memo, typed characters pass a handler that may change or drop them, and a limit of
 * 250 characters holds however the text arrives. Label, button and tree are tested without a
 * fixture. Windows are shown and exposed before events are sent where focus or position matters.
 */
#include "app/ui/QtControls.h"

#include "fakes/FakeControls.h"
#include "QtTestApp.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------ combo

class ComboFixture : public ::testing::Test
{
protected:
    ComboFixture()
    {
        uitest::App();
        window = std::make_unique<QWidget>();
        combo = new app::QtNVCombo(QStringLiteral("CTITEL"), window.get());
        combo->setGeometry(10, 10, 300, 23);
        // Stores the text as it stands during the call, so the tests also prove that the new entry
        // is already in the field when the handler runs.
        combo->SetClickHandler([this] { clicks.push_back(combo->Text()); });
        window->resize(400, 300);
        window->show();
        // EXPECT instead of ASSERT, because a constructor cannot return early with a fatal
        // failure.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Entries keep the order given, so the first has index 0. The click handler is already set,
    // and filling must not trigger it.
    void Fill(std::initializer_list<const char *> items)
    {
        for (const char *item : items)
            combo->AddItem(item);
    }

    std::vector<std::string> clicks; // outlives the widgets, which may still report while closing
    std::unique_ptr<QWidget> window;
    // Belongs to window, its parent, and is deleted together with it.
    app::QtNVCombo *combo = nullptr;
};

TEST_F(ComboFixture, ChoosingFromThePopupRaisesClickWithTheChosenEntry)
{
    Fill({"Befund", "Brief", "Labor"});
    // Starts from free text that is in no entry, so the text and index checked below can only come
    // from the click.
    combo->SetText("frei getippt");
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    // The popup is a window of its own. It must be on the screen before the place of an entry can
    // be asked for and clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect item = view->visualRect(view->model()->index(1, 0));
    // Item views take mouse events on their viewport, and visualRect() is given in its
    // coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], "Brief");
    EXPECT_EQ(combo->ListIndex(), 1);
}

TEST_F(ComboFixture, ArrowKeyChoiceRaisesClick)
{
    Fill({"Befund", "Brief"});
    // Selecting by program raises no click, so the single click expected below stems from the
    // arrow key, which moves from entry 0 to 1.
    combo->SetListIndex(0);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], "Brief");
}

struct ProgramChange
{
    const char *label;
    std::function<void(app::QtNVCombo &)> change;
};

// ComboFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class ComboProgramChange : public ComboFixture, public ::testing::WithParamInterface<ProgramChange>
{
};

// QComboBox signals currentIndexChanged for changes made in code too, so a click tied to that
// signal would fail these cases.
TEST_P(ComboProgramChange, RaisesNoClick)
{
    Fill({"Befund", "Brief"});
    GetParam().change(*combo);
    EXPECT_TRUE(clicks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ComboProgramChange,
    ::testing::Values(ProgramChange{"SetText", [](app::QtNVCombo &c) { c.SetText("Brief"); }},
                      ProgramChange{"SetListIndex", [](app::QtNVCombo &c) { c.SetListIndex(1); }},
                      ProgramChange{"SetListIndexNone", [](app::QtNVCombo &c) { c.SetListIndex(-1); }},
                      ProgramChange{"AddItem", [](app::QtNVCombo &c) { c.AddItem("Labor"); }},
                      ProgramChange{"Clear", [](app::QtNVCombo &c) { c.Clear(); }},
                      ProgramChange{"ClearThenAddItem", [](app::QtNVCombo &c) {
                                        // Refilling is a case of its own: a plain QComboBox
                                        // selects the first entry by itself when its list was
                                        // empty.
                                        c.Clear();
                                        c.AddItem("Labor");
                                    }}),
    [](const auto &info) { return std::string(info.param.label); });

// An editable QComboBox looks its text up in the list when editing ends and would select the
// matching entry 0 and report it. Text written by the program must survive the loss of focus
// without click or selection.
TEST_F(ComboFixture, LeavingTheFieldAfterTheProgramWroteAnEntrysTextRaisesNoClick)
{
    Fill({"Akten-Eingang", "Labor"});
    combo->SetText("Akten-Eingang");
    QWidget other(window.get());
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    // The combo must really have the focus first, otherwise moving on to the other widget would
    // not make it lose any.
    combo->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    other.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(combo->ListIndex(), -1);
    EXPECT_EQ(combo->Text(), "Akten-Eingang");
}

TEST_F(ComboFixture, WheelOverAFieldWithoutFocusChoosesNothing)
{
    Fill({"Befund", "Brief"});
    combo->SetListIndex(0);
    QWidget other(window.get());
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    // The focus goes to another widget, since the test is about scrolling past a field the user is
    // not working in.
    other.setFocus();
    const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
    // An angle of -120 is one notch downwards, which would otherwise move the choice from entry 0
    // to entry 1.
    QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    EXPECT_EQ(combo->ListIndex(), 0);
    EXPECT_TRUE(clicks.empty());
}

// A plain QComboBox would jump to index 0 on the first insertion and replace the text with
// "Befund".
TEST_F(ComboFixture, FirstItemAddedToAnEmptyListKeepsTextAndSelection)
{
    combo->SetText("Akten-Eingang");
    combo->AddItem("Befund");
    EXPECT_EQ(combo->Text(), "Akten-Eingang");
    EXPECT_EQ(combo->ListIndex(), -1);
    EXPECT_EQ(combo->ListCount(), 1);
}

// QComboBox::clear() empties the edit field as well. Here the text of the former choice stays
// although no entry is selected any more.
TEST_F(ComboFixture, ClearEmptiesTheListButKeepsTheText)
{
    Fill({"Befund", "Brief"});
    combo->SetListIndex(1);
    combo->Clear();
    EXPECT_EQ(combo->ListCount(), 0);
    EXPECT_EQ(combo->ListIndex(), -1);
    EXPECT_EQ(combo->Text(), "Brief");
}

// Text that matches no entry is accepted as free input; the list neither grows nor changes. The
// umlaut also checks the way to Qt and back.
TEST_F(ComboFixture, SetTextLeavesTheListAlone)
{
    Fill({"Befund"});
    combo->SetText("Röntgen");
    EXPECT_EQ(combo->Text(), "Röntgen");
    EXPECT_EQ(combo->ListCount(), 1);
    EXPECT_EQ(combo->List(0), "Befund");
}

TEST_F(ComboFixture, SetListIndexSelectsAndShowsTheEntry)
{
    Fill({"Befund", "Brief"});
    combo->SetListIndex(1);
    EXPECT_EQ(combo->ListIndex(), 1);
    EXPECT_EQ(combo->Text(), "Brief");
}

class ComboOutOfRange : public ComboFixture, public ::testing::WithParamInterface<int32_t>
{
};

// With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
TEST_P(ComboOutOfRange, ListAndSetListIndexThrow)
{
    Fill({"Befund", "Brief"});
    EXPECT_THROW(combo->List(GetParam()), suite::CallFailed);
    // For SetListIndex, -1 is a valid call that takes the selection away; only List refuses it.
    if (GetParam() != -1) {
        EXPECT_THROW(combo->SetListIndex(GetParam()), suite::CallFailed);
    }
}

INSTANTIATE_TEST_SUITE_P(Indexes, ComboOutOfRange, ::testing::Values(-1, -2, 2, 1000),
                         [](const auto &info) {
                             // Test names may not contain a minus sign, so -2 becomes minus2 and 2
                             // becomes plus2.
                             return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                   : "plus" + std::to_string(info.param);
                         });

struct FindRow
{
    const char *label;
    const char *wanted;
    // Index of the first match, or -1 if there is none.
    int32_t expected;
};

class ComboFind : public ComboFixture, public ::testing::WithParamInterface<FindRow>
{
};

TEST_P(ComboFind, FirstEqualEntry)
{
    // "Befund" stands at 0 and again at 2, so a search that returned the last match would be
    // noticed.
    Fill({"Befund", "Brief", "Befund", "Überweisung"});
    EXPECT_EQ(combo->FindItem(GetParam().wanted), GetParam().expected);
}

// The comparison covers the whole text and respects case: "befund", "Bef" and the empty text all
// find nothing.
INSTANTIATE_TEST_SUITE_P(Rows, ComboFind,
                         ::testing::Values(FindRow{"first_of_two", "Befund", 0}, FindRow{"middle", "Brief", 1},
                                           FindRow{"umlaut", "Überweisung", 3},
                                           FindRow{"other_case", "befund", -1}, FindRow{"prefix", "Bef", -1},
                                           FindRow{"empty", "", -1}, FindRow{"missing", "Labor", -1}),
                         [](const auto &info) { return std::string(info.param.label); });

// By default an editable QComboBox appends the typed text to its list on Return. "Neu" is no entry
// either, so there is nothing to report as chosen.
TEST_F(ComboFixture, TypingAndReturnNeverAddsToTheList)
{
    Fill({"Befund"});
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("Neu"));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(combo->ListCount(), 1);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(ComboFixture, AutoselectSelectsTheTextOnEntry)
{
    combo->setProperty("autoselect", true);
    combo->SetText("Akten-Eingang");
    QWidget other(window.get());
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    // The mouse reason matters: QLineEdit selects its text by itself when entered with Tab, which
    // would hide a missing autoselect.
    combo->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("Akten-Eingang"));
}

TEST_F(ComboFixture, ShownHidesAndShows)
{
    combo->SetShown(false);
    EXPECT_FALSE(combo->Visible());
    EXPECT_FALSE(combo->isVisible());
    combo->SetShown(true);
    EXPECT_TRUE(combo->Visible());
    EXPECT_TRUE(combo->isVisible());
}

TEST_F(ComboFixture, ListHeightLimitsThePopup)
{
    combo->setListHeightTwips(1980);
    const int listPixels = uitest::Twips(1980, combo->logicalDpiY());
    // 1980 twips are 132 pixels at 96 dpi. One row counts as font height plus 4, so a 16 pixel
    // font gives 132 / 20 = 6 rows, rounded down.
    EXPECT_EQ(combo->maxVisibleItems(), listPixels / (combo->fontMetrics().height() + 4));
    EXPECT_EQ(combo->view()->maximumHeight(), listPixels);
}

// Qt does not support exceptions passing through its event handling, so the control has to catch
// them. keyClick delivers the key directly, and an escaping exception would surface in this call.
TEST_F(ComboFixture, FailingHandlerDoesNotEscapeTheEventLoop)
{
    Fill({"Befund", "Brief"});
    combo->SetClickHandler([] { throw suite::CallFailed("catalogue gone"); });
    combo->setFocus();
    EXPECT_NO_THROW(QTest::keyClick(combo, Qt::Key_Down));
}

// ------------------------------------------------------------------- memo

class MemoFixture : public ::testing::Test
{
protected:
    MemoFixture()
    {
        uitest::App();
        memo = std::make_unique<app::QtNVMemo>(QStringLiteral("CMEMO"));
        // The limit that the paste, typing, input method and setPlainText tests below count
        // against.
        memo->setMaxLength(250);
        memo->resize(300, 120);
        memo->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
        memo->setFocus();
    }

    std::unique_ptr<app::QtNVMemo> memo;
};

TEST_F(MemoFixture, TypedCharactersPassTheKeyPressHandlerFirst)
{
    std::vector<int16_t> seen;
    // The key comes by reference, so the handler can exchange it; the value it leaves behind
    // decides what is inserted.
    memo->SetKeyPressHandler([&](int16_t &key, int16_t) {
        seen.push_back(key);
        // At the first key seen holds one entry and the memo none: the handler runs before the
        // insertion.
        EXPECT_EQ(memo->Text().size(), seen.size() - 1); // before the character is taken
    });
    QTest::keyClicks(memo.get(), QStringLiteral("aB1"));
    EXPECT_EQ(seen, (std::vector<int16_t>{'a', 'B', '1'}));
    EXPECT_EQ(memo->Text(), "aB1");
}

// Setting the key to 0 swallows the character, so of "axbx" only "ab" remains. Other keys go
// through unchanged.
TEST_F(MemoFixture, KeyCodeZeroDropsTheKey)
{
    memo->SetKeyPressHandler([](int16_t &key, int16_t) {
        if (key == 'x')
            key = 0;
    });
    QTest::keyClicks(memo.get(), QStringLiteral("axbx"));
    EXPECT_EQ(memo->Text(), "ab");
}

TEST_F(MemoFixture, ChangedKeyCodeInsertsThatCharacter)
{
    memo->SetKeyPressHandler([](int16_t &key, int16_t) {
        if (key == 'a')
            key = 'A';
    });
    QTest::keyClicks(memo.get(), QStringLiteral("ab"));
    EXPECT_EQ(memo->Text(), "Ab");
}

TEST_F(MemoFixture, ShiftIsPassedAsSecondValue)
{
    // Starts at -1, a value the test does not expect, so a handler that was never called would be
    // noticed.
    int16_t shift = -1;
    memo->SetKeyPressHandler([&](int16_t &, int16_t s) { shift = s; });
    QTest::keyClick(memo.get(), Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(shift, 1);
}

// Backspace and the arrow key must do their work without passing the handler, so that it deals
// with characters only.
TEST_F(MemoFixture, EditingKeysAreNotReported)
{
    int reported = 0;
    memo->SetKeyPressHandler([&](int16_t &, int16_t) { ++reported; });
    memo->setPlainText(QStringLiteral("abc"));
    // setPlainText leaves the cursor at the start, where Backspace would have nothing to delete.
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo.get(), Qt::Key_Backspace);
    QTest::keyClick(memo.get(), Qt::Key_Left);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(memo->Text(), "ab");
}

struct PasteRow
{
    const char *label;
    int existing;   // characters already in the memo
    int selected;   // of them selected at the end, replaced by the paste
    QString pasted;
    int expected;   // resulting length
};

class MemoPaste : public MemoFixture, public ::testing::WithParamInterface<PasteRow>
{
};

// The room for a paste is 250 less the characters that remain once the selection is replaced.
TEST_P(MemoPaste, HeldTo250Characters)
{
    const PasteRow &row = GetParam();
    memo->setPlainText(QString(row.existing, QLatin1Char('e')));
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, row.selected);
    // textCursor() returns a copy, so the selection takes effect only when the cursor is set back.
    memo->setTextCursor(cursor);
    QGuiApplication::clipboard()->setText(row.pasted);
    memo->paste();
    EXPECT_EQ(memo->toPlainText().size(), row.expected);
    // What is cut must come from the pasted text, never from the text that was there before.
    EXPECT_TRUE(memo->toPlainText().startsWith(QString(row.existing - row.selected, QLatin1Char('e'))));
}

// In replaces_selection 240 characters remain and 10 of the 30 pasted ones fit. In the last row
// one place is left after the "p", but the next character needs two UTF-16 units, so it is dropped
// whole and the length ends at 249 rather than 250.
INSTANTIATE_TEST_SUITE_P(
    Rows, MemoPaste,
    ::testing::Values(PasteRow{"into_empty", 0, 0, QString(300, QLatin1Char('p')), 250},
                      PasteRow{"fills_the_rest", 240, 0, QString(20, QLatin1Char('p')), 250},
                      PasteRow{"fits", 100, 0, QString(50, QLatin1Char('p')), 150},
                      PasteRow{"already_full", 250, 0, QStringLiteral("ppp"), 250},
                      PasteRow{"replaces_selection", 250, 10, QString(30, QLatin1Char('p')), 250},
                      PasteRow{"keeps_surrogate_pair_whole", 248, 0,
                               QStringLiteral("p") + QString::fromUtf8("\xF0\x9F\x98\x80"), 249}),
    [](const auto &info) { return std::string(info.param.label); });

// From 249 characters only the "x" still fits. A full memo must go on accepting Backspace, or the
// user could not make room.
TEST_F(MemoFixture, TypingStopsAtTheLimitWithoutAHandler)
{
    memo->setPlainText(QString(249, QLatin1Char('e')));
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo.get(), QStringLiteral("xyz"));
    EXPECT_EQ(memo->toPlainText().size(), 250);
    QTest::keyClick(memo.get(), Qt::Key_Backspace);
    EXPECT_EQ(memo->toPlainText().size(), 249);
}

// Input methods commit text without ordinary key presses, so a limit checked only there would miss
// it. Of the 30 characters 10 fit after the 240.
TEST_F(MemoFixture, ComposedInputIsHeldToTheLimit)
{
    memo->setPlainText(QString(240, QLatin1Char('e')));
    memo->moveCursor(QTextCursor::End);
    QInputMethodEvent compose;
    compose.setCommitString(QString(30, QChar(0x00E4)));
    QApplication::sendEvent(memo.get(), &compose);
    EXPECT_EQ(memo->toPlainText().size(), 250);
}

// The limit also applies to text set by the program: 400 characters are cut to 250.
TEST_F(MemoFixture, TextSetByAnyOtherWayIsCutToTheLimit)
{
    memo->setPlainText(QString(400, QLatin1Char('e')));
    EXPECT_EQ(memo->toPlainText().size(), 250);
}

// ---------------------------------------------------- label, button, tree

TEST(QtLabel, CaptionIsPlainUtf8Text)
{
    uitest::App();
    app::QtLabel label(QStringLiteral("Label5"));
    label.SetCaption("Müller, <b>Jörg</b>");
    EXPECT_EQ(label.Caption(), "Müller, <b>Jörg</b>");
    // QLabel's default setting guesses the format and would render the tags; a caption has to
    // appear exactly as given.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.objectName(), QStringLiteral("Label5"));
}

TEST(QtNVButton, PressRaisesClick)
{
    uitest::App();
    QWidget window;
    // The window owns the button and deletes it when the test ends.
    auto *button = new app::QtNVButton(QStringLiteral("NVButton2"), &window);
    button->setText(QStringLiteral("Abbrechen"));
    button->setGeometry(5, 5, 87, 27);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    button->SetClickHandler([&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button->SetVisible(false);
    EXPECT_FALSE(button->Visible());
}

TEST(QtAkteTree, ForwardsEveryCallAndIsNeverShown)
{
    uitest::App();
    // Declared before the tree, which passes its calls on to it, and so destroyed after it.
    fakes::FakeAkteTree definitions;
    definitions.define("BEF", {2, true, "Dr. Berg", "Befund eingegangen"});
    QWidget window;
    app::QtAkteTree tree(QStringLiteral("AkteNew"), definitions, &window);
    tree.LoadDefinitions("/praxis/CONFIG/AKTE/STANDARD.HLA");
    EXPECT_EQ(definitions.loadedPath, "/praxis/CONFIG/AKTE/STANDARD.HLA");
    // The first definition gets index 0; an unknown name gives -1, as checked further down.
    int16_t index = tree.FindEntry("BEF");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(tree.EntryState(index), 2);
    EXPECT_TRUE(tree.EntryCreatesEvent(index));
    EXPECT_EQ(tree.EntryRecipient(index), "Dr. Berg");
    EXPECT_EQ(tree.EntryEventText(index), "Befund eingegangen");
    EXPECT_EQ(tree.FindEntry("XYZ"), -1);
    definitions.failEntryRecipient = true;
    // A failure in the definitions reaches the caller as the same exception type and is not
    // swallowed on the way.
    EXPECT_THROW(tree.EntryRecipient(index), suite::CallFailed);

    // Any other child shown this way would appear together with its window; the tree has to ignore
    // the request.
    tree.show();
    window.show();
    EXPECT_FALSE(tree.isVisible());
}

} // namespace
