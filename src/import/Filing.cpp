#include "import/Filing.h"

#include "import/AuditLog.h"
#include "import/DocumentCopy.h"
#include "import/DocumentType.h"
#include "import/FileOps.h"
#include "import/RecordEventHandOver.h"
#include "import/ShownDocument.h"
#include "import/StoredName.h"

#include "records/Checksums.h"
#include "records/RecordStore.h"
#include "records/RecordWithdrawal.h"
#include "records/Store.h"
#include "records/StoredCopies.h"
#include "suite/CallFailed.h"
#include "support/Profile.h"
#include "support/Standardprozeduren.h"
#include "support/SystemError.h"
#include "support/Workstation.h"
#include "support/TextUtil.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace import {

namespace {

using support::MsgAnswer;
using support::MsgButtons;
using support::MsgIcon;

// The match code of an entry filed without a title from the catalogue.
constexpr const char *ExternalFileMatch = "QTX_EXT_FILE_LNK";

// A value read from the suite, or nothing when the call failed.
template <class F>
auto Try(F &&f) -> std::optional<decltype(f())>
{
    try {
        return f();
    } catch (const suite::CallFailed &) {
        return std::nullopt;
    }
}

std::string ReplaceAll(std::string text, const std::string &what, const std::string &with, bool ignoreCase)
{
    if (what.empty())
        return text;
    const std::string key = ignoreCase ? support::text::Upper(what) : what;
    size_t from = 0;
    for (;;) {
        const std::string haystack = ignoreCase ? support::text::Upper(text) : text;
        size_t at = haystack.find(key, from);
        if (at == std::string::npos)
            return text;
        text.replace(at, what.size(), with);
        from = at + with.size();
    }
}

// A whole text that is a number, or nothing ("", "abc", "0abc").
std::optional<double> StrictNumber(const std::string &value)
{
    std::string_view s = support::text::TrimSpaceTabCrVtFf(value);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double number = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return number;
}

std::chrono::year_month_day LocalDate(std::chrono::system_clock::time_point now)
{
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return std::chrono::year{local.tm_year + 1900} / std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)}
           / std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

class SessionPatientNumbers : public records::PatientNumbers
{
public:
    explicit SessionPatientNumbers(suite::HostSession &session) : m_session(session) {}
    std::string PatientNumber() override { return m_session.Patient().PatientNumber(); }
    std::string CaseNumber(int32_t patientId) override { return m_session.Patient().CaseNumber(patientId); }

private:
    suite::HostSession &m_session;
};

std::string DocumentStoreRoot(const DialogState &state)
{
    // The profile reader expands only "{APPPATH}" in exactly this form; the
    // suite's own tools accept any letter case here, so the rest is done now.
    std::string root = support::ReadProfileString(state.StdConfFile, "PATH", "DATA");
    if (root.empty())
        return support::DataRoot() + "/DATA";
    return ReplaceAll(root, "{APPPATH}", support::DataRoot(), true);
}

bool MayInsert(ImportContext &ctx, const std::string &match)
{
    try {
        auto &users = ctx.session.UserSettings();
        return users.GetAccessRight(users.UserName(), match, 0) >= 2;
    } catch (const suite::CallFailed &) {
        return false; // an unanswered permission query is a refusal
    }
}

// "2025-03-09" as "09.03.2025"; anything else as it stands.
std::string GermanDate(const std::string &iso)
{
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-')
        return iso;
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// The path with every link resolved, or nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

// A folder as the file system knows it, whatever path reaches it (a link,
// a bind mount, "..", another spelling): its device and inode.
struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderId &, const FolderId &) = default;
};

