/*
 * Hands documents from an inbox folder shared by several workstations to one process at a time,
 * with a rename into that process's own folder acting as the lock. Open has to succeed first,
 * since it makes the claim folder without which ClaimNext returns nothing. ClaimNext runs Poll,
 * which judges each file by stillness and completeness and remembers its findings in m_seen, then
 * renames the oldest ready one. The claimed path goes to Filed after filing, or to GiveBack, which
 * notes the file in m_passedOver so that later looks skip it. The destructor puts back what is
 * still claimed, and Open does the same for processes that ended without doing so.
 */
#include "import/Inbox.h"

#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/SystemError.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace import {

namespace {

// These names lie inside the inbox folder and are shared by all workstations. A host using another
// ClaimRoot would not see the others' claims and could not return them.
constexpr const char *ClaimRoot = "in-arbeit";
constexpr const char *DoneRoot = "erledigt";
constexpr const char *ClockFile = ".uhr";

// Widened to 64 bits before the multiplication, so a narrow time_t cannot overflow: 3 s and 5 ns
// give 3000000005.
int64_t Ns(const struct timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Returns 0 or the errno value. The kernel tests for the target and renames in one step, so no
// other process can slip a file in between, as it could with a separate existence check.
int RenameNoReplace(const std::string &from, const std::string &to)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

std::string ErrnoText(int e)
{
    return support::SystemErrorText(e);
}

// "Befund.pdf" -> "Befund (2).pdf": a name beside one that is already taken.
std::string NumberedName(const std::string &name, int n)
{
    // The number goes before the last dot: "scan.tar.gz" becomes "scan.tar (2).gz". A name without
    // a dot, or with its last dot in front, gets the number at its end.
    const size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Renames into `folder` under `name`, or a numbered name beside a document
// of that name: nothing that is already there is ever replaced.
int RenameBeside(const std::string &from, const std::string &folder, const std::string &name)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string to = folder + "/" + (n == 1 ? name : NumberedName(name, n));
        // Only EEXIST leads to another try; success and every other error end the loop at once.
        // The last name tried carries "(999)", after which EEXIST goes back to the caller and the
        // document stays where it was.
        int e = RenameNoReplace(from, to);
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

// A value that is missing or blank in the user profile falls through to the standard
// configuration, separately for each key. An exception from either read gives an empty string,
// which callers take as not set.
std::string Setting(const std::string &userProfile, const std::string &stdConf, const char *key)
{
    std::string value;
    try {
        value = support::ReadProfileString(userProfile, "EINGANG", key);
        if (std::string(support::text::TrimSpaceTabCrVtFf(value)).empty())
            value = support::ReadProfileString(stdConf, "EINGANG", key);
    } catch (...) {
        value.clear();
    }
    return std::string(support::text::TrimSpaceTabCrVtFf(value));
}

// The whole text must be a non-negative number, otherwise the fallback holds: "5s", "-1" and a
// number too large for int all give the fallback. A valid value above `most` is cut to it, so 9999
// with a limit of 3600 gives 3600.
int Seconds(const std::string &text, int fallback, int most)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return fallback;
    return std::min(value, most);
}

bool Contains(const char *data, size_t size, std::string_view what)
{
    return std::string_view(data, size).find(what) != std::string_view::npos;
}

// Fills the buffer completely or returns false. A short read is continued from where it stopped,
// and reaching the end of the file early counts as failure, which covers a file cut shorter since
// its size was taken.
bool ReadAt(int fd, char *buffer, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buffer + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The names are collected before anything is done with them, so callers may rename entries away
// while going through the list. A folder that cannot be opened gives the same empty list as an
// empty one.
std::vector<std::string> ListFolder(const std::string &folder, bool foldersOnly)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (foldersOnly) {
            struct stat st {};
            // Links are not followed, so a link to a folder is left out and claims are not looked
            // for outside the inbox.
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
        }
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A host name as a folder name: no separators, not hidden, not empty.
std::string FolderSafe(std::string name)
{
    // The cast matters where char is signed: without it the bytes of an umlaut in UTF-8 would be
    // negative, count as below 0x20 and be replaced.
    for (char &ch : name)
        if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20)
            ch = '_';
    if (name.empty() || name.front() == '.')
        name.insert(name.begin(), '_');
    return name;
}

} // namespace

InboxSettings ReadInboxSettings(const std::string &userProfile, const std::string &stdConf)
{
    InboxSettings s;
    s.folder = Setting(userProfile, stdConf, "Ordner");
    // Paths are built by adding "/" and a name, so trailing separators go: "/scan//" becomes
    // "/scan". The size test keeps a lone "/" from becoming empty, which would mean no inbox.
    while (s.folder.size() > 1 && (s.folder.back() == '/' || s.folder.back() == '\\'))
        s.folder.pop_back();
    s.stillSeconds = Seconds(Setting(userProfile, stdConf, "Ruhezeit"), s.stillSeconds, 3600);
    s.claimAgeSeconds = Seconds(Setting(userProfile, stdConf, "Freigabe"), s.claimAgeSeconds, 7 * 24 * 3600);
    if (s.claimAgeSeconds < 60)
        s.claimAgeSeconds = 60; // shorter would take documents from a user who is still choosing
    const std::string done = Setting(userProfile, stdConf, "Erledigt");
    // Any text other than "0" switches this on, not just "1".
    s.keepDone = !done.empty() && done != "0";
    std::stringstream patterns(Setting(userProfile, stdConf, "Ignorieren"));
    // Blank pieces are dropped: "*.bak; ;*.log" gives two patterns.
    for (std::string p; std::getline(patterns, p, ';');) {
        p = std::string(support::text::TrimSpaceTabCrVtFf(p));
        if (!p.empty())
            s.ignore.push_back(p);
    }
    return s;
}

bool IgnoredName(const std::string &name, const std::vector<std::string> &patterns)
{
    if (name.empty() || name.front() == '.' || name.front() == '~')
        return true;
    static const std::vector<std::string> builtIn = {"*.tmp", "*.part", "*.crdownload", "*.partial"};
    // The built-in patterns apply in addition to the configured ones, so a setting cannot switch
    // them off. Letter case is ignored, so "SCAN.TMP" matches "*.tmp".
    for (const auto *list : {&builtIn, &patterns})
        for (const std::string &p : *list)
            if (::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
                return true;
    return false;
}

bool LooksWhole(int fd, uint64_t size)
{
    if (size == 0)
        return false;
    char head[8] = {};
    // A file shorter than 8 bytes is read only as far as it goes; asking for all 8 would make
    // ReadAt fail and the file count as incomplete.
    const size_t headSize = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    if (!ReadAt(fd, head, headSize, 0))
        return false;
    constexpr size_t TailMax = 1024;
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, TailMax));
    char tail[TailMax];
    if (!ReadAt(fd, tail, tailSize, static_cast<off_t>(size - tailSize)))
        return false;
    const std::string_view h(head, headSize);
    // The marker may stand anywhere in the last 1024 bytes, since writers may put line ends or
    // padding after it. The same holds for the JPEG and PNG markers below.
    if (h.starts_with("%PDF-"))
        return Contains(tail, tailSize, "%%EOF");
    if (h.starts_with("\xFF\xD8\xFF"))
        return Contains(tail, tailSize, "\xFF\xD9");
    if (h.starts_with("\x89PNG\r\n\x1A\n"))
        return Contains(tail, tailSize, "IEND");
    // All 8 bytes are needed because the offset of the first directory is in bytes 4 to 7. The
    // explicit length of 4 keeps the zero byte in the signature, where a plain C string would end
    // early.
    if (headSize == 8 && (h.starts_with(std::string_view("II*\0", 4)) || h.starts_with(std::string_view("MM\0*", 4)))) {
        const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(head[i])); };
        // "II" files store the offset low byte first, "MM" files high byte first: 08 00 00 00 and
        // 00 00 00 08 both give 8.
        const uint32_t first = head[0] == 'I' ? b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24
                                              : b(7) | b(6) << 8 | b(5) << 16 | b(4) << 24;
        // The header takes 8 bytes, so a smaller offset cannot be right, and the directory's
        // 2-byte entry count must fit into the file. With offset 8 the file needs at least 10
        // bytes. The sum is made in 64 bits so that an offset near the 32-bit limit does not wrap
        // round to a small number.
        return first >= 8 && first + 2ULL <= size;
    }
    return true;
}

