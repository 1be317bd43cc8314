/*
 * Reads, creates and replaces files so that readers meet either the old content or the new one,
 * and writers take turns. EditFile is the full path: it resolves a link, takes a FileLock, reads
 * the file, lets the callback compute the new text and hands it to ReplaceFile, which writes a
 * temporary file and renames it over the target. ReplaceFile takes no lock itself, so a caller
 * using it directly must hold one from the read to the replacement. The lock wait is the one
 * setting shared by all threads. Reasons are German sentences, stored only when the caller passes
 * a string.
 */
#include "support/FileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace support::fileio {

bool ReadRegularFile(const std::string &path, std::string &content)
{
    content.clear();
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before fstat
    // could refuse it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The size is only a hint to save reallocations. The loop reads to the real end, so a file
    // that grows or shrinks meanwhile is handled too.
    content.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            // A failed read leaves no partial content behind that a caller could take for the
            // whole file.
            content.clear();
            return false;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

void SyncFolder(const std::string &folder)
{
    // A rename is an entry in the folder, and syncing the folder is what puts that entry on disk.
    // Failure is ignored, because the new content is already in place by then.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

std::string ParentFolder(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/x" must give "/", where the cut below would give an empty string.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than offered, so the rest goes into the next round.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool ResolveLinkTarget(const std::string &path, std::string &target)
{
    struct stat st{};
    // lstat looks at the link itself and realpath follows the whole chain. Replacing the resolved
    // file keeps the link, which a rename over the given path would destroy. A path that does not
    // exist is no link and passes through unchanged.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path.c_str(), nullptr);
        if (!real)
            return false;
        target = real;
        free(real);
        return true;
    }
    target = path;
    return true;
}

void SetReason(std::string *reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

// Whether the file may be replaced at all; reading it is left to the caller.
bool MayReplace(const std::string &target, const struct stat &st, std::string *reason)
{
    if (!S_ISREG(st.st_mode)) {
        SetReason(reason, Quoted(target) + " ist keine gewöhnliche Datei.");
        return false;
    }
    // A rename needs rights on the folder only, so a write-protected file could be replaced
    // without this check. The mode bits are tested as well because root passes faccessat even on a
    // file with mode 0444.
    if ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        SetReason(reason, Quoted(target) + " ist schreibgeschützt.");
        return false;
    }
    return true;
}

// The members of the file's group lose access when the group changes and
// the rest of the world has fewer rights than they had.
bool GroupWouldLoseAccess(mode_t mode)
{
    // With mode 0664 the group has 6 and others 4, so 6 & ~4 = 2 and writing would be lost. With
    // 0644 it is 4 & ~4 = 0 and nothing is lost.
    const mode_t group = (mode >> 3) & 7;
    const mode_t others = mode & 7;
    return (group & ~others) != 0;
}

std::string GroupName(gid_t gid)
{
    if (const group *g = getgrgid(gid); g && g->gr_name)
        return g->gr_name;
    return std::to_string(gid);
}

std::atomic<long long> g_lockWaitMs{kLockWait.count()};

} // namespace

// A set-group-id folder marks a shared place, and its own read and write bits decide: 02775 gives
// 0664, 02770 gives 0660, whatever the umask. Elsewhere the usual rule holds, so a umask of 022
// gives 0644. Secret then removes the rights of others, turning 0664 into 0660.
mode_t NewFileMode(const struct stat &folder, Secrecy secrecy)
{
    mode_t mode = 0;
    if (folder.st_mode & S_ISGID) {
        const mode_t parent = folder.st_mode;
        mode = S_IRUSR | S_IWUSR | (parent & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    if (secrecy == Secrecy::Secret)
        mode &= ~static_cast<mode_t>(S_IRWXO);
    return mode;
}

mode_t NewFolderMode(const struct stat &folder)
{
    // The set-group-id bit is passed on, so that folders further down follow the same rule. The
    // owner gets full rights even if the parent lacks them.
    if (folder.st_mode & S_ISGID)
        return (folder.st_mode & (S_ISGID | 0777)) | S_IRWXU;
    return 0777 & ~CurrentUmask();
}

// Gives a file that is already open the mode CreateFile would have chosen for it in this folder.
bool SettleNewFile(int fd, const std::string &folder, Secrecy secrecy)
{
    struct stat parent{};
    if (stat(folder.c_str(), &parent) != 0)
        return false;
    return fchmod(fd, NewFileMode(parent, secrecy)) == 0;
}

// Returns a descriptor the caller must close, or -1 with errno set. O_EXCL makes an existing file,
// or a link of that name, an error instead of opening it.
int CreateFile(const std::string &path, int flags, Secrecy secrecy)
{
    const std::string folder = ParentFolder(path);
    struct stat parent{};
    if (stat(folder.c_str(), &parent) != 0)
        return -1;
    const mode_t mode = NewFileMode(parent, secrecy);
    // Created with no more than the final mode, and then given exactly that,
    // since the umask may have taken some of it away.
    const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return -1;
    if (fchmod(fd, mode) != 0) {
        // close and unlink may overwrite errno, and the caller needs the cause of the first
        // failure.
        const int err = errno;
        close(fd);
        unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

// Returns 0 or an errno value. EEXIST is passed on like any other error, and MakeFolders decides
// whether it matters.
int MakeFolder(const std::string &path)
{
    struct stat parent{};
    if (stat(ParentFolder(path).c_str(), &parent) != 0)
        return errno;
    const mode_t mode = NewFolderMode(parent);
    if (mkdir(path.c_str(), mode) != 0)
        return errno;
    // The umask has taken its share at mkdir; give the folder its mode by a
    // descriptor, so that a name swapped meanwhile is never followed.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat made{};
    int err = 0;
    if (fstat(fd, &made) != 0)
        err = errno;
    else if ((made.st_mode & 07777) != mode && fchmod(fd, mode) != 0)
        err = errno;
    close(fd);
    return err;
}

int MakeFolders(const std::string &path)
{
    struct stat st{};
    // An empty path counts as done. Something that exists but is not a folder gives ENOTDIR.
    if (path.empty() || stat(path.c_str(), &st) == 0)
        return path.empty() || S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::string parent = ParentFolder(path);
    // The recursion builds from the top: "a/b/c" makes "a", then "a/b", then "a/b/c". It stops at
    // "." and "/", which have no parent to create.
    if (parent != path && parent != "." && parent != "/") {
        if (const int err = MakeFolders(parent); err != 0)
            return err;
    }
    const int err = MakeFolder(path);
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0; // made by another writer meanwhile
    return err;
}

bool ReadFileToReplace(const std::string &path, FileToReplace &file, std::string *reason)
{
    file = FileToReplace{};
    if (path.empty() || !ResolveLinkTarget(path, file.target)) {
        SetReason(reason, Quoted(path) + " ist eine Verknüpfung, die ins Leere führt.");
        return false;
    }
    // A missing file is not an error: exists stays false, content stays empty, and ReplaceFile
    // will create the file.
    file.exists = stat(file.target.c_str(), &file.state) == 0;
    if (!file.exists)
        return true;
    if (!MayReplace(file.target, file.state, reason))
        return false;
    if (!ReadRegularFile(file.target, file.content)) {
        SetReason(reason, Quoted(file.target) + " lässt sich nicht lesen.");
        return false;
    }
    return true;
}

bool ReplaceFile(const FileToReplace &file, std::string_view content, std::string *reason)
{
    const std::string &target = file.target;
    const struct stat *old = file.exists ? &file.state : nullptr;
    const std::string failed = Quoted(target) + " konnte nicht geschrieben werden: ";
    // "/d/A.SET" becomes "/d/.A.SET.tmp-XXXXXX", and mkstemp replaces the six X, which must stand
    // at the end. The temporary file lies in the target's folder because rename cannot cross file
    // systems.
    std::string temp = target + ".tmp-XXXXXX";
    size_t slash = temp.rfind('/');
    temp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        SetReason(reason, failed + "im Ordner " + Quoted(ParentFolder(target))
                              + " lässt sich keine neue Fassung anlegen.");
        return false;
    }
    // Usable only while fd is open. The steps from close onwards clean up by themselves, since a
    // second close could hit a descriptor another thread has just been given.
    auto fail = [&](std::string why) {
        close(fd);
        unlink(temp.c_str());
        SetReason(reason, failed + why);
        return false;
    };

    mode_t mode = old ? (old->st_mode & 07777) : 0;
    if (!old) {
        struct stat folder{};
        if (stat(ParentFolder(target).c_str(), &folder) != 0)
            return fail("der Ordner " + Quoted(ParentFolder(target)) + " lässt sich nicht prüfen.");
        mode = NewFileMode(folder);
    }
    if (old) {
        // The owner can only be kept by root; the group by any member of it.
        // A change of owner comes before the mode, since it clears set-id bits.
        if (fchown(fd, old->st_uid, old->st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
    if (fchmod(fd, mode) != 0)
        return fail("die Zugriffsrechte der neuen Fassung lassen sich nicht setzen.");
    struct stat now{};
    if (fstat(fd, &now) != 0)
        return fail("die neue Fassung lässt sich nicht prüfen.");
    // What counts is the group the new file really has, not the result of fchown. A changed group
    // is accepted when others may do all that the group could, as with 0644.
    if (old && now.st_gid != old->st_gid && GroupWouldLoseAccess(old->st_mode))
        return fail("die Datei gehört der Gruppe " + Quoted(GroupName(old->st_gid))
                    + ", der dieser Benutzer nicht angehört. Neu geschrieben gehörte sie seiner eigenen Gruppe, "
                      "und die Mitglieder von " + Quoted(GroupName(old->st_gid))
                    + " verlören ihren Zugriff. Die Datei bleibt, wie sie ist.");
    // A file system may accept fchmod and still store other rights, so the mode is read back and
    // compared.
    if ((now.st_mode & 0777) != (mode & 0777))
        return fail("die Zugriffsrechte der Datei lassen sich nicht übernehmen; die Datei bleibt, wie sie ist.");

    // The content must be on disk before the rename. Otherwise a crash could leave the target's
    // name on an empty or half-written file.
    if (!WriteAll(fd, content) || fsync(fd) != 0)
        return fail("die neue Fassung ließ sich nicht vollständig schreiben; die Datei bleibt, wie sie ist.");
    // Some file systems, such as network ones, report a failed write only at close, so the old
    // file is kept until close has succeeded.
    if (close(fd) != 0) {
        unlink(temp.c_str());
        SetReason(reason, failed + "die neue Fassung hat den Datenträger nicht erreicht; die Datei bleibt, wie sie ist.");
        return false;
    }
    // The rename swaps the file in one step. A reader that has the old file open goes on reading
    // the old content.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        SetReason(reason, failed + "die neue Fassung lässt sich nicht an ihre Stelle setzen.");
        return false;
    }
    SyncFolder(ParentFolder(target));
    return true;
}

void SetLockWait(std::chrono::milliseconds wait)
{
    // Zero or a negative wait restores the default. Locks already being waited for keep the time
    // they started with.
    g_lockWaitMs = wait.count() > 0 ? wait.count() : kLockWait.count();
}

// "/d/A.SET" gives "/d/.A.SET.lock". The lock needs a file of its own because ReplaceFile puts a
// new file under the target's name, and a lock on the old one would not stop the next writer.
std::string LockFilePath(const std::string &target)
{
    const size_t slash = target.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name) + "." + target.substr(name) + ".lock";
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        close(m_fd); // the lock belongs to this open file and ends with it
}

namespace {

// Opens the lock file, creating it with the rights of the file it guards so
// that everyone who may write the file may take its lock.
int OpenLockFile(const std::string &target, const std::string &lockPath, std::string *reason)
{
    const std::string failed = Quoted(target) + " kann nicht geschrieben werden: ";
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // O_EXCL tells whether this call made the lock file, since only its creator sets its rights
    // below. It starts at 0600 and is widened afterwards.
    int fd = open(lockPath.c_str(), flags | O_CREAT | O_EXCL, 0600);
    const bool created = fd >= 0;
    // A lock file just created by another writer may not have its rights yet.
    for (int attempt = 0; !created && fd < 0 && errno == EEXIST; ++attempt) {
        fd = open(lockPath.c_str(), flags);
        // Only EACCES is worth another try, as the creator may not have widened the rights yet.
        // After 50 pauses of 2 ms, about 100 ms, the refusal is taken as final.
        if (fd >= 0 || errno != EACCES || attempt == 50)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The loop condition asks for EEXIST, which the failed open has overwritten.
        errno = EEXIST;
    }
    if (fd < 0) {
        // Kept because the access call below may change errno.
        const int err = errno;
        if (err == ENOENT)
            SetReason(reason, failed + "den Ordner " + Quoted(ParentFolder(target)) + " gibt es nicht.");
        else if (err == EACCES || err == EPERM || err == EROFS)
            SetReason(reason, failed + (access(lockPath.c_str(), F_OK) == 0
                                            ? "die Sperrdatei " + Quoted(lockPath) + " darf dieser Benutzer nicht öffnen."
                                            : "im Ordner " + Quoted(ParentFolder(target))
                                                  + " darf dieser Benutzer keine Dateien anlegen."));
        else
            SetReason(reason, failed + "die Sperrdatei " + Quoted(lockPath) + " lässt sich nicht öffnen.");
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        SetReason(reason, failed + "die Sperrdatei " + Quoted(lockPath) + " ist keine gewöhnliche Datei.");
        return -1;
    }
    // The lock file takes over the guarded file's group and its read and write bits, or the rights
    // of a new file when there is no target yet. Failures are ignored: the creator can use the
    // lock either way.
    if (created) {
        struct stat guarded{};
        if (stat(target.c_str(), &guarded) == 0) {
            (void)!fchown(fd, static_cast<uid_t>(-1), guarded.st_gid);
            (void)!fchmod(fd, (guarded.st_mode & 0666) | S_IRUSR | S_IWUSR);
        } else {
            (void)!SettleNewFile(fd, ParentFolder(lockPath));
        }
    }
    return fd;
}

// One attempt: 1 taken, 0 held by another writer, -1 no locks here.
int TryLock(int fd)
{
    // The lock belongs to the open file, not to the process, so two threads that each opened the
    // lock file also keep each other out. The zeroed start and length cover the whole file, and
    // this kind of lock requires l_pid to be 0.
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return 1;
    if (errno == EINVAL) {
        // A file system without locks of open files: the process's own lock
        // still keeps other processes and workstations out.
        fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return 1;
    }
    // An interrupted call counts as held, so Acquire simply tries again.
    return (errno == EAGAIN || errno == EACCES || errno == EINTR) ? 0 : -1;
}

} // namespace

bool FileLock::Acquire(const std::string &target, std::string *reason)
{
    // An object holds one lock at a time. Acquiring again gives up the earlier lock first, even if
    // the new attempt then fails.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    const std::string lockPath = LockFilePath(target);
    int fd = OpenLockFile(target, lockPath, reason);
    if (fd < 0)
        return false;
    const auto wait = std::chrono::milliseconds(g_lockWaitMs.load());
    // The steady clock keeps the deadline right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const int got = TryLock(fd);
        if (got == 1) {
            // From here the destructor closes the descriptor; the failing exits close it
            // themselves.
            m_fd = fd;
            return true;
        }
        if (got < 0) {
            close(fd);
            SetReason(reason, Quoted(target) + " kann nicht geschrieben werden: der Ordner "
                                  + Quoted(ParentFolder(target))
                                  + " erlaubt keine Dateisperren, ohne die sich gleichzeitige Änderungen "
                                    "gegenseitig überschreiben könnten.");
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            // A wait below one second is reported as 1, so 500 ms does not read as 0 seconds.
            const auto seconds = std::max<long long>(1, wait.count() / 1000);
            SetReason(reason, Quoted(target) + " kann nicht geschrieben werden: ein anderes Programm ändert die Datei "
                                  "seit über " + std::to_string(seconds) + " Sekunden.");
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms: short locks are taken quickly and
        // long ones cost little processor time.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool EditFile(const std::string &path, const Edit &edit, std::string *reason)
{
    std::string target;
    if (path.empty() || !ResolveLinkTarget(path, target)) {
        SetReason(reason, Quoted(path) + " ist eine Verknüpfung, die ins Leere führt.");
        return false;
    }
    // A file nobody may replace gets no lock file either.
    struct stat st{};
    if (stat(target.c_str(), &st) == 0 && !MayReplace(target, st, reason))
        return false;

    // The lock lasts until this function returns, so reading, editing and replacing form one step
    // for all writers that use it.
    FileLock lock;
    if (!lock.Acquire(target, reason))
        return false;
    // Read again under the lock: what another writer stored meanwhile stays.
    FileToReplace file;
    if (!ReadFileToReplace(target, file, reason))
        return false;
    std::string why;
    // The callback sees the content just read under the lock. Returning nullopt refuses the edit
    // and leaves the file untouched, with why as the message if it was filled.
    std::optional<std::string> updated = edit(file, why);
    if (!updated) {
        SetReason(reason, why.empty() ? Quoted(target) + " kann diesen Wert nicht aufnehmen." : why);
        return false;
    }
    // Unchanged content is not written again, which keeps the file's time stamp. A missing file is
    // still created, even when the new content is empty.
    if (file.exists && *updated == file.content)
        return true;
    return ReplaceFile(file, *updated, reason);
}

} // namespace support::fileio
