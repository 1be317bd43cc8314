#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace import {

// What tells one file apart from another and from an earlier state of itself:
// where it lives (device, inode), how long it is, when its content was last
// written, and when the inode last changed. The last one cannot be set back
// by a program (mtime can), so content written anew with the same size and
// the old mtime restored still tells. Two identities that compare equal name
// the same, unchanged file.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The kind of thing a path named when it was refused as a document.
enum class FileKind { Regular, Folder, Device, Fifo, Socket, Other };

// The file operations the filing copies with. Every call returns 0 or the
// errno value of its failure, so a test can stand in a device that fails
// after some bytes or on some call without touching the real disk's state.
class FileOps
{
public:
    virtual ~FileOps() = default;

    // Opens an existing ordinary file for reading, never waiting for a writer
    // (a FIFO) or a device; `identity` receives what it is at this moment.
    // Anything but an ordinary file is refused: EISDIR for a folder, EINVAL
    // otherwise, with `kind` saying what it was.
    virtual int OpenSource(const std::string &path, int &fd, FileIdentity &identity, FileKind &kind) = 0;
    // The identity of an open file, and of whatever a path names now.
    virtual int Identify(int fd, FileIdentity &identity) = 0;
    virtual int IdentifyPath(const std::string &path, FileIdentity &identity) = 0;
    // Creates a file that must not exist yet (EEXIST otherwise), for writing.
    virtual int CreateNew(const std::string &path, int &fd) = 0;
    // Moves up to max bytes from one file to the other; moved 0 means the
    // source is at its end. A failure may leave some bytes written.
    virtual int Transfer(int from, int to, size_t max, size_t &moved) = 0;
    virtual int SyncFile(int fd) = 0;
    virtual int Close(int fd) = 0;
    // Gives the file at `from` the name `to` as well, without ever replacing
    // a file that has that name (EEXIST then). `from` keeps naming the file
    // where the file system has hard links (the caller removes it once it is
    // no longer needed); where the file had to be renamed, `from` is gone.
    virtual int PlaceWithoutReplacing(const std::string &from, const std::string &to) = 0;
    virtual int Remove(const std::string &path) = 0;
    // Creates one folder level; EEXIST when it is there already.
    virtual int MakeFolder(const std::string &path) = 0;
    // Makes the folder's list of names durable (new and removed entries).
    virtual int SyncFolder(const std::string &path) = 0;
    // Reads back up to `size` bytes that were written to `fd` at `offset`;
    // got 0 means there is nothing more. May be called from another thread
    // while the copy goes on.
    virtual int ReadBack(int fd, uint64_t offset, char *buffer, size_t size, size_t &got) = 0;
};

// The real operations on this platform. Copies in the kernel where the file
// system allows it and otherwise through one fixed buffer, so memory stays
// small whatever the size of the document.
class PosixFileOps : public FileOps
{
public:
    static constexpr size_t BufferSize = size_t{1} << 20;

    PosixFileOps();
    ~PosixFileOps() override;

    int OpenSource(const std::string &path, int &fd, FileIdentity &identity, FileKind &kind) override;
    int Identify(int fd, FileIdentity &identity) override;
    int IdentifyPath(const std::string &path, FileIdentity &identity) override;
    int CreateNew(const std::string &path, int &fd) override;
    int Transfer(int from, int to, size_t max, size_t &moved) override;
    int SyncFile(int fd) override;
    int Close(int fd) override;
    int PlaceWithoutReplacing(const std::string &from, const std::string &to) override;
    int Remove(const std::string &path) override;
    int MakeFolder(const std::string &path) override;
    int SyncFolder(const std::string &path) override;
    int ReadBack(int fd, uint64_t offset, char *buffer, size_t size, size_t &got) override;

private:
    int copyThroughBuffer(int from, int to, size_t max, size_t &moved);
    void startWriteback(int to, size_t length);

    std::unique_ptr<char[]> m_buffer;
    bool m_kernelCopy = true;
};

// The instance the filing uses unless its context names another.
FileOps &DefaultFileOps();

} // namespace import
