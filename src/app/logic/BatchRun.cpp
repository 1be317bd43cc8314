#include "app/logic/BatchRun.h"

#include "app/logic/Guard.h"
#include "app/logic/ImportDialogLogic.h"
#include "import/AuditLog.h"
#include "records/Store.h"
#include "support/Profile.h"
#include "support/Sha256.h"
#include "support/TextUtil.h"
#include "support/Workstation.h"

namespace app {

namespace {

// The name as the summary shows it: the last part of the path, with a
// replacement for bytes that are no UTF-8.
std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return support::text::ShownAsUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

// The claim on the scan the dialog files now, as the filing reaches it.
class BatchRun::InboxClaim : public import::DocumentClaim
{
public:
    explicit InboxClaim(BatchRun &run) : m_run(run) {}

    bool HoldForEntry(int32_t patient, const std::string &filingId, std::string *reason) override
    {
        auto held = m_run.m_inbox->HoldForEntry(m_run.m_current, patient, filingId, reason);
        if (!held)
            return false;
        m_run.m_current = *held;
        return true;
    }
    void EntryCommitted(int32_t entryId) override
    {
        m_run.m_current = m_run.m_inbox->MarkCommitted(m_run.m_current, entryId);
    }

private:
    BatchRun &m_run;
};

BatchRun::BatchRun(DialogControls &controls, Platform &p)
    : c(controls), platform(p), m_self(std::make_shared<BatchRun *>(this))
{
}

BatchRun::~BatchRun() = default;

void BatchRun::StartDocuments(const std::vector<std::string> &documents)
{
    m_active = true;
    m_total = documents.size();
    m_current = documents.front();
    m_waiting.assign(documents.begin() + 1, documents.end());
}

void BatchRun::StartInbox(const std::string &host)
{
    m_active = true;
    m_fromInbox = true;
    m_host = host;
}

// Whether the entry of a filing an ended run left held exists. The server
// keeps each entry's filing id; the record files never leave an outcome
// open, so there the scan's content tells: an entry of the patient that
// holds it is the one its filing committed.
std::optional<int32_t> BatchRun::LookUpFiling(const import::HeldScan &held)
{
    std::string reason;
    if (!m_store) {
        m_store = records::OpenRecordStore({m_state.RecordStoreRoot, records::ServerSetting(m_state.StdConfFile),
                                            support::WorkstationName(), m_program},
                                           &reason);
        if (!m_store)
            return std::nullopt;
    }
    if (m_store->IsServer())
        return m_store->FindFiling(held.patient, held.filingId, &reason);
    records::DocumentChecksum sum;
    if (support::Sha256OfFile(held.folder + "/" + held.name, sum.sha256, sum.size) != 0)
        return std::nullopt;
    std::string error;
    const auto earlier = m_store->FindSameDocument(
        held.patient, sum,
        [](const std::string &quelle) {
            std::string path = quelle;
            const std::string app = "{APPPATH}";
            if (path.rfind(app, 0) == 0)
                path.replace(0, app.size(), support::DataRoot());
            return path;
        },
        &error);
    if (!error.empty())
        return std::nullopt;
    return earlier ? earlier->id : 0;
}

// The audit line a run ended after its commit could not write.
void BatchRun::LogRecovered(const import::RecoveredFiling &recovered)
{
    // A store that writes each entry's "filed" row with the entry has it
    // already; only a scan that could not be moved out is worth a line then.
    if (m_store && m_store->KeepsEventsAndAudit() && recovered.left.empty())
        return;
    import::AuditRecord line;
    line.outcome = "filed";
    line.workstation = support::WorkstationName();
    line.login = m_login;
    line.patient = recovered.held.patient;
    line.document = m_inboxFolder + "/" + recovered.held.name;
    line.entryId = recovered.held.entryId;
    line.reason = "nach einem Abbruch aus Eintrag und Scan nachgetragen (Ablage " + recovered.held.filingId + ")"
                  + (recovered.left.empty() ? std::string() : "; der Scan " + recovered.left);
    import::RecordAudit(m_store.get(), line, recovered.held.filingId, platform.clock.Now());
}

bool BatchRun::OpenInbox(const import::DialogState &state, const std::string &login, const std::string &program)
{
    m_state = state;
    m_login = login;
    m_program = program;
    const import::InboxSettings settings = import::ReadInboxSettings(state.UserProfileFile, state.StdConfFile);
    m_inboxFolder = settings.folder;
    auto inbox = std::make_unique<import::Inbox>(settings, m_host);
    std::string reason;
    if (!inbox->Open(&reason, [this](const import::HeldScan &held) { return LookUpFiling(held); })) {
        platform.messages.Show(reason, support::MsgButtons::Ok, support::MsgIcon::Error);
        platform.programEnd.End(2);
        return false;
    }
    m_inbox = std::move(inbox);
    m_claim = std::make_unique<InboxClaim>(*this);
    for (const import::RecoveredFiling &recovered : m_inbox->Recovered())
        LogRecovered(recovered);
    if (!m_inbox->StillHeld().empty()) {
        std::string text = "Aus einer früheren Ablage liegen Scans noch in Arbeit:";
        for (const std::string &line : m_inbox->StillHeld())
            text += "\n" + line;
        platform.messages.Show(text, support::MsgButtons::Ok, support::MsgIcon::Warning);
    }
    auto first = m_inbox->ClaimNext(std::chrono::steady_clock::now());
    if (!first && m_inbox->Waiting() == 0) {
        platform.messages.Show("Im Scan-Eingang " + support::text::ShownAsUtf8(m_inboxFolder)
                                   + " liegt kein fertiges Dokument.",
                               support::MsgButtons::Ok, support::MsgIcon::Information);
        m_inbox.reset();
        platform.programEnd.End(0);
        return false;
    }
    if (first)
        m_current = *first;
    else
        StartLooking();
    return true;
}

// A scan still being written is waited for by looks from the event loop, at
// most its still time and a little more, so that a stack just scanned is
// taken whole; past that, "none ready" ends the run.
void BatchRun::StartLooking()
{
    m_looking = true;
    m_current.clear();
    m_lookUntil = std::chrono::steady_clock::now() + std::chrono::seconds(m_inbox->StillSeconds() + 2);
}

void BatchRun::LookForScan()
{
    if (!m_looking || !m_inbox)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (auto claimed = m_inbox->ClaimNext(now)) {
        m_looking = false;
        m_current = *claimed;
        if (m_onNextDocument)
            m_onNextDocument(m_current);
        ShowCurrent();
        Try([&] { c.CTITEL.SetFocus(); });
        return;
    }
    if (m_inbox->Waiting() == 0 || now >= m_lookUntil) {
        m_looking = false;
        Finish(m_done.empty() ? std::string() : "Im Scan-Eingang liegt kein fertiges Dokument mehr.");
        return;
    }
    std::weak_ptr<BatchRun *> self = m_self;
    platform.scheduler.After(LookEvery, [self] {
        if (auto run = self.lock())
            (*run)->LookForScan();
    });
}

void BatchRun::ShowCurrent()
{
    if (m_looking) {
        Try([&] { c.PFilename.SetCaption(""); });
        Try([&] { c.window.ShowPosition("Warten auf Scans, die noch geschrieben werden …"); });
        if (m_onCurrentDocument)
            Try([&] { m_onCurrentDocument(""); });
        std::weak_ptr<BatchRun *> self = m_self;
        platform.scheduler.After(LookEvery, [self] {
            if (auto run = self.lock())
                (*run)->LookForScan();
        });
        return;
    }
    const size_t position = m_done.size() + 1;
    std::string text = "Dokument " + std::to_string(position);
    if (!m_fromInbox)
        text += " von " + std::to_string(m_total);
    else
        text += " aus dem Scan-Eingang";
    Try([&] { c.PFilename.SetCaption(support::text::ShownAsUtf8(m_current)); });
    Try([&] { c.window.ShowPosition(text); });
    if (m_onCurrentDocument)
        Try([&] { m_onCurrentDocument(m_current); });
}

void BatchRun::PrepareFiling(import::ImportContext &ctx)
{
    ctx.document = m_current;
    if (m_fromInbox) {
        // A document of the inbox leaves it by the inbox's own rule.
        ctx.asksSourceRemoval = false;
        ctx.claim = m_claim.get();
    }
}

void BatchRun::DocumentFiled(const import::FilingOutcome &outcome)
{
    Done d{NameOf(m_current), {}, outcome.filed};
    if (outcome.filed) {
        d.result = "abgelegt als " + outcome.storedName;
        if (m_inbox) {
            const std::string left = m_inbox->MoveOutFiled(m_current, platform.clock.Now());
            if (!left.empty()) {
                platform.messages.Show(left, support::MsgButtons::Ok, support::MsgIcon::Warning);
                d.result += " (" + left + ")";
            }
        }
    } else {
        d.result = "nicht abgelegt: " + (outcome.reason.empty() ? outcome.outcome : outcome.reason);
        if (!m_inbox) {
            // A document of the command line stays where it is.
        } else if (outcome.outcome == "outcome unknown") {
            // The entry may stand: the scan stays held, out of every
            // workstation's reach, until its filing id decides.
            d.result += " (bleibt in Arbeit unter " + support::text::ShownAsUtf8(m_current)
                        + ", bis feststeht, ob der Eintrag besteht)";
        } else if (outcome.outcome == "claim lost") {
            // Another workstation took it back: it is not this one's to return.
        } else {
            const std::string left = m_inbox->GiveBack(m_current);
            d.result += left.empty() ? " (liegt wieder im Scan-Eingang)" : " (" + left + ")";
        }
    }
    m_done.push_back(std::move(d));
    Advance();
}

void BatchRun::Cancel()
{
    if (m_looking) {
        m_looking = false;
        Finish("Die Ablage wurde beendet, bevor ein weiterer Scan fertig war.");
        return;
    }
    const std::string name = NameOf(m_current);
    const bool skip = platform.messages.Show("Möchten Sie das Dokument \u201E" + name
                                                 + "\u201C überspringen und mit dem nächsten weitermachen, oder "
                                                   "die Ablage hier beenden?",
                                             support::MsgButtons::SkipStop, support::MsgIcon::Question)
                      == support::MsgAnswer::Yes;
    std::string result = skip ? "übersprungen" : "übersprungen, Ablage beendet";
    if (m_inbox) {
        const std::string left = m_inbox->GiveBack(m_current);
        result += left.empty() ? " (liegt wieder im Scan-Eingang)" : " (" + left + ")";
    }
    m_done.push_back({name, result, false});
    if (skip) {
        Advance();
        return;
    }
    for (const std::string &path : m_waiting)
        m_done.push_back({NameOf(path), "nicht bearbeitet (Ablage beendet)", false});
    m_waiting.clear();
    Finish({});
}

// The next document with the group and sub-heading kept; title, match code
// and description are chosen anew for each document.
void BatchRun::Advance()
{
    std::optional<std::string> next;
    if (m_inbox) {
        next = m_inbox->ClaimNext(std::chrono::steady_clock::now());
        if (!next && m_inbox->Waiting() != 0) {
            StartLooking();
            ShowCurrent();
            return;
        }
    } else if (!m_waiting.empty()) {
        next = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
    }
    if (!next) {
        Finish(m_inbox ? "Im Scan-Eingang liegt kein fertiges Dokument mehr." : std::string());
        return;
    }
    m_current = *next;
    if (m_onNextDocument)
        m_onNextDocument(m_current);
    ShowCurrent();
    Try([&] { c.CTITEL.SetFocus(); });
}

// Every document seen in the inbox that was not ready, and why.
std::string BatchRun::NotReadyText() const
{
    std::string text;
    if (!m_inbox)
        return text;
    for (const auto &[name, why] : m_inbox->NotReady())
        text += "\n- " + support::text::ShownAsUtf8(name) + ": " + why;
    return text.empty() ? text : "\n\nNicht fertig und nicht abgelegt:" + text;
}

void BatchRun::Finish(const std::string &closing)
{
    if (m_done.empty()) {
        // Nothing was ever shown: no scan got ready while the run waited.
        platform.messages.Show("Im Scan-Eingang " + support::text::ShownAsUtf8(m_inboxFolder)
                                   + " liegt kein fertiges Dokument." + NotReadyText(),
                               support::MsgButtons::Ok, support::MsgIcon::Information);
        m_inbox.reset();
        platform.programEnd.End(0);
        return;
    }
    size_t filed = 0;
    std::string list;
    for (size_t i = 0; i < m_done.size(); ++i) {
        filed += m_done[i].filed ? 1 : 0;
        list += "\n" + std::to_string(i + 1) + ". " + m_done[i].name + ": " + m_done[i].result;
    }
    std::string text = "Ablage beendet: " + std::to_string(filed) + " von " + std::to_string(m_done.size())
                       + (m_done.size() == 1 ? " Dokument" : " Dokumenten") + " abgelegt.\n" + list;
    if (!closing.empty())
        text += "\n\n" + closing;
    text += NotReadyText();
    const bool allFiled = filed == m_done.size();
    platform.messages.Show(text, support::MsgButtons::Ok,
                           allFiled ? support::MsgIcon::Information : support::MsgIcon::Warning);
    m_inbox.reset(); // an unexpected claim still held goes back
    platform.programEnd.End(allFiled ? 0 : 3);
}

} // namespace app
