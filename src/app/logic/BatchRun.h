#pragma once

#include "app/DialogView.h"
#include "import/DialogState.h"
#include "import/ImportContext.h"
#include "import/Inbox.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace records {
class RecordStore;
}

namespace app {

struct Platform;

// Several documents filed one after another in one dialog: from the command
// line, or claimed one by one from the scanner's inbox. Keeps what became of
// each document and shows the summary at the end.
class BatchRun
{
public:
    BatchRun(DialogControls &controls, Platform &platform);
    ~BatchRun();
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;

    // Command-line documents, the first of which the dialog files first.
    void StartDocuments(const std::vector<std::string> &documents);
    // The inbox; `host` names this workstation in the inbox's claim folder.
    void StartInbox(const std::string &host);

    bool Active() const { return m_active; }
    bool FromInbox() const { return m_fromInbox; }
    // The inbox is to be opened once the user's profile is known.
    bool InboxPending() const { return m_fromInbox && !m_inbox; }
    // The document the dialog files now (its path's bytes as they are).
    const std::string &Current() const { return m_current; }
    // No document is shown: the run waits for a scan still being written.
    bool LookingForScan() const { return m_looking; }

    // Opens the inbox named by the user's profile (else STDCONF.INI), settles
    // what ended runs left held, and claims the first ready document. False
    // when the program ends instead. `login` and `program` go into audit
    // lines of filings found committed.
    bool OpenInbox(const import::DialogState &state, const std::string &login, const std::string &program);

    // The current document in the dialog: its path, the position in the
    // caption, and the preview told; or, while no scan is ready yet, that
    // the run waits for one.
    void ShowCurrent();
    // What the filing of the current document needs of the run: the path to
    // file and, for a scan of the inbox, its claim.
    void PrepareFiling(import::ImportContext &ctx);
    // After the OK command: the outcome counted, the document leaves the
    // inbox or goes back into it, and the next one follows.
    void DocumentFiled(const import::FilingOutcome &outcome);
    // Abbrechen or the close box: this document only, or the whole run.
    void Cancel();
    // Whatever is still claimed goes back into the inbox.
    void ReleaseClaims() { m_inbox.reset(); }

    // Told the path of each document as it becomes the one the dialog files.
    void SetCurrentDocumentHandler(std::function<void(const std::string &path)> handler)
    {
        m_onCurrentDocument = std::move(handler);
    }
    // Called before the next document is shown, so the dialog can clear the
    // choices that belong to one document only.
    void SetNextDocumentHandler(std::function<void(const std::string &path)> handler)
    {
        m_onNextDocument = std::move(handler);
    }

    // How often the inbox is looked at while a scan is still being written.
    static constexpr std::chrono::milliseconds LookEvery{250};

private:
    struct Done
    {
        std::string name;   // as the summary shows it
        std::string result; // German, after the name
        bool filed = false;
    };
    class InboxClaim;

    std::optional<int32_t> LookUpFiling(const import::HeldScan &held);
    void LogRecovered(const import::RecoveredFiling &recovered);
    void LookForScan();
    void StartLooking();
    void Advance();
    void Finish(const std::string &closing);
    std::string NotReadyText() const;

    DialogControls &c;
    Platform &platform;
    bool m_active = false;
    bool m_fromInbox = false;
    std::string m_host;
    std::vector<std::string> m_waiting; // command-line documents not shown yet
    size_t m_total = 0;                 // command line: all documents
    std::string m_current;              // the document the dialog files now
    std::vector<Done> m_done;
    std::unique_ptr<import::Inbox> m_inbox;
    std::unique_ptr<InboxClaim> m_claim;
    std::string m_inboxFolder;
    bool m_looking = false;
    std::chrono::steady_clock::time_point m_lookUntil;
    // Steps scheduled for later hold this and do nothing once the run is gone.
    std::shared_ptr<BatchRun *> m_self;
    // For filings that ended runs left held: the records they went to.
    import::DialogState m_state;
    std::string m_login;
    std::string m_program;
    std::unique_ptr<records::RecordStore> m_store;
    std::function<void(const std::string &)> m_onCurrentDocument;
    std::function<void(const std::string &)> m_onNextDocument;
};

} // namespace app
