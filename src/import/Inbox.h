#pragma once

#include <chrono>
#include <cstdint>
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

// One process's view of an inbox folder. Documents are claimed by renaming
// them into in-arbeit/<host>/<pid>-<start>/, so two workstations never show
// the same document; a claim goes back to the inbox when its process has
// ended (same host) or when it is older than the claim age by the file
// server's clock (another host).
class Inbox
{
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `host` names this workstation in the claim folder.
    Inbox(InboxSettings settings, std::string host);
    ~Inbox();
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    // Checks the folder, makes this process's claim folder and returns the
    // claims of ended processes and stale claims of other hosts. False with
    // a German reason when the inbox cannot be used.
    bool Open(std::string *reason);

    // One look at the folder: the names ready now, oldest first.
    std::vector<std::string> Poll(SteadyTime now);
    // Documents seen that are not ready yet (still changing, or not whole).
    size_t Waiting() const { return m_waiting; }
    int StillSeconds() const { return m_settings.stillSeconds; }

    // Claims the oldest ready document not passed over in this run; the
    // claimed path, or nothing when none is ready.
    std::optional<std::string> ClaimNext(SteadyTime now);

    // After the entry is committed: the claimed document leaves the inbox
    // (deleted, or moved into erledigt/<yyyy-mm>/). "" or a German reason;
    // a claim that is no longer there counts as moved out.
    std::string MoveOutFiled(const std::string &claimed, std::chrono::system_clock::time_point now);
    // Not filed (skipped, refused, failed): back into the inbox unchanged,
    // not offered again in this run. "" or a German reason.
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
    };

    void ReturnOrphanedClaims();
    // Back into the inbox beside what is there; true also when `from` is
    // gone, as nothing is left to return then.
    bool ReturnUnlessGone(const std::string &from, const std::string &name, std::string *reason);

    InboxSettings m_settings;
    std::string m_host;
    std::string m_claimFolder;
    std::map<std::string, Seen> m_seen;
    std::set<std::pair<dev_t, ino_t>> m_passedOver;
    size_t m_waiting = 0;
};

// The identity of a process in a claim folder's name: "<pid>-<start>", the
// start taken from /proc so that a reused process number does not count.
std::string ProcessTag(pid_t pid);
// True while the process that wrote `tag` on this host is still running.
bool ProcessAlive(const std::string &tag);

} // namespace import