std::optional<FolderId> IdOfFolder(const std::string &path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// True when `path`, links resolved, lies in one of `folders` or below one:
// a file of the store itself (a stored copy an entry may name, a record
// database, a profile, a workflow file, a log). Each folder above the file
// is compared by device and inode, so no path to it is missed. A file whose
// place cannot be made out counts as inside, so nothing is deleted on a guess.
bool LiesInAny(const std::string &path, const std::vector<FolderId> &folders)
{
    const auto file = RealPath(path);
    if (!file)
        return true;
    std::string folder = *file;
    while (!folder.empty() && folder != "/") {
        folder.erase(folder.rfind('/'));
        if (folder.empty())
            folder = "/";
        const auto id = IdOfFolder(folder);
        if (!id)
            return true;
        if (std::find(folders.begin(), folders.end(), *id) != folders.end())
            return true;
    }
    return false;
}

// The source is the file that was copied, unchanged.
bool StillTheCopiedFile(FileOps &ops, const std::string &path, const FileIdentity &copied)
{
    FileIdentity now;
    return ops.IdentifyPath(path, now) == 0 && now == copied;
}

std::string SourceText(const std::string &storedPath)
{
    // The suite resolves "{APPPATH}" on every workstation, whatever drive or
    // mount the data root has there.
    return ReplaceAll(storedPath, support::DataRoot(), "{APPPATH}", false);
}

// The values of the entry as far as they are known before the copy, to see
// that each fits its field before anything is written. A value that cannot
// be read now is left empty here; the filing reports it later as it always did.
records::AkteEntry ProbeEntry(ImportContext &ctx, const std::optional<std::string> &match)
{
    records::AkteEntry e;
    e.Matchcode = support::text::Upper(match && !match->empty() ? *match : std::string(ExternalFileMatch));
    e.Gruppe = Try([&] { return ctx.CGRUPPE.Text(); }).value_or(std::string());
    e.TitelGruppe = Try([&] { return ctx.CTITELS.Text(); }).value_or(std::string());
    e.ATitle = Try([&] { return ctx.CTITEL.Text(); }).value_or(std::string());
    e.Note = Try([&] { return ctx.CMEMO.Text(); }).value_or(std::string());
    e.AUserID = Try([&] { return ctx.session.UserSettings().UserId(); }).value_or(std::string());
    if (e.AUserID.empty())
        e.AUserID = "HL8";
    return e;
}

} // namespace

bool ChangeAkteEntryAllowed(ImportContext &ctx)
{
    auto user = Try([&] { return ctx.session.UserSettings().UserName(); });
    if (!user)
        return true;
    auto value = support::ReadProfileString(support::DataRoot() + "/CONFIG/USEREXT.INI", *user, "CHANGEAKTEENTRY");
    auto number = StrictNumber(value);
    return !number || *number != 0;
}

namespace {

// How one filing ended, or how a later step about its source went: the
// audit log's outcome word and what goes beside it. Every step of the filing
// returns one, and only Filing::Log turns it into a line.
struct Outcome
{
    std::string kind;       // "filed", "refused", "failed", ... (docs/data-root.md)
    std::string reason;     // what the user was told, for failures and refusals
    std::string storedName; // the stored copy's file name, "" when none is left
    std::string checksum;   // SHA-256 of the copy, once there was one
    int32_t entryId = 0;    // 0: no entry
    EventLeftOut eventLost; // a filed entry whose event was left out: why
};

// A step that either lets the filing go on (nothing) or ends it.
using StepResult = std::optional<Outcome>;

// One press of OK for one document, in the order AddFiles explains.
class Filing
{
public:
    Filing(ImportContext &ctx, const std::string &document)
        : m_ctx(ctx), m_ops(ctx.files ? *ctx.files : DefaultFileOps()), m_document(document)
    {
    }

    // Everything up to the stored entry and its event; the outcome of the filing.
    Outcome Run()
    {
        for (auto step : {&Filing::CheckSettings, &Filing::FitEntry, &Filing::Copy, &Filing::SettleMatchCode,
                          &Filing::AskAboutDuplicate, &Filing::HoldClaim, &Filing::StoreEntry})
            if (StepResult end = (this->*step)())
                return *end;
        return HandOverEvent();
    }

    // After a filed document: the offer to delete its source, when it may be
    // made. Nothing when nothing happened worth a line of its own.
    StepResult OfferSourceRemoval();

    bool Filed() const { return m_filed; }

    // The one place an outcome becomes a line of the audit log. The log is
    // for whoever has to trace a filing later; it never changes what the
    // filing does. (On a practice server the entry's own "filed" row is part
    // of the entry: there no entry stands without its trace.)
    void Log(const Outcome &outcome) const
    {
        AuditRecord line;
        line.workstation = support::WorkstationName();
        line.patient = m_ctx.state.CurrentPatientId;
        line.document = AbsoluteDocument();
        line.login = Login();
        line.outcome = outcome.kind;
        line.reason = outcome.reason;
        line.storedName = outcome.storedName;
        line.checksum = outcome.checksum;
        line.entryId = outcome.entryId;
        // A store that keeps the log wrote the entry's "filed" row in the
        // entry's own transaction.
        const bool loggedWithEntry = m_store && m_store->KeepsEventsAndAudit() && outcome.entryId != 0
            && outcome.kind == "filed" && outcome.reason.empty();
        if (!loggedWithEntry)
            Append(line);
        if (!outcome.eventLost.reason.empty()) {
            // An event whose answer was lost may be stored: never "not stored" then.
            line.outcome = outcome.eventLost.mayBeStored ? "event outcome unknown" : "event not stored";
            line.reason = outcome.eventLost.reason;
            Append(line);
        }
    }

private:
    // Absolute, so that the log still says which file it was when the
    // program's working folder is long forgotten.
    std::string AbsoluteDocument() const
    {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(m_document, ec);
        return ec || m_document.empty() ? m_document : absolute.string();
    }