std::string ProcessTag(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; fields count from its end.
    const size_t close = text.rfind(')');
    std::string start = "0";
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        // The first field after the parenthesis is number 3, the process state, and number 22 is
        // the start time. If the file is missing or too short, the start remains "0".
        for (int i = 3; i <= 22 && (fields >> field); ++i)
            if (i == 22)
                start = field;
    }
    return std::to_string(pid) + "-" + start;
}

// The tag is built anew for the same process number and compared as a whole. If the tag says
// "812-5000" and process 812 now started at 9000, the number was reused and the old process counts
// as ended.
bool ProcessAlive(const std::string &tag)
{
    const size_t dash = tag.find('-');
    int pid = 0;
    auto [end, ec] = std::from_chars(tag.data(), tag.data() + (dash == std::string::npos ? tag.size() : dash), pid);
    if (ec != std::errc() || pid <= 0)
        return false;
    const std::string now = ProcessTag(pid);
    return now == tag && !now.ends_with("-0"); // "-0": no such process
}

// Touches nothing on disk; that begins with Open. The host name is made fit for a folder name here
// because it becomes one level of the claim path.
Inbox::Inbox(InboxSettings settings, std::string host) : m_settings(std::move(settings)), m_host(FolderSafe(host)) {}

Inbox::~Inbox()
{
    // Anything still claimed goes back, and the empty claim folder goes.
    if (m_claimFolder.empty())
        return;
    // Uses the numbered names of RenameBeside, since a new scan may have taken the old name
    // meanwhile. What cannot be moved stays, and rmdir then fails because it removes only empty
    // folders.
    for (const std::string &name : ListFolder(m_claimFolder, false))
        RenameBeside(m_claimFolder + "/" + name, m_settings.folder, name);
    ::rmdir(m_claimFolder.c_str());
}

