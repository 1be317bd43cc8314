#include "import/DocumentCopy.h"

#include "support/Sha256.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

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
    support::Sha256 hash;
    ops.Watch([&hash](const char *data, size_t n) { hash.update(data, n); });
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
