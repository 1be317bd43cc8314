#include "import/Filing.h"

#include "import/AuditLog.h"
#include "import/DocumentCopy.h"
#include "import/DocumentType.h"
#include "import/FileOps.h"
#include "import/RecordEventHandOver.h"
#include "import/StoredName.h"

#include "records/Checksums.h"
#include "records/RecordStore.h"
#include "records/RecordWithdrawal.h"
#include "suite/CallFailed.h"
#include "support/Profile.h"
#include "support/Standardprozeduren.h"
#include "support/TextUtil.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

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
    std::string_view s = support::text::TrimBlanks(value);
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

void RemoveStoredCopy(FileOps &ops, const std::string &folder, const std::string &stored)
{
    ops.Remove(stored);
    ops.SyncFolder(folder);
}

// "2025-03-09" as "09.03.2025"; anything else as it stands.
std::string GermanDate(const std::string &iso)
{
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-')
        return iso;
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// Writes the audit line of one outcome of OK. The log is for whoever has to
// trace a filing later; it never changes what the filing does.
class Audit
{
public:
    Audit(ImportContext &ctx, const std::string &document) : m_ctx(ctx)
    {
        m_record.workstation = WorkstationName();
        m_record.patient = ctx.state.CurrentPatientId;
        m_record.document = document;
        try {
            m_record.login = ctx.session.UserSettings().LoginName();
        } catch (const suite::CallFailed &) {
        }
    }
    void Copied(const std::string &storedName, const std::string &sha256)
    {
        m_record.storedName = storedName;
        m_record.checksum = sha256;
    }
    void Entry(int32_t id) { m_record.entryId = id; }
    void Write(const char *outcome, const std::string &reason = {})
    {
        AuditRecord line = m_record;
        line.outcome = outcome;
        line.reason = reason;
        AppendAudit(support::DataRoot(), line, m_ctx.clock.Now());
        // Notes written after the filing ("event not stored", "source kept")
        // do not change that the document was filed.
        if (FilingOutcome *o = m_ctx.outcome; o && !o->filed) {
            o->outcome = outcome;
            o->reason = reason;
            o->filed = line.outcome == "filed";
            o->storedName = o->filed ? line.storedName : std::string();
        }
    }

private:
    ImportContext &m_ctx;
    AuditRecord m_record;
};

// The path with every link resolved, or nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

// True when `path`, links resolved, lies in the folder `root` or below it:
// a document of the store itself, which an entry may name. When the store
// cannot be resolved the answer is yes, so nothing is ever deleted on a guess.
bool LiesInside(const std::string &path, const std::string &root)
{
    const auto file = RealPath(path);
    const auto store = RealPath(root);
    if (!store)
        return true;
    if (!file)
        return false;
    if (*store == "/")
        return true;
    return file->size() > store->size() && file->compare(0, store->size(), *store) == 0
        && (*file)[store->size()] == '/';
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

void AddFiles(ImportContext &ctx, const std::string &PDFFileName)
{
    // Why the steps come in this order, and what a failure leaves behind:
    //
    // 1. The copy comes first, because an entry must never name a document
    //    that is not in the store. It is written under a temporary name,
    //    flushed, and only then linked to its final name, which never replaces
    //    an existing document. A failed copy leaves nothing (the temporary is
    //    removed, or cleared by a later filing if the process died), and the
    //    filing stops with a message: no entry, no event, the source untouched.
    // 2. The entry follows. When it is not stored, the copy is removed again,
    //    so neither half exists without the other; the user is told, and the
    //    source stays because nothing was filed.
    // 3. The event comes last: it points at the stored entry. It is optional
    //    and fails silently, leaving copy and entry in place. A cancelled
    //    recipient choice withdraws entry and copy, in that order, so that at
    //    worst a copy without entry remains, never an entry without its copy.
    // 4. Only then may the source go, and only while it is still the file
    //    that was copied (device, inode, size, time of last write), so a
    //    source that changed meanwhile is never lost; a document of the store
    //    itself is never offered for deletion.
    //
    // Before any of it, every value that names the document or that the user
    // chose is checked against its field's size; the stored name is shortened
    // in its middle to fit. What still does not fit stops the filing at once.
    FileOps &ops = ctx.files ? *ctx.files : DefaultFileOps();
    auto &users = ctx.session.UserSettings();
    Audit audit(ctx, PDFFileName);

    // Without [PATH] AKTEN the record database would land at the root of the
    // file system; nothing is written then.
    if (support::text::TrimBlanks(ctx.state.RecordStoreRoot).empty()) {
        ctx.messages.Show("Die Datei " + PDFFileName + " kann nicht abgelegt werden: In der Datei "
                              + ctx.state.StdConfFile
                              + " (STDCONF.INI) ist im Abschnitt [PATH] kein Ordner für die Aktendatenbanken "
                                "angegeben (Schlüssel AKTEN).",
                          MsgButtons::Ok, MsgIcon::Error);
        audit.Write("failed", "kein Ordner für die Aktendatenbanken ([PATH] AKTEN)");
        return;
    }

    // A match code chosen earlier or remembered may no longer be allowed; ask
    // again before anything is written.
    auto match = Try([&] { return ctx.MATCH.Caption(); });
    if (match && !match->empty() && *match != ExternalFileMatch && !MayInsert(ctx, *match)) {
        ctx.messages.Show("Sie haben nicht die nötige Berechtigung zum Einfügen dieses Objektes!", MsgButtons::Ok,
                          MsgIcon::None);
        audit.Write("refused", "keine Berechtigung für " + *match);
        return;
    }

    // Document folder: one level at a time; "already there" is the normal case.
    const std::string storeRoot = DocumentStoreRoot(ctx.state);
    const std::string folder = storeRoot + "/" + records::idpath(ctx.state.CurrentPatientId);
    ops.MakeFolder(storeRoot);
    ops.MakeFolder(folder);
    RemoveStaleTemporaries(folder);

    const std::string upperName = support::text::Upper(PDFFileName);
    const DocumentType type = DocumentTypeForExtension(
        upperName.find('.') != std::string::npos ? support::GetFileExtension(upperName) : std::string());

    // Every value that names the document or that the user chose must fit
    // its field whole, or nothing is copied or written. The limits are the
    // ones the patient's record database declares.
    const auto refuseEntry = [&](const std::string &reason) {
        ctx.messages.Show("Die Datei " + PDFFileName + " konnte nicht in die Akte eingetragen werden: " + reason,
                          MsgButtons::Ok, MsgIcon::Error);
        audit.Write("refused", reason);
    };
    records::FieldLimits limits;
    std::string limitsReason;
    if (!records::ReadEntryFieldLimits(ctx.state.RecordStoreRoot, ctx.state.CurrentPatientId, limits,
                                       &limitsReason)) {
        refuseEntry(limitsReason);
        return;
    }
    const std::string fileName = support::GetFileNameFromPath(PDFFileName);
    const auto fitName = [&](const std::string &stamp) {
        return FitStoredName(folder, stamp, fileName, limits.at("FILE"), limits.at("Quelle"), SourceText);
    };
    StoredNameFit first = fitName(support::MakeTimestamp(ctx.clock.Now()));
    if (!first.name) {
        refuseEntry(first.reason);
        return;
    }
    {
        records::AkteEntry probe = ProbeEntry(ctx, match);
        probe.File = *first.name;
        probe.Source = SourceText(folder + "/" + *first.name);
        if (const auto tooLong = records::FindTooLong(probe, limits)) {
            refuseEntry(*tooLong);
            return;
        }
    }

    // A clash takes a new time stamp, which may be longer: each name is fitted
    // anew. Should one not fit after all, the record writer refuses it and the
    // copy is withdrawn.
    std::optional<std::string> firstName = folder + "/" + *first.name;
    auto nextStoredPath = [&]() {
        if (firstName) {
            std::string p = std::move(*firstName);
            firstName.reset();
            return p;
        }
        const std::string stamp = support::MakeTimestamp(ctx.clock.Now());
        StoredNameFit next = fitName(stamp);
        return folder + "/" + (next.name ? *next.name : stamp + "_" + fileName);
    };

    ctx.pointer.Busy();
    CopyOutcome copy = CopyIntoFolder(ops, PDFFileName, folder, nextStoredPath, ctx.progress);
    ctx.pointer.Default();
    if (!copy.ok) {
        ctx.messages.Show("Die Datei " + PDFFileName + " konnte nicht in die Akte kopiert werden: " + copy.reason,
                          MsgButtons::Ok, MsgIcon::Error);
        audit.Write("failed", "nicht kopiert: " + copy.reason);
        return;
    }
    const std::string &stored = copy.storedPath;
    audit.Copied(support::GetFileNameFromPath(stored), copy.sha256);

    if (!match || match->empty()) {
        if (ChangeAkteEntryAllowed(ctx)) {
            Try([&] {
                ctx.MATCH.SetCaption(ExternalFileMatch);
                return true;
            });
        } else {
            ctx.messages.Show(
                "Einfügen nicht möglich! Informationen über Aktenobjekt konnten nicht ermittelt werden!",
                MsgButtons::Ok, MsgIcon::Error);
            RemoveStoredCopy(ops, folder, stored);
            audit.Write("refused", "kein Match-Code und CHANGEAKTEENTRY=0");
            return;
        }
    }

    // The same document already in this patient's record: asked before the
    // entry is written, so that Nein leaves nothing behind but the source.
    records::DocumentChecksum checksum;
    checksum.size = copy.size;
    checksum.sha256 = copy.sha256;
    {
        std::string why;
        const auto earlier = records::FindSameDocument(
            ctx.state.RecordStoreRoot, ctx.state.CurrentPatientId, checksum,
            [](const std::string &quelle) { return ReplaceAll(quelle, "{APPPATH}", support::DataRoot(), true); },
            &why);
        if (!why.empty())
            std::fprintf(stderr, "Pellidor: Suche nach demselben Dokument nicht möglich: %s\n", why.c_str());
        if (earlier
            && ctx.messages.Show("Dieses Dokument ist bereits in der Akte dieses Patienten abgelegt: Eintrag vom "
                                     + GermanDate(earlier->date) + " \u201E" + earlier->title
                                     + "\u201C. Möchten Sie es trotzdem noch einmal ablegen?",
                                 MsgButtons::YesNo, MsgIcon::Question)
                   != MsgAnswer::Yes) {
            RemoveStoredCopy(ops, folder, stored);
            audit.Copied({}, copy.sha256);
            audit.Write("duplicate declined", "schon abgelegt als Eintrag " + std::to_string(earlier->id));
            return;
        }
    }

    int16_t index = 0;
    int32_t state = 0;
    if (auto i = Try([&] { return ctx.AkteNew.FindEntry(ctx.MATCH.Caption()); }))
        index = *i;
    if (auto s = Try([&] { return ctx.AkteNew.EntryState(index); }))
        state = *s;

    const auto group = Try([&] { return ctx.CGRUPPE.Text(); });
    const std::string note = Try([&] { return ctx.CMEMO.Text(); }).value_or(std::string());

    int32_t id = 0;
    std::string reason;
    const auto title = Try([&] { return ctx.CTITEL.Text(); });
    if (title && title->empty()) {
        reason = "es ist kein Titel angegeben";
    } else {
        try {
            if (!group)
                throw suite::CallFailed("die Gruppe ist nicht lesbar");
            records::AkteEntry entry;
            entry.APatId = ctx.state.CurrentPatientId;
            entry.Matchcode = support::text::Upper(ctx.MATCH.Caption());
            entry.Gruppe = *group;
            entry.TitelGruppe = ctx.CTITELS.Text();
            entry.DokTyp = type.DokTyp;
            entry.File = support::GetFileNameFromPath(stored);
            entry.ATitle = ctx.CTITEL.Text();
            entry.Source = SourceText(stored);
            entry.AUserID = users.UserId();
            entry.State = state;
            entry.Symbol = type.Symbol;
            entry.GroupIndex = 99;
            entry.Note = note;
            entry.Satzid = 0;
            entry.PropString = "1";
            entry.InOut = 0;
            SessionPatientNumbers patient(ctx.session);
            // The checksum row goes in the same transaction as the entry.
            id = records::AddAkte(ctx.state.RecordStoreRoot, entry, &patient, LocalDate(ctx.clock.Now()), &reason,
                                  [&checksum](records::Database &db, int64_t newId, std::string *error) {
                                      return records::RecordChecksum(db, newId, checksum, error);
                                  });
        } catch (const suite::CallFailed &failed) {
            reason = std::string("Angaben für den Eintrag fehlen (") + failed.what() + ")";
        }
    }

    Try([&] {
        ctx.session.Workflow().Prepare();
        return true;
    });

    if (id == 0) {
        RemoveStoredCopy(ops, folder, stored);
        // The record layer names the cause in German, SQLite's words beside it.
        ctx.messages.Show("Die Datei " + PDFFileName + " konnte nicht in die Akte eingetragen werden: " + reason,
                          MsgButtons::Ok, MsgIcon::Error);
        audit.Copied({}, copy.sha256);
        audit.Write("failed", "nicht eingetragen: " + reason);
        return;
    }
    audit.Entry(id);

    bool createsEvent = Try([&] { return ctx.AkteNew.EntryCreatesEvent(index); }).value_or(true);
    std::string eventLost;
    if (createsEvent && CreateRecordEvent(ctx, index, id, *group, stored, &eventLost)) {
        std::string why;
        if (records::DeleteAkte(ctx.state.RecordStoreRoot, ctx.state.CurrentPatientId, id, &why)) {
            RemoveStoredCopy(ops, folder, stored);
            audit.Write("cancelled", "Empfängerauswahl abgebrochen, Eintrag zurückgenommen");
        } else {
            // The entry stays, so its copy stays too: an entry must never
            // name a missing document.
            ctx.messages.Show("Der Eintrag für die Datei " + PDFFileName
                                  + " konnte nicht zurückgenommen werden: " + why,
                              MsgButtons::Ok, MsgIcon::Error);
            audit.Write("filed", "Empfängerauswahl abgebrochen, Eintrag nicht zurückgenommen: " + why);
        }
        return;
    }
    audit.Write("filed");
    if (!eventLost.empty())
        audit.Write("event not stored", eventLost);

    if (!ctx.asksSourceRemoval)
        return;
    // Asked of the exact name: a name may end in a blank.
    FileIdentity storedNow;
    if (ops.IdentifyPath(stored, storedNow) != 0 || storedNow.size != copy.size)
        return;
    // A document of the store itself (filed again, perhaps through a link)
    // may be named by an older entry: it is never offered for deletion.
    if (LiesInside(PDFFileName, storeRoot))
        return;
    // The source goes only while it is still the file that was copied: a
    // scanner may have rewritten it, or another file may have taken its name.
    const auto keptBecauseChanged = [&] {
        ctx.messages.Show("Die Datei " + PDFFileName
                              + " ist nicht mehr dieselbe wie beim Kopieren (sie wurde verändert, ersetzt oder "
                                "entfernt) und wird deshalb nicht gelöscht. In der Akte liegt der Stand beim Kopieren.",
                          MsgButtons::Ok, MsgIcon::Information);
    };
    if (!StillTheCopiedFile(ops, PDFFileName, copy.source)) {
        keptBecauseChanged();
        return;
    }
    if (ctx.messages.Show("Die von Ihnen angegebende Datei " + PDFFileName
                              + " wurde erfolgreich in die Akte integriert! Möchten Sie die Quelle jetzt entfernen?!",
                          MsgButtons::YesNo, MsgIcon::Question)
        == MsgAnswer::Yes) {
        ctx.beeper.Beep();
        // The question may have been open for a long time.
        if (!StillTheCopiedFile(ops, PDFFileName, copy.source)) {
            keptBecauseChanged();
            audit.Write("source kept", "die Quelle ist nicht mehr dieselbe wie beim Kopieren");
            return;
        }
        if (int e = ops.Remove(PDFFileName)) {
            ctx.messages.Show("Die Datei " + PDFFileName + " konnte nicht entfernt werden: " + ErrorText(e),
                              MsgButtons::Ok, MsgIcon::Error);
            audit.Write("source kept", "die Quelle wurde nicht entfernt: " + ErrorText(e));
        }
    }
}

} // namespace import