bool Inbox::Open(std::string *reason)
{
    const auto fail = [&](const std::string &text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (m_settings.folder.empty())
        return fail("Es ist kein Scan-Eingang eingerichtet (Abschnitt [EINGANG], Schlüssel Ordner, im "
                    "Benutzerprofil oder in STDCONF.INI).");
    struct stat st {};
    if (::stat(m_settings.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("Der Scan-Eingang " + m_settings.folder + " ist kein erreichbarer Ordner.");
    const std::string claims = m_settings.folder + "/" + ClaimRoot;
    const std::string hostFolder = claims + "/" + m_host;
    // Every folder here is made with the inbox's rights, so that the other
    // members of the practice's group may work in it too.
    support::fileio::MakeFolder(claims);
    // The results for the two upper folders are not looked at: if either could not be made, making
    // the claim folder below them fails and gives the reason.
    support::fileio::MakeFolder(hostFolder);
    m_claimFolder = hostFolder + "/" + ProcessTag(::getpid());
    if (const int e = support::fileio::MakeFolder(m_claimFolder); e != 0 && e != EEXIST) {
        // An empty path marks the inbox as not opened, so ClaimNext offers nothing and the
        // destructor has nothing to return.
        m_claimFolder.clear();
        return fail("Im Scan-Eingang " + m_settings.folder + " kann nicht gearbeitet werden: " + ErrnoText(e));
    }
    // Comes after the folders are made, because the server's time is read from a file in the host
    // folder.
    ReturnOrphanedClaims();
    return true;
}

// Writes to a file in the inbox and reads back the time it was given, so that it can be compared
// with the times of the scans there even when this host's clock is off. Returns nothing when the
// file cannot be written; callers then do without the server's time.
std::optional<int64_t> Inbox::ServerNowNs()
{
    const std::string clock = m_settings.folder + "/" + ClaimRoot + "/" + m_host + "/" + ClockFile;
    // One byte rewritten in place: no truncation, so no blocks to free and
    // allocate on every look.
    int fd = support::fileio::CreateFile(clock, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    // The file stays from earlier looks, so EEXIST is the usual case and it is opened again. Links
    // are refused, so the byte cannot land in a file elsewhere.
    if (fd < 0 && errno == EEXIST)
        fd = ::open(clock.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<int64_t> now;
    struct stat st {};
    if (::pwrite(fd, "1", 1, 0) == 1 && ::fstat(fd, &st) == 0)
        now = std::max(Ns(st.st_mtim), Ns(st.st_ctim));
    ::close(fd);
    return now;
}

// ENOENT counts as done, since a document that is gone leaves nothing to put back. A numbered name
// may be used, so the document need not return under `name` itself.
bool Inbox::ReturnInto(const std::string &from, const std::string &name, std::string *reason)
{
    int e = RenameBeside(from, m_settings.folder, name);
    if (e != 0 && e != ENOENT) {
        if (reason)
            *reason = "Das Dokument " + name + " konnte nicht in den Scan-Eingang zurückgelegt werden: "
                      + ErrnoText(e) + ". Es liegt weiter in " + from + ".";
        return false;
    }
    return true;
}

// Claims of this host's ended processes go back at once; another host's
// claims only when they are older than the claim age, measured by the file
// server's clock (each host's own clock may differ): a claim's change time
// is set by the rename that made it.
void Inbox::ReturnOrphanedClaims()
{
    const std::string claims = m_settings.folder + "/" + ClaimRoot;
    const std::optional<int64_t> serverNow = ServerNowNs();
    const std::string ownTag = ProcessTag(::getpid());
    for (const std::string &host : ListFolder(claims, true)) {
        const bool ownHost = host == m_host;
        for (const std::string &tag : ListFolder(claims + "/" + host, true)) {
            const std::string folder = claims + "/" + host + "/" + tag;
            // The own tag is compared first because ProcessAlive says no for a tag ending in "-0",
            // which ProcessTag yields when /proc cannot be read. Without this, a process could
            // give back its own claims.
            if (ownHost && (tag == ownTag || ProcessAlive(tag)))
                continue;
            for (const std::string &name : ListFolder(folder, false)) {
                const std::string path = folder + "/" + name;
                if (!ownHost) {
                    struct stat st {};
                    // Without the server's time or the claim's change time the age is unknown, and
                    // the claim stays with its host.
                    if (!serverNow || ::lstat(path.c_str(), &st) != 0)
                        continue;
                    const int64_t age = *serverNow - Ns(st.st_ctim);
                    if (age < static_cast<int64_t>(m_settings.claimAgeSeconds) * 1000000000)
                        continue;
                }
                ReturnInto(path, name, nullptr);
            }
            if (ownHost)
                ::rmdir(folder.c_str()); // only when empty
        }
    }
}

// Builds the new picture in `seen` and swaps it in at the end, so names that have left the folder
// are forgotten. A file counts as ready when it is still, looks whole and was not given back in
// this run.
std::vector<std::string> Inbox::Poll(SteadyTime at)
{
    const std::optional<int64_t> serverNow = ServerNowNs();
    const int64_t stillNs = static_cast<int64_t>(m_settings.stillSeconds) * 1000000000;
    const auto stillFor = std::chrono::seconds(m_settings.stillSeconds);

    struct Ready
    {
        int64_t mtimeNs;
        std::string name;
    };
    std::vector<Ready> ready;
    std::map<std::string, Seen> seen;
    m_waiting = 0;

    DIR *dir = ::opendir(m_settings.folder.c_str());
    if (!dir) {
        // With the folder out of reach the earlier observations no longer prove stillness, so the
        // watch starts afresh when it returns.
        m_seen.clear();
        return {};
    }
    const int dfd = ::dirfd(dir);
    while (struct dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (IgnoredName(name, m_settings.ignore))
            continue;
        // Some file systems do not report a type here; for those the fstatat below decides.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        Seen now{st.st_dev, st.st_ino, st.st_size, Ns(st.st_mtim), Ns(st.st_ctim), at, -1};
        auto was = m_seen.find(name);
        const bool unchanged = was != m_seen.end() && was->second.dev == now.dev && was->second.ino == now.ino
                               && was->second.size == now.size && was->second.mtimeNs == now.mtimeNs
                               && was->second.ctimeNs == now.ctimeNs;
        // An unchanged file keeps the time it was first seen this way and its verdict. With a
        // still time of 5 s, seen first at 10 s and again unchanged at 13 s and 15 s, it is still
        // at the third look. Any change starts both again.
        if (unchanged) {
            now.since = was->second.since;
            now.whole = was->second.whole;
        }
        // Still: unchanged over the still time by this host's watch, or, by
        // the server's own clock, not written to for that long.
        const bool still = (unchanged && at - now.since >= stillFor)
                           || (serverNow && *serverNow - std::max(now.mtimeNs, now.ctimeNs) >= stillNs);
        // The contents are read once per unchanged state, not at every look. If opening fails, the
        // verdict stays -1 and the next look tries again.
        if (still && now.whole < 0) {
            // The name may have been given to something else since the fstatat. O_NONBLOCK keeps
            // the open from hanging on a pipe, and the inode and type are compared again on the
            // opened file.
            int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                struct stat opened {};
                now.whole = ::fstat(fd, &opened) == 0 && opened.st_ino == now.ino && S_ISREG(opened.st_mode)
                                    && LooksWhole(fd, static_cast<uint64_t>(opened.st_size))
                                ? 1
                                : 0;
                ::close(fd);
            }
        }
        // Documents given back in this run are neither ready nor waiting. They are known by device
        // and inode, so they are recognised even under a numbered name.
        if (still && now.whole == 1 && !m_passedOver.count({now.dev, now.ino}))
            ready.push_back({now.mtimeNs, name});
        else if (!m_passedOver.count({now.dev, now.ino}))
            ++m_waiting;
        seen.emplace(name, now);
    }
    ::closedir(dir);
    m_seen.swap(seen);

    // The name decides between equal times, so the order does not depend on how the folder happens
    // to be read.
    std::sort(ready.begin(), ready.end(),
              [](const Ready &a, const Ready &b) { return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name; });
    std::vector<std::string> names;
    names.reserve(ready.size());
    for (Ready &r : ready)
        names.push_back(std::move(r.name));
    return names;
}

// Goes through the ready names until one rename succeeds. A lost race or a file that changed costs
// only that candidate, and the next oldest is tried.
std::optional<std::string> Inbox::ClaimNext(SteadyTime now)
{
    if (m_claimFolder.empty())
        return std::nullopt;
    for (const std::string &name : Poll(now)) {
        // Poll has just filled m_seen, so the entry exists. It is copied because the check below
        // needs it as it was judged.
        const Seen judged = m_seen[name];
        const std::string claimed = m_claimFolder + "/" + name;
        if (RenameNoReplace(m_settings.folder + "/" + name, claimed) != 0)
            continue; // taken by another workstation meanwhile
        struct stat st {};
        // The change time is left out of this comparison because the claiming rename may itself
        // have altered it.
        const bool same = ::lstat(claimed.c_str(), &st) == 0 && st.st_ino == judged.ino && st.st_size == judged.size
                          && Ns(st.st_mtim) == judged.mtimeNs;
        if (!same) {
            // Replaced between the look and the claim: judged again later.
            ReturnInto(claimed, name, nullptr);
            // Dropping the entry makes the next look start the still time and the content check
            // from the beginning.
            m_seen.erase(name);
            continue;
        }
        return claimed;
    }
    return std::nullopt;
}

std::string Inbox::InboxName(const std::string &claimed)
{
    const size_t slash = claimed.rfind('/');
    return slash == std::string::npos ? claimed : claimed.substr(slash + 1);
}

std::string Inbox::Filed(const std::string &claimed, std::chrono::system_clock::time_point now)
{
    const std::string name = InboxName(claimed);
    if (!m_settings.keepDone) {
        // A document that is already gone counts as removed, since that is the state wanted.
        if (::unlink(claimed.c_str()) != 0 && errno != ENOENT)
            return "Das abgelegte Dokument " + name + " konnte nicht aus dem Scan-Eingang entfernt werden: "
                   + ErrnoText(errno) + ". Es liegt noch in " + claimed + ".";
        support::fileio::SyncFolder(m_claimFolder);
        return {};
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char month[32];
    // tm_year counts from 1900 and tm_mon from 0, so January gives "-01". The month is that of the
    // filing in local time, not that of the scan.
    std::snprintf(month, sizeof month, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
    const std::string done = m_settings.folder + "/" + DoneRoot;
    const std::string folder = done + "/" + month;
    support::fileio::MakeFolder(done);
    support::fileio::MakeFolder(folder);
    // A document of the same name from the same month is kept, and the new one gets a number
    // beside it.
    if (int e = RenameBeside(claimed, folder, name))
        return "Das abgelegte Dokument " + name + " konnte nicht nach " + folder + " verschoben werden: "
               + ErrnoText(e) + ". Es liegt noch in " + claimed + ".";
    support::fileio::SyncFolder(folder);
    return {};
}

std::string Inbox::GiveBack(const std::string &claimed)
{
    struct stat st {};
    // The identity is taken before the move, while the path is still known; a rename within the
    // file system keeps it, whatever name the document gets in the inbox.
    if (::lstat(claimed.c_str(), &st) == 0)
        m_passedOver.insert({st.st_dev, st.st_ino});
    std::string reason;
    ReturnInto(claimed, InboxName(claimed), &reason);
    return reason;
}

} // namespace import
