#pragma once

#include "import/DialogState.h"

#include "suite/Controls.h"
#include "suite/Host.h"
#include "support/Interaction.h"
#include "support/WindowManager.h"

#include <cstdint>
#include <functional>
#include <string>

namespace import {

class FileOps;
class ShownDocument;

// What one filing came to, for a caller that goes on with another document.
// The outcome of a filing the user stopped because the document, opened for
// the copy, was no longer the one shown.
inline constexpr const char *ChangedDeclined = "changed declined";

struct FilingOutcome
{
    bool filed = false;      // the entry is committed
    std::string outcome;     // the audit outcome: "filed", "refused", "failed", "cancelled", ...
    std::string storedName;  // file name of the stored copy when filed
    std::string reason;      // what the user was told when not filed
};

// A document held under a claim, as the scanner's inbox holds its scans:
// the filing asks right before its entry and tells right after the commit.
class DocumentClaim
{
public:
    virtual ~DocumentClaim() = default;
    // Whether the document is still this workstation's to file; if so, it is
    // taken out of every other workstation's reach under the filing's id.
    // False with a German reason otherwise.
    virtual bool HoldForEntry(int32_t patient, const std::string &filingId, std::string *reason) = 0;
    // The entry is committed.
    virtual void EntryCommitted(int32_t entryId) = 0;
};

// What the OK command and the filing reach: the dialog's controls and state,
// the suite session and the platform, all through narrow interfaces.
struct ImportContext
{
    DialogState &state;
    suite::HostSession &session;

    suite::NVCombo &CGRUPPE;
    suite::NVCombo &CTITELS;
    suite::NVCombo &CTITEL;
    suite::NVMemo &CMEMO;
    suite::Label &MATCH;
    suite::Label &PFilename;
    suite::AkteTreeV2 &AkteNew;

    support::MessageBoxes &messages;
    support::Pointer &pointer;
    support::Beeper &beeper;
    support::Progress &progress;
    support::Clock &clock;
    support::WindowManager &windows;
    support::ProgramEnd &programEnd;

    // Pellidor asks whether to delete the source after filing; PellidorNA never does.
    bool asksSourceRemoval = true;

    // The file operations of the copy; nullptr means the platform's own.
    FileOps *files = nullptr;

    // The document to file when it is not the caption's text (a name that is
    // not valid UTF-8 is shown with replacements, but filed by its bytes).
    std::string document = std::string();
    // Set while the document is held under a claim.
    DocumentClaim *claim = nullptr;

    // What the preview showed of the document; nullptr when nothing was shown.
    ShownDocument *shown = nullptr;

    // Filled by the filing when set.
    FilingOutcome *outcome = nullptr;
    // Set by a caller that files several documents in one run: the OK
    // command hands it the outcome instead of ending the program.
    std::function<void(const FilingOutcome &)> afterFiling = nullptr;
};

} // namespace import
