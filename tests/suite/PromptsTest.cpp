/*
 * Drives the real Qt dialogs for sign-in and choice of recipient without a user or a screen. Each
 * test first queues a driver with WhenDialogOpens() and then makes the blocking prompt call; the
 * driver runs inside the dialog's own event loop, fills in widgets found by object name and clicks
 * a button. Values seen in the dialog are copied to locals and compared after the call has
 * returned.
 */
#include "suite/qt/QtSuitePrompts.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Makes the one QApplication of the process on first use and returns the same one afterwards.
// QApplication keeps referring to argc and argv, so these are static as well.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "suite_test";
    static char *argv[] = {name, nullptr};
    // Has to happen before the application is constructed, because the platform is chosen then. A
    // platform set from outside is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Runs `drive` on the modal dialog once it is open. The dialog runs its own
// event loop inside the call under test, so the driver is queued first.
void WhenDialogOpens(std::function<void(QDialog &)> drive)
{
    // A timer of 0 ms fires once an event loop runs, which is the one the dialog starts. `drive`
    // is captured by copy, since this function has returned by then.
    QTimer::singleShot(0, [drive] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog open";
            return;
        }
        // Nothing may throw through Qt's event loop: a missing widget fails
        // the test and closes the dialog.
        try {
            drive(*dialog);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            dialog->reject();
        }
    });
}

// Finds a widget by type and object name, so names such as "Benutzerliste" are a contract between
// the dialogs and these tests. It throws where an assertion could not return a reference;
// WhenDialogOpens() catches that.
template <typename T>
T &Child(QDialog &dialog, const char *name)
{
    T *child = dialog.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        throw std::runtime_error(std::string("widget not found: ") + name);
    return *child;
}

class PromptsTest : public testing::Test
{
protected:
    PromptsTest() { App(); }
    suite::QtSuitePrompts prompts;
};

TEST_F(PromptsTest, SignInReturnsWhatWasTyped)
{
    QString title, shownUser, note;
    bool hidden = false;
    // Capturing by reference works because the driver runs while AskSignIn() is still blocking,
    // when these locals are alive.
    WhenDialogOpens([&](QDialog &d) {
        title = d.windowTitle();
        shownUser = Child<QLineEdit>(d, "Benutzer").text();
        note = Child<QLabel>(d, "Hinweis").text();
        auto &password = Child<QLineEdit>(d, "Kennwort");
        hidden = password.echoMode() == QLineEdit::Password;
        password.setText(QStringLiteral("Geheim#1"));
        Child<QPushButton>(d, "OK").click();
    });
    auto answer = prompts.AskSignIn("anna", false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->user, "anna");
    EXPECT_EQ(answer->password, "Geheim#1");
    EXPECT_EQ(title, QStringLiteral("Anmeldung"));
    EXPECT_EQ(shownUser, QStringLiteral("anna"));
    EXPECT_TRUE(hidden);
    // The hint about a refusal belongs to a repeated attempt; the next test expects it with the
    // second argument true.
    EXPECT_FALSE(note.contains(QStringLiteral("abgelehnt")));
}

TEST_F(PromptsTest, SignInAfterRefusalSaysSoAndTakesAnotherUser)
{
    QString note;
    WhenDialogOpens([&](QDialog &d) {
        note = Child<QLabel>(d, "Hinweis").text();
        // The outer blanks have to be gone from the answer, which is expected as "bernd".
        Child<QLineEdit>(d, "Benutzer").setText(QStringLiteral(" bernd "));
        Child<QLineEdit>(d, "Kennwort").setText(QStringLiteral("x"));
        Child<QPushButton>(d, "OK").click();
    });
    auto answer = prompts.AskSignIn("anna", true);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->user, "bernd");
    EXPECT_TRUE(note.contains(QStringLiteral("abgelehnt")));
}

TEST_F(PromptsTest, SignInCancelled)
{
    WhenDialogOpens([](QDialog &d) {
        // A password is typed before the cancel to show that it is dropped and not returned.
        Child<QLineEdit>(d, "Kennwort").setText(QStringLiteral("Geheim#1"));
        Child<QPushButton>(d, "Abbrechen").click();
    });
    EXPECT_FALSE(prompts.AskSignIn("anna", false).has_value());
}

TEST_F(PromptsTest, RecipientChosenFromTheList)
{
    QString title;
    int count = 0;
    bool okAtFirst = true;
    bool okWithoutHighlight = true;
    WhenDialogOpens([&](QDialog &d) {
        title = d.windowTitle();
        auto &list = Child<QListWidget>(d, "Benutzerliste");
        count = list.count();
        auto &ok = Child<QPushButton>(d, "OK");
        okAtFirst = ok.isEnabled();
        // What the list does on getting the focus: a current row, nothing highlighted.
        list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
        // Read between the two steps: row 0 is current but not selected, so OK must still be off.
        okWithoutHighlight = ok.isEnabled();
        // Without a flag setCurrentRow() also selects the row, which enables OK. Row 1 is the
        // second user, and the answer is his login, not the display name shown beside it.
        list.setCurrentRow(1);
        ok.click();
    });
    auto chosen = prompts.AskRecipient("Empfänger auswählen", {{"anna", "Dr. Anna Arzt"}, {"bernd", "Bernd Berger"}});
    EXPECT_EQ(chosen, std::optional<std::string>("bernd"));
    EXPECT_EQ(title, QStringLiteral("Empfänger auswählen"));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(okAtFirst) << "OK needs a chosen user";
    EXPECT_FALSE(okWithoutHighlight) << "a merely current row is not a choice";
}

TEST_F(PromptsTest, RecipientCancelled)
{
    WhenDialogOpens([](QDialog &d) {
        // Even with a user selected, cancelling gives no answer.
        Child<QListWidget>(d, "Benutzerliste").setCurrentRow(0);
        Child<QPushButton>(d, "Abbrechen").click();
    });
    EXPECT_FALSE(prompts.AskRecipient("Empfänger auswählen", {{"anna", "Dr. Anna Arzt"}}).has_value());
}

} // namespace