    std::string Login() const
    {
        return Try([&] { return m_ctx.session.UserSettings().LoginName(); }).value_or(std::string());
    }

    void Append(const AuditRecord &line) const
    {
        RecordAudit(m_store.get(), line, m_filingId, m_ctx.clock.Now(), line.outcome != "outcome unknown");
    }

    // The outcome of the filing so far, ending as `kind`.
    Outcome Ends(const std::string &kind, const std::string &reason = {}) const
    {
        Outcome o;
        o.kind = kind;
        o.reason = reason;
        o.storedName = m_stored.empty() ? std::string() : support::GetFileNameFromPath(m_stored);
        o.checksum = m_copy.sha256;
        o.entryId = m_id;
        return o;
    }

    // Takes the copy back out of the store, under whichever name it has;
    // the outcome names no copy then.
    void WithdrawCopy()
    {
        if (!m_stored.empty())
            m_ops.Remove(m_stored);
        if (!m_temporary.empty())
            m_ops.Remove(m_temporary);
        if (!m_stored.empty())
            m_ops.SyncFolder(m_folder);
        m_stored.clear();
        m_temporary.clear();
    }

    void ShowError(const std::string &text) { m_ctx.messages.Show(text, MsgButtons::Ok, MsgIcon::Error); }

    StepResult CheckSettings();
    StepResult FitEntry();
    StepResult Copy();
    StepResult SettleMatchCode();
    StepResult AskAboutDuplicate();
    StepResult HoldClaim();
    StepResult StoreEntry();
    Outcome HandOverEvent();
    std::string NextStoredPath();
    // The folders whose files the filing never offers to delete: the document
    // store and the record databases that [PATH] names, and the data root's
    // CONFIG, WORKFLOW and LOG, each with its subfolders. Folders that do not
    // exist hold nothing.
    std::vector<FolderId> StoreFolders() const;

    ImportContext &m_ctx;
    FileOps &m_ops;
    const std::string m_document;
    // Opened once by CheckSettings and kept for every later step.
    std::unique_ptr<records::RecordStore> m_store;
    // Stored with the entry, so that an entry whose COMMIT went unanswered
    // can be found again.
    const std::string m_filingId = records::NewFilingId();

