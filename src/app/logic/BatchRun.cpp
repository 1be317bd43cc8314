#include "app/logic/BatchRun.h"

#include "app/logic/Guard.h"
#include "app/logic/ImportDialogLogic.h"

#include <chrono>
#include <thread>

namespace app {

namespace {

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

BatchRun::BatchRun(DialogControls &controls, Platform &p) : c(controls), platform(p) {}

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

bool BatchRun::OpenInbox(const std::string &userProfile, const std::string &stdConf)
{
    const import::InboxSettings settings = import::ReadInboxSettings(userProfile, stdConf);
    m_inboxFolder = settings.folder;
    auto inbox = std::make_unique<import::Inbox>(settings, m_host);
    std::string reason;
    if (!inbox->Open(&reason)) {
        platform.messages.Show(reason, support::MsgButtons::Ok, support::MsgIcon::Error);
        platform.programEnd.End(2);
        return false;
    }
    m_inbox = std::move(inbox);
    auto first = ClaimFromInbox();
    if (!first) {
        platform.messages.Show("Im Scan-Eingang " + m_inboxFolder + " liegt kein fertiges Dokument.",
                               support::MsgButtons::Ok, support::MsgIcon::Information);
        m_inbox.reset();
        platform.programEnd.End(0);
        return false;
    }
    m_current = *first;
    return true;
}

// The next ready document. A scan still being written holds the run for at
// most its still time and a little more, so that a stack just scanned is
// taken whole; past that, "none ready" ends the run.
std::optional<std::string> BatchRun::ClaimFromInbox()
{
    auto claimed = m_inbox->ClaimNext(std::chrono::steady_clock::now());
    if (claimed || m_inbox->Waiting() == 0)
        return claimed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(m_inbox->StillSeconds() + 2);
    platform.pointer.Busy();
    while (!claimed && m_inbox->Waiting() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        claimed = m_inbox->ClaimNext(std::chrono::steady_clock::now());
    }
    platform.pointer.Default();
    return claimed;
}

void BatchRun::ShowCurrent()
{
    const size_t position = m_done.size() + 1;
    std::string text = "Dokument " + std::to_string(position);
    if (!m_fromInbox)
        text += " von " + std::to_string(m_total);
    else
        text += " aus dem Scan-Eingang";
    Try([&] { c.PFilename.SetCaption(m_current); });
    Try([&] { c.window.ShowPosition(text); });
    if (m_onCurrentDocument)
        Try([&] { m_onCurrentDocument(m_current); });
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
        if (m_inbox) {
            const std::string left = m_inbox->GiveBack(m_current);
            d.result += left.empty() ? " (liegt wieder im Scan-Eingang)" : " (" + left + ")";
        }
    }
    m_done.push_back(std::move(d));
    Advance();
}

void BatchRun::Cancel()
{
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
        next = ClaimFromInbox();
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

void BatchRun::Finish(const std::string &closing)
{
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
    const bool allFiled = filed == m_done.size();
    platform.messages.Show(text, support::MsgButtons::Ok,
                           allFiled ? support::MsgIcon::Information : support::MsgIcon::Warning);
    m_inbox.reset(); // an unexpected claim still held goes back
    platform.programEnd.End(allFiled ? 0 : 3);
}

} // namespace app
