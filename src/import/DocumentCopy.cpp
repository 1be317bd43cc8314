#include "import/DocumentCopy.h"

#include "support/Sha256.h"
#include "support/SystemError.h"
#include "support/Workstation.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace import {

namespace {

// Gives up after this many taken temporary names: they carry 64 random
// bits, so reaching it means something else is wrong with the folder.
constexpr int MaxTemporaryAttempts = 50;

constexpr size_t TemporaryTailLength = 16;

std::string TemporaryName(const std::string &folder)
{
    static std::mt19937_64 random{std::random_device{}()};
    char tail[TemporaryTailLength + 1];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
    return folder + "/" + TemporaryPrefix + support::WorkstationName() + "-" + std::to_string(::getpid()) + "-" + tail;
}

bool AllDigits(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A process of this workstation with that pid exists (EPERM: it does, but
// belongs to someone else).
bool ProcessRuns(long pid)
{
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

class ProgressScope
{
public:
    ProgressScope(support::Progress &progress, uint64_t total) : m_progress(progress)
    {
        m_progress.Begin("Das Dokument wird in die Akte kopiert …", total);
    }
    ~ProgressScope() { m_progress.End(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    support::Progress &m_progress;
};

// The SHA-256 of the copy, taken on a thread of its own: the thread reads
// back what the copy loop has written so far (still in memory, it was just
// written) while the loop goes on and while the copy is flushed to the disk.
// The hash is thus of the bytes the store holds, the source is read once,
// and hashing adds little to a filing that waits for the disk anyway. Where
// no thread can be had, the copy is read back once the loop is through.
class CopyHasher
{
public:
    CopyHasher(FileOps &ops, int fd) : m_ops(ops), m_fd(fd), m_buffer(std::make_unique<char[]>(CopyChunkSize))
    {
        try {
            m_worker = std::thread([this] { run(); });
        } catch (const std::system_error &) {
        }
    }
    ~CopyHasher() { stop(); }
    CopyHasher(const CopyHasher &) = delete;
    CopyHasher &operator=(const CopyHasher &) = delete;

    // So many bytes of the copy are written now.
    void written(uint64_t total)
    {
        {
            std::lock_guard lock(m_mutex);
            m_written = total;
        }
        m_changed.notify_all();
    }

    // Waits until every written byte is hashed; 0 and the hash as hex, or
    // the errno value of a failed read-back.
    int finish(std::string &hex)
    {
        {
            std::lock_guard lock(m_mutex);
            m_complete = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
        else
            hashUpTo(m_written);
        if (m_error == 0)
            hex = m_hash.finishHex();
        return m_error;
    }

    // Ends the thread before the copy's descriptor is closed.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    void run()
    {
        for (;;) {
            uint64_t target;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_complete || m_written > m_hashed; });
                if (m_stop)
                    return;
                target = m_written;
                if (m_complete && target == m_hashed)
                    return;
            }
            if (!hashUpTo(target))
                return;
        }
    }

    bool hashUpTo(uint64_t target)
    {
        while (m_hashed < target) {
            size_t got = 0;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(target - m_hashed, CopyChunkSize));
            m_error = m_ops.ReadBack(m_fd, m_hashed, m_buffer.get(), want, got);
            if (m_error == 0 && got == 0)
                m_error = EIO; // the copy is shorter than what was written to it
            if (m_error)
                return false;
            m_hash.update(m_buffer.get(), got);
            std::lock_guard lock(m_mutex);
            m_hashed += got;
        }
        return true;
    }

    FileOps &m_ops;
    const int m_fd;
    std::unique_ptr<char[]> m_buffer;
    support::Sha256 m_hash;
    uint64_t m_hashed = 0; // written by the worker only, read under the lock
    uint64_t m_written = 0;
    bool m_complete = false;
    bool m_stop = false;
    int m_error = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker; // started in the constructor, when everything else exists
};

} // namespace

std::string NotReadableText(const std::string &path, int error)
{
    // It is there: saying "not present" would send the user looking for it.
    return "\"" + path + "\" darf nicht gelesen werden: es fehlt die Leseberechtigung für die Datei oder "
                          "einen Ordner auf dem Weg dorthin ("
        + support::SystemErrorText(error) + ")";
}

std::string NotAFileText(const std::string &path, FileKind kind)
{
    const char *what = nullptr;
    switch (kind) {
    case FileKind::Folder:
        what = "ein Ordner";
        break;
    case FileKind::Device:
        what = "ein Gerät";
        break;
    case FileKind::Fifo:
        what = "eine benannte Pipe (FIFO)";
        break;
    case FileKind::Socket:
        what = "ein Socket";
        break;
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return "\"" + path + "\" ist keine gewöhnliche Datei" + (what ? std::string(", sondern ") + what : std::string())
        + "; abgelegt werden können nur gewöhnliche Dateien";
}

bool ParseTemporaryName(const std::string &name, std::string &host, long &pid)
{
    const std::string prefix = TemporaryPrefix;
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + TemporaryTailLength + 2)
        return false;
    const size_t tailDash = name.size() - TemporaryTailLength - 1;
    if (name[tailDash] != '-')
        return false;
    const std::string middle = name.substr(prefix.size(), tailDash - prefix.size());
    // Old form: only the pid. New form: host, "-", pid; the host may hold "-"
    // itself, so the pid is what follows the last one.
    const size_t dash = middle.rfind('-');
    const std::string pidText = dash == std::string::npos ? middle : middle.substr(dash + 1);
    if (!AllDigits(pidText))
        return false;
    host = dash == std::string::npos ? std::string() : middle.substr(0, dash);
    if (dash != std::string::npos && host.empty())
        return false;
    pid = std::stol(pidText);
    return true;
}

CopyOutcome CopyIntoFolder(FileOps &ops, const std::string &source, const std::string &folder,
                           support::Progress &progress, const AcceptSource &accept)
{
    CopyOutcome out;
    int in = -1;
    FileIdentity before;
    FileKind kind = FileKind::Other;
    if (int e = ops.OpenSource(source, in, before, kind)) {
        if ((e == EISDIR || e == EINVAL) && kind != FileKind::Regular)
            out.reason = NotAFileText(source, kind);
        else if (e == EACCES || e == EPERM)
            out.reason = NotReadableText(source, e);
        else
            out.reason = support::SystemErrorText(e);
        return out;
    }
    if (accept && !accept(before)) {
        ops.Close(in);
        out.declined = true;
        out.reason = "die Datei ist nicht mehr die, die angezeigt wurde";
        return out;
    }
    const uint64_t size = before.size;

    std::string temp;
    int tmp = -1;
    int e = EEXIST;
    for (int i = 0; i < MaxTemporaryAttempts && e == EEXIST; ++i) {
        temp = TemporaryName(folder);
        e = ops.CreateNew(temp, tmp);
    }
    if (e) {
        ops.Close(in);
        out.reason = "der Ablageordner " + folder + " ist nicht beschreibbar (" + support::SystemErrorText(e) + ")";
        return out;
    }

    // Hashes the copy as it grows; stopped before the copy is closed.
    CopyHasher hash(ops, tmp);
    auto failWith = [&](std::string reason, bool tempOpen) {
        hash.stop();
        if (tempOpen)
            ops.Close(tmp);
        ops.Remove(temp);
        out.reason = std::move(reason);
        return out;
    };

    auto fail = [&](int error, bool tempOpen) { return failWith(support::SystemErrorText(error), tempOpen); };

    uint64_t done = 0;
    {
        ProgressScope scope(progress, size);
        for (;;) {
            size_t moved = 0;
            e = ops.Transfer(in, tmp, CopyChunkSize, moved);
            done += moved;
            if (e) {
                ops.Close(in);
                return fail(e, true);
            }
            if (moved == 0)
                break;
            hash.written(done);
            progress.Update(done);
        }
    }

    // The copy is the source only if the source stayed what it was while it
    // was read: same file, same length, same time of its last write, and
    // exactly that many bytes copied. Whatever the path names now must be
    // that file too, or the user's document is something else by now.
    FileIdentity after, atPath;
    const bool unchanged = ops.Identify(in, after) == 0 && after == before && done == before.size
        && ops.IdentifyPath(source, atPath) == 0 && atPath == before;
    ops.Close(in);
    if (!unchanged)
        return failWith("die Datei wurde während des Kopierens verändert (" + std::to_string(before.size)
                            + " Bytes beim Öffnen, " + std::to_string(done)
                            + " gelesen); sie wurde nicht abgelegt. Bitte warten, bis das Dokument fertig "
                              "geschrieben ist, und erneut ablegen",
                        true);

    // The data must be on the disk before the name points at it; otherwise a
    // power cut could leave a complete-looking name over an empty file.
    // The hash is finished while the disk takes the flush.
    if ((e = ops.SyncFile(tmp)))
        return fail(e, true);
    std::string sha256;
    if ((e = hash.finish(sha256)))
        return failWith("die Ablagekopie konnte zur Prüfsumme nicht gelesen werden (" + support::SystemErrorText(e) + ")", true);
    if ((e = ops.Close(tmp)))
        return fail(e, false);

    out.ok = true;
    out.temporaryPath = temp;
    out.size = done;
    out.sha256 = sha256;
    out.source = before;
    return out;
}

int PlaceCopy(FileOps &ops, const std::string &temporary, const std::string &stored, const std::string &folder)
{
    if (int e = ops.PlaceWithoutReplacing(temporary, stored))
        return e;
    ops.SyncFolder(folder);
    return 0;
}

namespace {

// The file server's present time, read from the time of last write of a
// file just created in `folder`: the ages of the files there are measured
// against the clock that stamped them, never against this workstation's,
// which may be minutes off. Nothing when no file can be created there.
std::optional<struct timespec> FolderClock(const std::string &folder)
{
    const std::string probe = TemporaryName(folder);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!known)
        return std::nullopt;
    return st.st_mtim;
}

bool OlderThan(const struct timespec &written, const struct timespec &now, std::chrono::seconds age)
{
    return static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(written.tv_sec) > age.count();
}

} // namespace

void RemoveInterruptedFilings(const std::string &folder, const EntryNamesCopy &namedByEntry)
{
    namespace fs = std::filesystem;
    const std::string thisWorkstation = support::WorkstationName();
    std::optional<std::optional<struct timespec>> serverNow; // learnt when first needed
    std::vector<std::string> stale;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.rfind(TemporaryPrefix, 0) != 0)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Whether a process of another workstation still runs cannot be seen
        // from here: its temporaries (and those of the older name form, which
        // carries no workstation) go only once they are old. Of this
        // workstation's, those of a running process are never touched, and
        // those whose process has ended can only be leftovers.
        std::string workstation;
        long pid = 0;
        if (ParseTemporaryName(name, workstation, pid) && !workstation.empty() && workstation == thisWorkstation) {
            if (!ProcessRuns(pid))
                stale.push_back(name);
            continue;
        }
        if (!serverNow)
            serverNow = FolderClock(folder);
        if (*serverNow && OlderThan(st.st_mtim, **serverNow, std::chrono::duration_cast<std::chrono::seconds>(
                                                                   StaleTemporaryAge)))
            stale.push_back(name);
    }
    for (const auto &name : stale) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (st.st_nlink > 1) {
            // Named, but its filing ended before the entry was committed, or
            // just after: the entry decides whether the other name is a document.
            bool keep = false;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const auto other = it->path().filename().string();
                struct stat ost {};
                if (other == name || other.rfind(TemporaryPrefix, 0) == 0 || ::lstat(it->path().c_str(), &ost) != 0
                    || ost.st_dev != st.st_dev || ost.st_ino != st.st_ino)
                    continue;
                // Removed by the callback itself, under the store's lock.
                if (!(namedByEntry ? namedByEntry(other) : std::nullopt))
                    keep = true;
            }
            if (keep || ec)
                continue;
        }
        ::unlink(path.c_str());
    }
}

} // namespace import
