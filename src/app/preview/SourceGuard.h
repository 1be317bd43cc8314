#pragma once

#include "import/FileOps.h"
#include "import/ShownDocument.h"
#include "support/Interaction.h"

#include <functional>
#include <optional>
#include <string>

namespace app::preview {

// Keeps what the preview showed (the document's identity when it was
// rendered) and, before filing, makes sure the document is still that one.
// A changed document is shown again and the user decides whether to file it.
// No widgets: the question goes through the message boxes, the new preview
// through `showAgain`, the file system through FileOps.
class SourceGuard : public import::ShownDocument
{
public:
    SourceGuard(support::MessageBoxes &messages, std::function<void()> showAgain,
                import::FileOps &files = import::DefaultFileOps());

    // A page of `path` was shown as the document was at `identity`.
    void Shown(const std::string &path, const import::FileIdentity &identity);
    // Nothing of any document is shown any more (another document, preview hidden).
    void Forget();

    bool ConfirmForFiling(const std::string &path) override;
    bool ConfirmOpened(const std::string &path, const import::FileIdentity &opened) override;

    // How often a document that keeps changing is shown again before the
    // filing is refused.
    static constexpr int MaxRounds = 3;

private:
    // `opened`: the identity of the descriptor the filing reads; without it,
    // of whatever the path names now.
    bool confirm(const std::string &path, const std::optional<import::FileIdentity> &opened);

    support::MessageBoxes &m_messages;
    std::function<void()> m_showAgain;
    import::FileOps &m_files;
    std::string m_path;
    std::optional<import::FileIdentity> m_identity;
};

} // namespace app::preview