    std::optional<std::string> m_match; // the match code as the dialog holds it before the copy
    std::string m_storeRoot;
    std::string m_folder;
    std::string m_fileName;
    records::FieldLimits m_limits;
    std::optional<std::string> m_firstName; // the first stored name to try, fitted
    CopyOutcome m_copy;
    std::string m_temporary; // the complete copy's temporary name, until the entry is committed
    std::string m_stored;    // the stored copy's path once it is named
    records::DocumentChecksum m_checksum;
    int16_t m_index = 0;
    std::optional<std::string> m_group;
    int32_t m_id = 0;
    bool m_filed = false;     // copy and entry stand, the event went or was left out
    bool m_duplicate = false; // an earlier entry of the patient holds the same content
};

StepResult Filing::CheckSettings()
{
    // Without [PATH] AKTEN the record database would land at the root of the
    // file system; nothing is written then. A practice server needs no AKTEN.
    const std::string server = records::ServerSetting(m_ctx.state.StdConfFile);
    if (server.empty() && support::text::TrimSpaceTabCrVtFf(m_ctx.state.RecordStoreRoot).empty()) {
        ShowError("Die Datei " + m_document + " kann nicht abgelegt werden: In der Datei " + m_ctx.state.StdConfFile
                  + " (STDCONF.INI) ist im Abschnitt [PATH] kein Ordner für die Aktendatenbanken "
                    "angegeben (Schlüssel AKTEN).");
        return Ends("failed", "kein Ordner für die Aktendatenbanken ([PATH] AKTEN)");
    }
    // A match code chosen earlier or remembered may no longer be allowed; ask
    // again before anything is written.
    m_match = Try([&] { return m_ctx.MATCH.Caption(); });
    if (m_match && !m_match->empty() && *m_match != ExternalFileMatch && !MayInsert(m_ctx, *m_match)) {
        m_ctx.messages.Show("Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!", MsgButtons::Ok,
                            MsgIcon::None);
        return Ends("refused", "keine Berechtigung für " + *m_match);
    }
    // The store is opened once, before anything is copied: a server that
    // cannot be reached leaves the source and the store as they were.
    // Reaching a server may take seconds: the busy pointer shows it.
    std::string reason;
    if (!server.empty())
        m_ctx.pointer.Busy();
    // A server's schema is checked with the duplicate lookup, in the same
    // round trip.
    m_store = records::OpenRecordStore({m_ctx.state.RecordStoreRoot, server, support::WorkstationName(),
                                        m_ctx.asksSourceRemoval ? "Pellidor" : "PellidorNA", true},
                                       &reason);
    if (!server.empty())
        m_ctx.pointer.Default();
    if (!m_store) {
        ShowError("Die Datei " + m_document + " kann nicht abgelegt werden: " + reason
                  + ". Es wurde nichts kopiert oder eingetragen.");
        return Ends("failed", reason);
    }
    return std::nullopt;
}

StepResult Filing::FitEntry()
{
    // Document folder: one level at a time; "already there" is the normal case.
    m_storeRoot = DocumentStoreRoot(m_ctx.state);
    m_folder = m_storeRoot + "/" + records::idpath(m_ctx.state.CurrentPatientId);
    m_ops.MakeFolder(m_storeRoot);
    m_ops.MakeFolder(m_folder);
    RemoveInterruptedFilings(m_folder, [this](const std::string &fileName) {
        const std::string path = m_folder + "/" + fileName;
        return m_store->RemoveUnnamedCopy(
            m_ctx.state.CurrentPatientId, fileName, [&path] { ::unlink(path.c_str()); }, nullptr);
    });

    // Every value that names the document or that the user chose must fit
    // its field whole, or nothing is copied or written. The limits are the
    // ones the patient's record database declares.
    const auto refuse = [&](const std::string &reason) {
        ShowError("Die Datei " + m_document + " konnte nicht in die Akte eingetragen werden: " + reason);
        return Ends("refused", reason);
    };
    std::string limitsReason;
    if (!m_store->ReadFieldLimits(m_ctx.state.CurrentPatientId, m_limits, &limitsReason))
        return refuse(limitsReason);
    m_fileName = support::GetFileNameFromPath(m_document);
    StoredNameFit first = FitStoredName(m_folder, support::MakeTimestamp(m_ctx.clock.Now()), m_fileName,
                                        m_limits.at("FILE"), m_limits.at("Quelle"), SourceText);
    if (!first.name)
        return refuse(first.reason);
    records::AkteEntry probe = ProbeEntry(m_ctx, m_match);
    probe.File = *first.name;
    probe.Source = SourceText(m_folder + "/" + *first.name);
    if (const auto tooLong = records::FindTooLong(probe, m_limits))
        return refuse(*tooLong);
    m_firstName = m_folder + "/" + *first.name;
    return std::nullopt;
}

StepResult Filing::Copy()
{
    m_ctx.pointer.Busy();
    // What is filed is what was shown: the descriptor the copy reads is
    // compared with the page the user saw, since the question before OK may
    // lie seconds back (a slow server) and the path may name another file now.
    AcceptSource asShown;
    if (m_ctx.shown)
        asShown = [this](const FileIdentity &opened) {
            m_ctx.pointer.Default();
            const bool agreed = m_ctx.shown->ConfirmOpened(m_document, opened);
            m_ctx.pointer.Busy();
            return agreed;
        };
    m_copy = CopyIntoFolder(m_ops, m_document, m_folder, m_ctx.progress, asShown);
    m_ctx.pointer.Default();
    if (m_copy.declined)
        return Ends(ChangedDeclined, m_copy.reason);
    if (!m_copy.ok) {
        ShowError("Die Datei " + m_document + " konnte nicht in die Akte kopiert werden: " + m_copy.reason);
        return Ends("failed", "nicht kopiert: " + m_copy.reason);
    }
    m_temporary = m_copy.temporaryPath;
    m_checksum.size = m_copy.size;
    m_checksum.sha256 = m_copy.sha256;
    return std::nullopt;
}

StepResult Filing::SettleMatchCode()
{
    if (m_match && !m_match->empty())
        return std::nullopt;
    if (ChangeAkteEntryAllowed(m_ctx)) {
        Try([&] {
            m_ctx.MATCH.SetCaption(ExternalFileMatch);
            return true;
        });
        return std::nullopt;
    }
    ShowError("Einfügen nicht möglich! Informationen über Aktenobjekt konnten nicht ermittelt werden!");
    WithdrawCopy();
    return Ends("refused", "kein Match-Code und CHANGEAKTEENTRY=0");
}

StepResult Filing::AskAboutDuplicate()
{
    // The same document already in this patient's record: asked before the
    // entry is written, so that Nein leaves nothing behind but the source.
    std::string why;
    const auto earlier = m_store->FindSameDocument(
        m_ctx.state.CurrentPatientId, m_checksum,
        [](const std::string &quelle) { return ReplaceAll(quelle, "{APPPATH}", support::DataRoot(), true); }, &why);
    if (const auto unusable = m_store->Unusable()) {
        // The server's schema is not this program's: nothing can be filed.
        WithdrawCopy();
        ShowError("Die Datei " + m_document + " kann nicht abgelegt werden: " + *unusable
                  + ". Es wurde nichts kopiert oder eingetragen.");
        return Ends("failed", *unusable);
    }
    if (!why.empty()) {
        // A lookup that could not be done is no "not found": filing on would
        // silently skip the question the user relies on.
        if (m_ctx.messages.Show("Ob dieses Dokument schon in der Akte dieses Patienten abgelegt ist, ließ sich nicht "
                                "prüfen: "
                                    + why + ". Möchten Sie es ohne diese Prüfung ablegen?",
                                MsgButtons::YesNoDefaultNo, MsgIcon::Question)
            == MsgAnswer::Yes)
            return std::nullopt;
        WithdrawCopy();
        return Ends("failed", "keine Prüfung auf dasselbe Dokument: " + why);
    }
    if (!earlier)
        return std::nullopt;
    if (m_ctx.messages.Show("Dieses Dokument ist bereits in der Akte dieses Patienten abgelegt: Eintrag vom "
                                + GermanDate(earlier->date) + " \u201E" + earlier->title
                                + "\u201C. Möchten Sie es trotzdem noch einmal ablegen?",
                            MsgButtons::YesNoDefaultNo, MsgIcon::Question)
        == MsgAnswer::Yes) {
        m_duplicate = true;
        return std::nullopt;
    }
    WithdrawCopy();
    return Ends("duplicate declined", "schon abgelegt als Eintrag " + std::to_string(earlier->id));
}

// A claimed document (a scan of the inbox) is filed only while this
// workstation still holds it, and from here on no other one may take it back.
StepResult Filing::HoldClaim()
{
    if (!m_ctx.claim)
        return std::nullopt;
    std::string reason;
    if (m_ctx.claim->HoldForEntry(m_ctx.state.CurrentPatientId, m_filingId, &reason))
        return std::nullopt;
    WithdrawCopy();
    ShowError(reason);
    return Ends("claim lost", reason);
}

StepResult Filing::StoreEntry()
{
    int32_t state = 0;
    if (auto i = Try([&] { return m_ctx.AkteNew.FindEntry(m_ctx.MATCH.Caption()); }))
        m_index = *i;
    if (auto s = Try([&] { return m_ctx.AkteNew.EntryState(m_index); }))
        state = *s;

    m_group = Try([&] { return m_ctx.CGRUPPE.Text(); });
    const std::string note = Try([&] { return m_ctx.CMEMO.Text(); }).value_or(std::string());
    const std::string upperName = support::text::Upper(m_document);
    const DocumentType type = DocumentTypeForExtension(
        upperName.find('.') != std::string::npos ? support::GetFileExtension(upperName) : std::string());

    std::string reason;
    records::FailureKind failure = records::FailureKind::Refused;
    int placeError = 0;
    const auto title = Try([&] { return m_ctx.CTITEL.Text(); });
    if (title && title->empty()) {
        reason = "es ist kein Titel angegeben";
    } else {
        try {
            if (!m_group)
                throw suite::CallFailed("die Gruppe ist nicht lesbar");
            records::NewEntry stored;
            records::AkteEntry &entry = stored.entry;
            entry.APatId = m_ctx.state.CurrentPatientId;
            entry.Matchcode = support::text::Upper(m_ctx.MATCH.Caption());
            entry.Gruppe = *m_group;
            entry.TitelGruppe = m_ctx.CTITELS.Text();
            entry.DokTyp = type.DokTyp;
            entry.ATitle = m_ctx.CTITEL.Text();
            entry.AUserID = m_ctx.session.UserSettings().UserId();
            entry.State = state;
            entry.Symbol = type.Symbol;
            entry.GroupIndex = 99;
            entry.Note = note;
            entry.Satzid = 0;
            entry.PropString = "1";
            entry.InOut = 0;
            SessionPatientNumbers patient(m_ctx.session);
            // The copy gets its final name inside the entry's transaction,
            // after the rows are written and before they are committed: up to
            // then a filing that ends (killed, crashed, logged out) leaves a
            // temporary only. A name taken meanwhile rolls the rows back and
            // the entry is written again under the next name. The checksum
            // row goes in the same transaction as the entry.
            stored.checksum = m_checksum;
            stored.filingId = m_filingId;
            stored.audit.workstation = support::WorkstationName();
            stored.audit.login = Login();
            stored.audit.document = AbsoluteDocument();
            // A filing whose copy can have no name leaves nothing behind: the
            // store (which may create the block's record database) is only
            // asked once a free name is in sight.
            std::optional<std::string> freeName;
            for (int attempt = 0; attempt < MaxNameAttempts && !freeName; ++attempt) {
                if (attempt > 0)
                    ::usleep(1000); // the time stamp has millisecond steps
                std::string candidate = NextStoredPath();
                FileIdentity existing;
                if (m_ops.IdentifyPath(candidate, existing) == ENOENT)
                    freeName = std::move(candidate);
            }
            if (!freeName)
                placeError = EEXIST;
            for (int attempt = 0; freeName && attempt < MaxNameAttempts; ++attempt) {
                if (attempt > 0)
                    ::usleep(1000);
                const std::string storedPath = attempt == 0 ? *freeName : NextStoredPath();
                entry.File = support::GetFileNameFromPath(storedPath);
                entry.Source = SourceText(storedPath);
                placeError = 0;
                stored.beforeCommit = [&, storedPath](std::string *) {
                    placeError = PlaceCopy(m_ops, m_temporary, storedPath, m_folder);
                    if (placeError != 0)
                        return false;
                    m_stored = storedPath;
                    return true;
                };
                if (m_store->IsServer())
                    m_ctx.pointer.Busy();
                const records::StoredEntry result =
                    m_store->StoreEntry(stored, &patient, LocalDate(m_ctx.clock.Now()));
                if (m_store->IsServer())
                    m_ctx.pointer.Default();
                m_id = result.id;
                reason = result.failure.reason;
                failure = result.failure.kind;
                if (m_id != 0 || placeError != EEXIST || failure == records::FailureKind::Unknown)
                    break;
            }
        } catch (const suite::CallFailed &failed) {
            reason = std::string("Angaben für den Eintrag fehlen (") + failed.what() + ")";
        }
    }

    // The suite's workflow is readied for the event, unless the store takes
    // the events itself (then no event file is made).
    if (!m_store || !m_store->KeepsEventsAndAudit())
        Try([&] {
            m_ctx.session.Workflow().Prepare();
            return true;
        });

    if (m_id != 0) {
        if (m_ctx.claim)
            m_ctx.claim->EntryCommitted(m_id);
        // Kept until now so that an end before the commit could be told
        // from a filed copy (see RemoveInterruptedFilings).
        m_ops.Remove(m_temporary);
        m_temporary.clear();
        return std::nullopt;
    }
    if (failure == records::FailureKind::Unknown && !m_stored.empty()) {
        // The entry may stand: its copy (named already) must stay, and the
        // source too, since nothing proves the document filed. check names
        // the copy if no entry turns out to hold it.
        m_ops.Remove(m_temporary);
        m_temporary.clear();
        ShowError("Ob die Datei " + m_document + " in die Akte eingetragen wurde, ließ sich nicht feststellen: " + reason
                  + ". Die Kopie " + m_stored
                  + " und die Quelle bleiben erhalten; bitte lassen Sie die Ablage mit „pellidor-admin check“ "
                    "prüfen, bevor Sie die Datei noch einmal ablegen.");
        return Ends("outcome unknown", reason);
    }
    // Named but not committed: the copy goes with the rows.
    WithdrawCopy();
    if (placeError == EEXIST) {
        reason = "es war kein freier Ablagename zu finden; die Namen zu " + std::to_string(MaxNameAttempts)
            + " Zeitstempeln sind alle schon vergeben";
    } else if (placeError == ENOENT) {
        // Another workstation takes a temporary older than StaleTemporaryAge
        // for a leftover; a question open that long can lose it.
        reason = "die Kopie wurde während der Rückfrage als Überbleibsel einer abgebrochenen Ablage entfernt "
                 "(vermutlich von einem anderen Arbeitsplatz, nach mehr als "
            + std::to_string(StaleTemporaryAge.count()) + " Minuten); bitte das Dokument erneut ablegen ("
            + support::SystemErrorText(placeError) + ")";
    } else if (placeError != 0) {
        reason = support::SystemErrorText(placeError);
    }
    if (placeError != 0) {
        ShowError("Die Datei " + m_document + " konnte nicht in die Akte kopiert werden: " + reason);
        return Ends("failed", "nicht kopiert: " + reason);
    }
    // The record layer names the cause in German, SQLite's words beside it.
    ShowError("Die Datei " + m_document + " konnte nicht in die Akte eingetragen werden: " + reason);
    return Ends("failed", "nicht eingetragen: " + reason);
}

std::string Filing::NextStoredPath()
{
    // A clash takes a new time stamp, which may be longer: each name is fitted
    // anew. Should one not fit after all, the record writer refuses it and the
    // copy is withdrawn.
    if (m_firstName) {
        std::string p = std::move(*m_firstName);
        m_firstName.reset();
        return p;
    }
    const std::string stamp = support::MakeTimestamp(m_ctx.clock.Now());
    StoredNameFit next =
        FitStoredName(m_folder, stamp, m_fileName, m_limits.at("FILE"), m_limits.at("Quelle"), SourceText);
    return m_folder + "/" + (next.name ? *next.name : stamp + "_" + m_fileName);
}

Outcome Filing::HandOverEvent()
{
    const bool createsEvent = Try([&] { return m_ctx.AkteNew.EntryCreatesEvent(m_index); }).value_or(true);
    EventLeftOut eventLost;
    if (!createsEvent || !CreateRecordEvent(m_ctx, m_index, m_id, *m_group, m_stored, &eventLost, m_store.get())) {
        m_filed = true;
        Outcome filed = Ends("filed");
        filed.eventLost = eventLost;
        return filed;
    }
    records::AuditRow who;
    who.workstation = support::WorkstationName();
    who.login = Login();
    who.document = AbsoluteDocument();
    const records::StoreFailure withdrawal = m_store->WithdrawEntry(m_ctx.state.CurrentPatientId, m_id, who);
    if (!withdrawal) {
        // The line keeps the withdrawn entry's number and copy's name, for
        // whoever traces it.
        Outcome cancelled = Ends("cancelled", "Empfängerauswahl abgebrochen, Eintrag zurückgenommen");
        WithdrawCopy();
        return cancelled;
    }
    if (withdrawal.kind == records::FailureKind::Unknown) {
        // The entry may stand: its copy stays, and the source is neither
        // offered nor counted as filed.
        ShowError("Ob der Eintrag für die Datei " + m_document + " zurückgenommen wurde, ließ sich nicht feststellen: "
                  + withdrawal.reason + ". Die Kopie " + m_stored
                  + " und die Quelle bleiben erhalten; bitte lassen Sie die Ablage mit „pellidor-admin check“ "
                    "prüfen.");
        return Ends("outcome unknown", "Empfängerauswahl abgebrochen, Zurücknahme ungewiss: " + withdrawal.reason);
    }
    // The entry stays, so its copy stays too: an entry must never name a
    // missing document. The source is not offered then: the user wanted
    // this filing undone.
    ShowError("Der Eintrag für die Datei " + m_document + " konnte nicht zurückgenommen werden: " + withdrawal.reason);
    return Ends("filed", "Empfängerauswahl abgebrochen, Eintrag nicht zurückgenommen: " + withdrawal.reason);
}

StepResult Filing::OfferSourceRemoval()
{
    if (!m_ctx.asksSourceRemoval)
        return std::nullopt;
    // Asked of the exact name: a name may end in a blank.
    FileIdentity storedNow;
    if (m_ops.IdentifyPath(m_stored, storedNow) != 0 || storedNow.size != m_copy.size)
        return std::nullopt;
    // A file of the store itself (a copy an older entry names, filed again,
    // perhaps through a link or another mount; a record database; a
    // profile) is never offered for deletion, nor a document whose content
    // an earlier entry holds already: the user may take it for that entry's file.
    if (m_duplicate || LiesInAny(m_document, StoreFolders()))
        return std::nullopt;
    // The source goes only while it is still the file that was copied: a
    // scanner may have rewritten it, or another file may have taken its name.
    const auto keptBecauseChanged = [&] {
        m_ctx.messages.Show("Die Datei " + m_document
                                + " ist nicht mehr dieselbe wie beim Kopieren (sie wurde verändert, ersetzt oder "
                                  "entfernt) und wird deshalb nicht gelöscht. In der Akte liegt der Stand beim "
                                  "Kopieren.",
                            MsgButtons::Ok, MsgIcon::Information);
    };
    if (!StillTheCopiedFile(m_ops, m_document, m_copy.source)) {
        keptBecauseChanged();
        return Ends("source kept", "die Quelle ist nicht mehr dieselbe wie beim Kopieren");
    }
    if (m_ctx.messages.Show("Die von Ihnen angegebende Datei " + m_document
                                + " wurde erfolgreich in die Akte integriert! Möchten Sie die Quelle jetzt entfernen?!",
                            MsgButtons::YesNo, MsgIcon::Question)
        != MsgAnswer::Yes)
        return std::nullopt;
    m_ctx.beeper.Beep();
    // The question may have been open for a long time.
    if (!StillTheCopiedFile(m_ops, m_document, m_copy.source)) {
        keptBecauseChanged();
        return Ends("source kept", "die Quelle ist nicht mehr dieselbe wie beim Kopieren");
    }
    if (int e = m_ops.Remove(m_document)) {
        ShowError("Die Datei " + m_document + " konnte nicht entfernt werden: " + support::SystemErrorText(e));
        return Ends("source kept", "die Quelle wurde nicht entfernt: " + support::SystemErrorText(e));
    }
    return Ends("source deleted");
}

std::vector<FolderId> Filing::StoreFolders() const
{
    std::vector<FolderId> folders;
    const std::string root = support::DataRoot();
    for (const std::string &folder : {m_storeRoot, m_ctx.state.RecordStoreRoot, root + "/CONFIG",
                                      root + "/WORKFLOW", root + "/LOG"}) {
        const auto id = IdOfFolder(folder);
        if (!id)
            continue;
        folders.push_back(*id);
        // Their subfolders too (the store's folder per record block above
        // all): mounted on their own, they have no store folder above them.
        // One level is all the store has, and reading it costs little.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kindEc;
            if (!it->is_directory(kindEc) || it->is_symlink(kindEc))
                continue;
            if (const auto sub = IdOfFolder(it->path().string()))
                folders.push_back(*sub);
        }
    }
    return folders;
}

} // namespace

