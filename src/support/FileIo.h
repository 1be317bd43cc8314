#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>


namespace support::fileio {

// Reads a whole regular file. False for a missing or unreadable file and for
// anything that is not a regular file (a folder, or a pipe that would block).
bool ReadRegularFile(const std::string &path, std::string &content);

// Puts a rename inside folder on disk.
void SyncFolder(const std::string &folder);

// The folder part of a path: "." without a slash, "/" at the root.
std::string ParentFolder(const std::string &path);

// A file about to be edited and replaced as a whole.
struct FileToReplace
{
    std::string target;  // where the write goes: a link is followed, so the link stays a link
    bool exists = false;
    struct stat state {}; // the target's, when it exists: its mode and owner are kept
    std::string content; // what it holds now, empty when it does not exist
};

// Reads the file at path for an edit. False when it cannot be replaced: a
// link leading nowhere, anything but an ordinary file, a file the process
// may not write or that has no write bit at all (read-only for root too, who
// would pass the permission check), or a read failure.
bool ReadFileToReplace(const std::string &path, FileToReplace &file, std::string *reason = nullptr);

// Files shared by the whole suite must never be left half written: the new
// content goes to a temporary file beside the target, reaches the disk, and
// only then takes the target's name in one rename; until then the old file
// is untouched. The new file keeps the old one's mode and group. When the
// writer may not give it the old group (it is no member of it) and the
// group's members would lose access they have today, nothing is written.
bool ReplaceFile(const FileToReplace &file, std::string_view content, std::string *reason = nullptr);

// --- New entries in a practice's shared folders -----------------------------
// A practice is a Linux group owning the data root, whose folders carry the
// setgid bit so that everything below belongs to that group. Whatever a
// program creates there must be writable by the next member who comes along,
// whatever umask the creator runs with: in a setgid folder the rights of a new
// entry are taken from the folder itself (its group's and others' read and
// write bits; a new folder gets the folder's whole mode), never from the
// umask. Outside such a folder the umask decides, as for any other program.
// A secret (password hashes) is never open to others, wherever it lies.

enum class Secrecy { Shared, Secret };

// The mode of a new file in folder (both read from the folder's state).
mode_t NewFileMode(const struct stat &folder, Secrecy secrecy = Secrecy::Shared);
// The mode of a new folder inside folder.
mode_t NewFolderMode(const struct stat &folder);

// Gives the file just created through fd, lying in folder, the mode its
// folder calls for. False (errno set) when the folder cannot be examined or
// the mode not be set.
bool SettleNewFile(int fd, const std::string &folder, Secrecy secrecy = Secrecy::Shared);

// Creates the file path exclusively (O_CREAT | O_EXCL added to flags) with
// the mode its folder calls for. The descriptor, or -1 with errno (EEXIST
// when the name is taken; nothing is left behind on any failure).
int CreateFile(const std::string &path, int flags, Secrecy secrecy = Secrecy::Shared);

// Creates one folder with the mode its parent calls for. 0, or the errno of
// the failure (EEXIST when the name is taken).
int MakeFolder(const std::string &path);

// Creates every missing folder along path, each as MakeFolder does. 0 when
// path is a folder afterwards, else the errno of the first failure.
int MakeFolders(const std::string &path);

// --- Writers of one file exclude each other --------------------------------
// A file replaced by rename is a new file afterwards, so a lock on the file
// itself would guard nothing: every writer locks a companion beside it, the
// hidden ".<name>.lock", which is created on first use and never removed.

// How long a writer waits for another writer of the same file.
constexpr std::chrono::milliseconds kLockWait{10000};
// Tests shorten the wait; a zero or negative wait restores kLockWait.
void SetLockWait(std::chrono::milliseconds wait);

// The lock file of target (a path whose links are already followed).
std::string LockFilePath(const std::string &target);

// Holds the lock of one file while it lives.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Waits for the lock of target up to the lock wait. False with a German
    // reason when the lock file cannot be opened or created (a folder
    // without write permission: the replacement would fail there too), when
    // the file system offers no locks, or when another writer holds it longer.
    bool Acquire(const std::string &target, std::string *reason = nullptr);

private:
    int m_fd = -1;
};

// What an edit makes of a file's content: the new content, or nullopt when
// it cannot be done (reason then says why, in German, or stays empty).
using Edit = std::function<std::optional<std::string>(const FileToReplace &file, std::string &reason)>;

// The one way the shared files are changed: under the file's lock the file
// is read again, edit is applied to what it holds now and the result
// replaces it (ReplaceFile). Content equal to the old one is not written.
// So every edit that returns true is in the file, whatever other writers do
// at the same time.
bool EditFile(const std::string &path, const Edit &edit, std::string *reason = nullptr);

} // namespace support::fileio
