#include "import/DocumentCopy.h"

#include "support/Sha256.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace import {

namespace {

// Gives up after this many taken names; the time stamp changes every
// millisecond, so reaching it means something else is wrong with the folder.
constexpr int MaxNameAttempts = 50;

std::string TemporaryName(const std::string &folder)
{
    static std::mt19937_64 random{std::random_device{}()};
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
    return folder + "/" + TemporaryPrefix + std::to_string(::getpid()) + "-" + tail;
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

// SHA-256 on a thread of its own beside the copy, so that hashing and
// copying share the time of one pass where the computer has a free core. A
// few pieces are in flight at most, so memory stays a few MiB.
class BackgroundSha256
{
public:
    BackgroundSha256()
    {
        try {
            m_worker = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to be had (a process limit): hash on the copy's own thread.
        }
    }
    ~BackgroundSha256()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    void feed(const char *data, size_t size)
    {
        if (!m_worker.joinable()) {
            m_hash.update(data, size);
            return;
        }
        while (size > 0) {
            Slot &slot = m_slots[m_next];
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !slot.full; });
            lock.unlock();
            const size_t n = std::min(size, CopyChunkSize);
            slot.bytes.assign(data, data + n);
            lock.lock();
            slot.full = true;
            lock.unlock();
            m_changed.notify_all();
            m_next = (m_next + 1) % m_slots.size();
            data += n;
            size -= n;
        }
    }

    std::string finishHex()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            for (const Slot &slot : m_slots)
                if (slot.full)
                    return false;
            return true;
        });
        return m_hash.finishHex();
    }

private:
    struct Slot
    {
        std::vector<char> bytes;
        bool full = false;
    };

    void run()
    {
        size_t current = 0;
        for (;;) {
            Slot &slot = m_slots[current];
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return slot.full || m_stop; });
            if (!slot.full)
                return;
            lock.unlock();
            m_hash.update(slot.bytes.data(), slot.bytes.size());
            lock.lock();
            slot.full = false;
            lock.unlock();
            m_changed.notify_all();
            current = (current + 1) % m_slots.size();
        }
    }

    support::Sha256 m_hash;
    std::array<Slot, 4> m_slots;
    size_t m_next = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker; // started in the constructor, when everything else exists
};

} // namespace

std::string ErrorText(int error)
{
    // The user reads German; the system's own text stays beside it for
    // whoever has to look into the cause.
    const char *german = nullptr;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        german = "auf dem Datenträger ist kein Platz mehr frei";
        break;
    case ENOENT:
        german = "die Datei oder der Ordner ist nicht vorhanden";
        break;
    case EACCES:
    case EPERM:
        german = "der Zugriff wurde verweigert";
        break;
    case EROFS:
        german = "der Datenträger ist schreibgeschützt";
        break;
    case EIO:
        german = "Ein-/Ausgabefehler des Datenträgers";
        break;
    case EISDIR:
        german = "der Pfad nennt einen Ordner, keine Datei";
        break;
    case ENAMETOOLONG:
        german = "der Dateiname ist zu lang";
        break;
    default:
        return std::strerror(error);
    }
    return std::string(german) + " (" + std::strerror(error) + ")";
}

CopyOutcome CopyIntoFolder(FileOps &ops, const std::string &source, const std::string &folder,
                           const std::function<std::string()> &nextStoredPath, support::Progress &progress)
{
    CopyOutcome out;
    int in = -1;
    uint64_t size = 0;
    if (int e = ops.OpenSource(source, in, size)) {
        out.reason = ErrorText(e);
        return out;
    }

    std::string temp;
    int tmp = -1;
    int e = EEXIST;
    for (int i = 0; i < MaxNameAttempts && e == EEXIST; ++i) {
        temp = TemporaryName(folder);
        e = ops.CreateNew(temp, tmp);
    }
    if (e) {
        ops.Close(in);
        out.reason = "der Ablageordner " + folder + " ist nicht beschreibbar (" + ErrorText(e) + ")";
        return out;
    }

    auto fail = [&](int error, bool tempOpen) {
        if (tempOpen)
            ops.Close(tmp);
        ops.Remove(temp);
        out.reason = ErrorText(error);
        return out;
    };

    // The checksum is of the bytes as written, read once for copy and hash.
    BackgroundSha256 hash;
    ops.Watch([&hash](const char *data, size_t n) { hash.feed(data, n); });
    struct Unwatch
    {
        FileOps &ops;
        ~Unwatch() { ops.Watch({}); }
    } unwatch{ops};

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
            progress.Update(done);
        }
    }
    ops.Close(in);

    // The data must be on the disk before the name points at it; otherwise a
    // power cut could leave a complete-looking name over an empty file.
    if ((e = ops.SyncFile(tmp)))
        return fail(e, true);
    if ((e = ops.Close(tmp)))
        return fail(e, false);

    e = EEXIST;
    std::string stored;
    for (int i = 0; i < MaxNameAttempts && e == EEXIST; ++i) {
        if (i > 0)
            ::usleep(1000); // the time stamp has millisecond steps
        stored = nextStoredPath();
        e = ops.PlaceWithoutReplacing(temp, stored);
    }
    if (e)
        return fail(e, false);
    ops.SyncFolder(folder);

    out.ok = true;
    out.storedPath = stored;
    out.size = done;
    out.sha256 = hash.finishHex();
    return out;
}

void RemoveStaleTemporaries(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - StaleTemporaryAge;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.rfind(TemporaryPrefix, 0) != 0)
            continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc))
            continue;
        auto written = fs::last_write_time(it->path(), fileEc);
        if (!fileEc && written < limit)
            fs::remove(it->path(), fileEc);
    }
}

} // namespace import