void AddFiles(ImportContext &ctx, const std::string &PDFFileName)
{
    // Why the steps come in this order, and what a failure leaves behind:
    //
    // 1. The copy comes first, because an entry must never name a document
    //    that is not in the store. It is written under a temporary name and
    //    flushed. A failed copy leaves nothing (the temporary is removed, or
    //    cleared by a later filing if the process died), and the filing stops
    //    with a message: no entry, no event, the source untouched.
    // 2. The copy keeps its temporary name through every check, lookup and
    //    question that follows (the match code, the same document in the
    //    record, opening the record database), so a filing that ends in that
    //    span, however long a question stays open, leaves only a temporary.
    // 3. The entry follows. Inside its transaction, after its rows are
    //    written and before they are committed, the copy is linked to its
    //    final name, which never replaces an existing document. When the
    //    entry is not stored, the copy is removed again, so neither half
    //    exists without the other; the user is told, and the source stays
    //    because nothing was filed.
    // 4. The event comes last: it points at the stored entry. It is optional
    //    and fails silently, leaving copy and entry in place. A cancelled
    //    recipient choice withdraws entry and copy, in that order, so that at
    //    worst a copy without entry remains, never an entry without its copy.
    // 5. Only then may the source go, and only while it is still the file
    //    that was copied (device, inode, size, time of last write), so a
    //    source that changed meanwhile is never lost; a document of the store
    //    itself is never offered for deletion.
    //
    // Before any of it, every value that names the document or that the user
    // chose is checked against its field's size; the stored name is shortened
    // in its middle to fit. What still does not fit stops the filing at once.
    //
    // Each step either lets the next one run or ends the filing with its
    // outcome; the outcome alone makes the audit line, written once the
    // filing has ended (before the question about the source, which may stay
    // open for hours).
    Filing filing(ctx, PDFFileName);
    const Outcome outcome = filing.Run();
    filing.Log(outcome);
    if (FilingOutcome *told = ctx.outcome) {
        told->outcome = outcome.kind;
        told->reason = outcome.reason;
        told->filed = outcome.kind == "filed";
        told->storedName = told->filed ? outcome.storedName : std::string();
    }
    if (!filing.Filed())
        return;
    if (const StepResult source = filing.OfferSourceRemoval())
        filing.Log(*source);
}

} // namespace import
