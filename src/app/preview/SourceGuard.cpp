#include "app/preview/SourceGuard.h"

namespace app::preview {

SourceGuard::SourceGuard(support::MessageBoxes &messages, std::function<void()> showAgain, import::FileOps &files)
    : m_messages(messages)
    , m_showAgain(std::move(showAgain))
    , m_files(files)
{
}

void SourceGuard::Shown(const std::string &path, const import::FileIdentity &identity)
{
    m_path = path;
    m_identity = identity;
}

void SourceGuard::Forget()
{
    m_path.clear();
    m_identity.reset();
}

bool SourceGuard::ConfirmForFiling(const std::string &path)
{
    return confirm(path, std::nullopt);
}

bool SourceGuard::ConfirmOpened(const std::string &path, const import::FileIdentity &opened)
{
    return confirm(path, opened);
}

bool SourceGuard::confirm(const std::string &path, const std::optional<import::FileIdentity> &opened)
{
    // Only what was shown can have changed since; a document never shown
    // (preview hidden, not rendered yet) is filed as the dialog always did.
    if (!m_identity || path != m_path)
        return true;
    for (int round = 0; round < MaxRounds; ++round) {
        import::FileIdentity now;
        if (opened)
            now = *opened;
        // A document that is gone or unreadable is the filing's to report.
        else if (m_files.IdentifyPath(path, now) != 0)
            return true;
        if (now == *m_identity)
            return true;
        // What is shown again is what the path names now; for the filing's
        // descriptor that may be another file than the one it holds.
        import::FileIdentity asked = now;
        if (opened && m_files.IdentifyPath(path, asked) != 0)
            asked = now;
        if (m_showAgain)
            m_showAgain();
        const support::MsgAnswer answer
            = m_messages.Show("Das Dokument wurde verändert, nachdem die Vorschau erstellt wurde.\n\n"
                              "Die Vorschau zeigt jetzt den neuen Stand. Soll das veränderte Dokument "
                              "abgelegt werden?",
                              support::MsgButtons::YesNo, support::MsgIcon::Question);
        if (answer != support::MsgAnswer::Yes)
            return false;
        // Agreed to the document as it was when asked; if it changed again
        // meanwhile, or the filing's descriptor names another file, that is
        // another document to look at.
        m_identity = asked;
    }
    m_messages.Show("Das Dokument verändert sich fortlaufend (wird es noch gescannt oder gespeichert?). "
                    "Es wird nicht abgelegt; bitte versuchen Sie es gleich noch einmal.",
                    support::MsgButtons::Ok, support::MsgIcon::Warning);
    return false;
}

} // namespace app::preview
