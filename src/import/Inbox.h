#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace import {

// The scanner's inbox as configured in [EINGANG] (user profile first, then
// STDCONF.INI, key by key). See docs/data-root.md.
struct InboxSettings
{
    std::string folder;                // Ordner; empty: no inbox configured
    int stillSeconds = 5;              // Ruhezeit
    std::vector<std::string> ignore;   // Ignorieren: patterns separated by ';'
    int claimAgeSeconds = 3600;        // Freigabe: another workstation's claim older than this goes back
    bool keepDone = false;             // Erledigt=1: move filed documents into erledigt/<yyyy-mm>/
};

InboxSettings ReadInboxSettings(const std::string &userProfile, const std::string &stdConf);

// Names never offered: hidden, temporary and partial files, and the
// setting's own patterns (shell patterns, letter case ignored).
bool IgnoredName(const std::string &name, const std::vector<std::string> &patterns);

// A cheap look at the first and last bytes, without parsing the document:
// false for an empty file, a PDF without its end-of-file marker, a JPEG
// without its end marker, a PNG without its end chunk, a TIFF whose first
// directory lies past the end. Other contents count as whole.
bool LooksWhole(int fd, uint64_t size);


// A scan held by a filing: from right before its entry is written until it
// has left the inbox, it lies in a folder of its own inside the claim
// folder, named after the filing (see docs/data-root.md):
//   .ablage-<patient>-<filing id>/          the entry is being written, or its outcome is unknown
//   .eingetragen-<patient>-<filing id>-<entry>/   the entry is committed
//   .nicht-verschoben-<patient>-<filing id>-<entry>/  filed and logged; the move out of the inbox failed
// No workstation offers such a scan again, and none gives it back to the
// inbox unless the filing id shows that no entry holds it.
struct HeldScan
{
    enum class Stage { Writing, Committed, NotMovedOut };
    Stage stage = Stage::Writing;
    std::string folder;   // the filing's folder
    std::string name;     // the scan's name in the inbox (bytes as they are)
    int32_t patient = 0;
    std::string filingId;
    int32_t entryId = 0;  // 0 while Writing
};

// Whether the entry of the filing that holds a scan exists: its id, 0 when
// it certainly does not, nothing when the records cannot say now (a server
// out of reach).
using FilingLookup = std::function<std::optional<int32_t>(const HeldScan &held)>;

// The filing folder's name parsed; false for any other name.
bool ParseHeldFolder(const std::string &folderName, HeldScan &held);

// Every scan held by a filing in the inbox's claim folders, of every
// workstation and process (for pellidor-admin check). Links are not followed.
std::vector<HeldScan> ScansHeldByFilings(const std::string &inboxFolder);

// A scan whose filing an ended process committed, found at Open and taken
// out of the inbox now; its audit line is still to be written.
struct RecoveredFiling
{
    HeldScan held;
    std::string left; // "" or why it could not be moved out of the inbox (German)
};

// One process's view of an inbox folder. Documents are claimed by renaming
// them into in-arbeit/<host>/<pid>-<start>/, so two workstations never show
// the same document; a plain claim goes back to the inbox when its process
// has ended (same host) or when it is older than the claim age by the file
// server's clock (another host). A scan held by a filing is settled by its
// filing id instead.
class Inbox
{
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `host` names this workstation in the claim folder.
    Inbox(InboxSettings settings, std::string host);
    ~Inbox();
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    // Checks the folder, makes this process's claim folder, returns the
    // plain claims of ended processes and stale plain claims of other hosts,
    // and settles scans held by filings of ended processes through `lookup`
    // (without one they stay held). False with a German reason when the
    // inbox cannot be used.
    bool Open(std::string *reason, const FilingLookup &lookup = {});
    // Filings of ended processes found committed by Open.
    const std::vector<RecoveredFiling> &Recovered() const { return m_recovered; }
    // Scans Open found held and left so (outcome still unknown, or not to be
    // moved out): German lines naming each.
    const std::vector<std::string> &StillHeld() const { return m_stillHeld; }

    // One look at the folder: the names ready now, oldest first.
    std::vector<std::string> Poll(SteadyTime now);
    // Documents seen that are not ready yet (still changing, or not whole).
    size_t Waiting() const { return m_waiting; }
    // Why each of them is not ready, by name (German), from the last look.
    std::vector<std::pair<std::string, std::string>> NotReady() const;
    int StillSeconds() const { return m_settings.stillSeconds; }

    // Claims the oldest ready document not passed over in this run; the
    // claimed path, or nothing when none is ready.
    std::optional<std::string> ClaimNext(SteadyTime now);

    // Right before the entry: the claim becomes held by the filing, in one
    // rename that fails when the claim was taken back meanwhile (another
    // workstation after the claim age). The held path, or nothing with a
    // German reason when this workstation no longer holds the document.
    std::optional<std::string> HoldForEntry(const std::string &claimed, int32_t patient, const std::string &filingId,
                                            std::string *reason);
    // Right after the commit: the held scan is marked committed. The path it
    // has now (unchanged when the mark could not be made; the filing id
    // still tells).
    std::string MarkCommitted(const std::string &held, int32_t entryId);

    // After the entry is committed and logged: the scan leaves the inbox
    // (deleted, or moved into erledigt/<yyyy-mm>/). "" or a German reason;
    // when it cannot be moved, it stays held where no workstation offers it
    // again, and the reason says where.
    std::string MoveOutFiled(const std::string &claimed, std::chrono::system_clock::time_point now);
    // Not filed (skipped, refused, failed, withdrawn): back into the inbox
    // unchanged, not offered again in this run. "" or a German reason, also
    // when the claim was no longer this workstation's to give back.
    std::string GiveBack(const std::string &claimed);

    // The name the document had in the inbox.
    static std::string InboxName(const std::string &claimed);
    const std::string &ClaimFolder() const { return m_claimFolder; }

    // The file server's clock: the change time of a file written there now.
    std::optional<int64_t> ServerNowNs();

private:
    struct Seen
    {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        SteadyTime since;
        int whole = -1; // -1 not looked at, 0 no, 1 yes
        bool still = false;
    };

    void SettleEndedClaims(const FilingLookup &lookup);
    void SettleHeld(const std::string &folder, const HeldScan &held, const FilingLookup &lookup);
    // Back into the inbox beside what is there; true also when `from` is
    // gone, as nothing is left to return then.
    bool ReturnUnlessGone(const std::string &from, const std::string &name, std::string *reason);
    // Deleted, or moved into erledigt/<yyyy-mm>/: 0 or the errno value, and
    // the folder it went to.
    int RemoveFromInbox(const std::string &path, const std::string &name, std::chrono::system_clock::time_point now,
                        std::string *where);

    InboxSettings m_settings;
    std::string m_host;
    std::string m_claimFolder;
    std::map<std::string, Seen> m_seen;
    std::set<std::pair<dev_t, ino_t>> m_passedOver;
    size_t m_waiting = 0;
    std::vector<RecoveredFiling> m_recovered;
    std::vector<std::string> m_stillHeld;
};

// The identity of a process in a claim folder's name: "<pid>-<start>", the
// start taken from /proc so that a reused process number does not count.
std::string ProcessTag(pid_t pid);
// True while the process that wrote `tag` on this host is still running.
bool ProcessAlive(const std::string &tag);

} // namespace import
