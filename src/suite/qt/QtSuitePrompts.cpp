/*
 * Builds the sign-in and recipient dialogs in code, runs each one modally and turns the outcome
 * into an optional value, with nullopt for a cancelled dialog. Both dialogs live on the stack of
 * their method and own their widgets as children, so everything goes when the method returns and
 * answers are copied out before that. MakeButtons supplies the same pair of buttons to both and
 * connects them to accept and reject.
 */
#include "suite/qt/QtSuitePrompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace suite {

namespace {

// Object names the tests rely on:
//   sign-in: dialog "Anmeldung", fields "Benutzer" and "Kennwort", note
//   "Hinweis", buttons "OK" and "Abbrechen";
//   recipient: dialog "Empfaengerauswahl", list "Benutzerliste", buttons "OK"
//   and "Abbrechen".
QDialogButtonBox *MakeButtons(QDialog &dialog)
{
    // The box becomes a child of the dialog, so callers get a pointer they must not delete.
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("OK"));
    cancel->setObjectName(QStringLiteral("Abbrechen"));
    // The default button answers the Enter key, so a typed password can be sent without the mouse.
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

} // namespace

std::optional<SignInAnswer> QtSuitePrompts::AskSignIn(const std::string &user, bool retry)
{
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("Anmeldung"));
    dialog.setWindowTitle(QStringLiteral("Anmeldung"));
    dialog.setModal(true);

    auto *note = new QLabel(&dialog);
    note->setObjectName(QStringLiteral("Hinweis"));
    note->setWordWrap(true);
    // The note never says whether the user or the password was wrong.
    note->setText(retry ? QStringLiteral("Die Anmeldung wurde abgelehnt. Bitte Benutzer und Kennwort prüfen "
                                         "und erneut versuchen, oder Abbrechen wählen.")
                        : QStringLiteral("Bitte melden Sie sich an."));

    auto *userEdit = new QLineEdit(QString::fromStdString(user), &dialog);
    userEdit->setObjectName(QStringLiteral("Benutzer"));
    auto *passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setObjectName(QStringLiteral("Kennwort"));
    passwordEdit->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Benutzer:"), userEdit);
    form->addRow(QStringLiteral("Kennwort:"), passwordEdit);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addWidget(MakeButtons(dialog));

    // The cursor starts in the first field that still needs input: the password when a user name
    // was handed in.
    if (user.empty())
        userEdit->setFocus();
    else
        passwordEdit->setFocus();

    // exec blocks in its own event loop until the dialog closes. Escape and the window's close
    // button count as a rejection, just like Abbrechen.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Blanks around the user name are dropped, but the password is taken exactly as typed, since
    // blanks may belong to it.
    SignInAnswer answer{userEdit->text().trimmed().toStdString(), passwordEdit->text().toStdString()};
    passwordEdit->clear();
    return answer;
}

std::optional<std::string> QtSuitePrompts::AskRecipient(const std::string &title,
                                                        const std::vector<std::pair<std::string, std::string>> &users)
{
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("Empfaengerauswahl"));
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setModal(true);

    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("Benutzerliste"));
    for (const auto &[login, name] : users) {
        // Both texts go into one arg call, so a "%2" inside a display name is not mistaken for the
        // place of the login.
        QString text = name.empty() ? QString::fromStdString(login)
                                    : QStringLiteral("%1 (%2)").arg(QString::fromStdString(name),
                                                                    QString::fromStdString(login));
        // Passing the list as parent also appends the item to it.
        auto *item = new QListWidgetItem(text, list);
        // The login travels as item data, so the answer does not have to be cut out of the visible
        // label.
        item->setData(Qt::UserRole, QString::fromStdString(login));
    }

    QDialogButtonBox *buttons = MakeButtons(dialog);
    // The lookup depends on the object name set in MakeButtons. Renaming the button there would
    // make this pointer null.
    QPushButton *ok = buttons->findChild<QPushButton *>(QStringLiteral("OK"));
    // OK needs a chosen user: a recipient of "" would hand the event to nobody.
    // Only a highlighted entry counts; the list marks its first row current
    // as soon as it gets the focus, without showing it as chosen.
    ok->setEnabled(false);
    QObject::connect(list, &QListWidget::itemSelectionChanged, ok,
                     [ok, list] { ok->setEnabled(!list->selectedItems().isEmpty()); });
    // A double click accepts the dialog directly and does not pass through the OK button or its
    // enabled state.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Bitte den Empfänger wählen:"), &dialog));
    layout->addWidget(list);
    layout->addWidget(buttons);

    // The selection is checked once more because the dialog can be accepted without OK; first()
    // below needs a non-empty list.
    if (dialog.exec() != QDialog::Accepted || list->selectedItems().isEmpty())
        return std::nullopt;
    return list->selectedItems().first()->data(Qt::UserRole).toString().toStdString();
}

} // namespace suite
