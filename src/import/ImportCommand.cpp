#include "import/ImportCommand.h"

#include "import/Filing.h"
#include "import/ShownDocument.h"
#include "suite/CallFailed.h"
#include "support/TextUtil.h"

namespace import {

void OkCommand(ImportContext &ctx)
{
    std::string path;
    try {
        if (support::text::TrimSpaces(ctx.CTITEL.Text()).empty()) {
            ctx.CTITEL.SetFocus();
            return;
        }
        // Not trimmed: a sub-heading of blanks is a sub-heading.
        if (ctx.CTITELS.Visible() && ctx.CTITELS.Text().empty()) {
            ctx.messages.Show(ChangeAkteEntryAllowed(ctx) ? "Bitte wählen Sie eine Gruppe aus oder geben Sie diese ein!"
                                                          : "Bitte wählen Sie eine Gruppe aus!",
                              support::MsgButtons::Ok, support::MsgIcon::Information);
            ctx.CTITELS.SetFocus();
            return;
        }
        path = ctx.document.empty() ? ctx.PFilename.Caption() : ctx.document;
    } catch (const suite::CallFailed &) {
        // The command stops at its first failing step, before anything was filed.
        return;
    }
    // Refused, nothing is filed and the dialog stays open.
    if (ctx.shown && !ctx.shown->ConfirmForFiling(path))
        return;
    FilingOutcome outcome;
    FilingOutcome *const callersOutcome = ctx.outcome;
    ctx.outcome = &outcome;
    AddFiles(ctx, path);
    ctx.outcome = callersOutcome;
    if (callersOutcome)
        *callersOutcome = outcome;
    // As with the question before the filing: Nein files nothing and the
    // dialog stays open for the document as it is now.
    if (outcome.outcome == ChangedDeclined)
        return;

    // From here the run ends whatever the filing did, so the record window
    // always learns of it and shows the record as it now is.
    std::string title = "FOLIANT-5 Akte";
    support::WindowHandle handle = support::FindWindowByTitle(title, ctx.windows);
    ctx.pointer.Default();
    if (handle != 0)
        ctx.windows.SendNotice(handle, 0x0100, 0x0100, 13);
    if (ctx.afterFiling) {
        ctx.afterFiling(outcome);
        return;
    }
    ctx.programEnd.End(0);
}

} // namespace import
