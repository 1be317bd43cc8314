#include "import/FileOps.h"

#include "support/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import {

namespace {

int lastError()
{
    return errno != 0 ? errno : EIO;
}

FileIdentity IdentityOf(const struct stat &st)
{
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    id.changedSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    id.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return id;
}

FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

} // namespace

PosixFileOps::PosixFileOps() = default;
PosixFileOps::~PosixFileOps() = default;

int PosixFileOps::OpenSource(const std::string &path, int &fd, FileIdentity &identity, FileKind &kind)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and a
    // device may wait for its hardware; neither is a document. What the path
    // names is only known for certain once it is open (it may have been
    // replaced since anyone last looked), so the kind is taken from fstat.
    kind = FileKind::Other;
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = lastError();
        // A socket cannot be opened at all (ENXIO); say what it is all the same.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            kind = KindOf(st.st_mode);
            return kind == FileKind::Folder ? EISDIR : EINVAL;
        }
        return e;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = lastError();
        ::close(fd);
        fd = -1;
        return e;
    }
    kind = KindOf(st.st_mode);
    if (kind != FileKind::Regular) {
        ::close(fd);
        fd = -1;
        return kind == FileKind::Folder ? EISDIR : EINVAL;
    }
    // Reads of an ordinary file never block; back to the usual mode all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    identity = IdentityOf(st);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
}

int PosixFileOps::Identify(int fd, FileIdentity &identity)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return lastError();
    identity = IdentityOf(st);
    return 0;
}

int PosixFileOps::IdentifyPath(const std::string &path, FileIdentity &identity)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return lastError();
    identity = IdentityOf(st);
    return 0;
}

int PosixFileOps::CreateNew(const std::string &path, int &fd)
{
    // Readable too: a watched kernel copy reads the written bytes back.
    // Its rights come from the block folder, so that every member of the
    // practice's group may later check, withdraw or replace what was stored.
    fd = support::fileio::CreateFile(path, O_RDWR | O_CLOEXEC);
    return fd < 0 ? lastError() : 0;
}

int PosixFileOps::Transfer(int from, int to, size_t max, size_t &moved)
{
    moved = 0;
    if (m_kernelCopy) {
        ssize_t n;
        do {
            n = ::copy_file_range(from, nullptr, to, nullptr, max, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            moved = static_cast<size_t>(n);
            startWriteback(to, moved);
            return 0;
        }
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP
            && errno != EPERM)
            return lastError();
        // Either the file systems cannot copy in the kernel, or 0 came back,
        // which some of them also answer when they merely cannot: a plain read
        // tells the end of the file apart from that.
        if (n < 0)
            m_kernelCopy = false;
    }
    return copyThroughBuffer(from, to, max, moved);
}

int PosixFileOps::copyThroughBuffer(int from, int to, size_t max, size_t &moved)
{
    moved = 0;
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(BufferSize);
    size_t want = max < BufferSize ? max : BufferSize;
    ssize_t got;
    do {
        got = ::read(from, m_buffer.get(), want);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return lastError();
    size_t done = 0;
    while (done < static_cast<size_t>(got)) {
        ssize_t w = ::write(to, m_buffer.get() + done, static_cast<size_t>(got) - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            moved = done;
            return w == 0 ? ENOSPC : lastError();
        }
        done += static_cast<size_t>(w);
    }
    moved = done;
    startWriteback(to, done);
    return 0;
}

int PosixFileOps::ReadBack(int fd, uint64_t offset, char *buffer, size_t size, size_t &got)
{
    got = 0;
    ssize_t n;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    got = static_cast<size_t>(n);
    return 0;
}

void PosixFileOps::startWriteback(int to, size_t length)
{
    // Start writing this piece to the disk now, so that the flush at the end
    // waits only for the last pieces and the disk works while the next ones
    // are copied. Handed over in steps of a few MiB, which the disk takes in
    // larger requests; the step before the last is waited for, so the copy
    // never runs far ahead of the disk and the pages it dirties stay few.
    // Only a hint: file systems without it flush at the end.
    constexpr off_t Step = off_t{8} << 20;
    const off_t end = ::lseek(to, 0, SEEK_CUR);
    if (end < static_cast<off_t>(length))
        return;
    const off_t boundary = end / Step * Step;
    if (boundary > end - static_cast<off_t>(length) && boundary >= Step) {
        ::sync_file_range(to, boundary - Step, Step, SYNC_FILE_RANGE_WRITE);
        if (boundary >= 2 * Step)
            ::sync_file_range(to, boundary - 2 * Step, Step,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
}

int PosixFileOps::SyncFile(int fd)
{
    return ::fsync(fd) == 0 ? 0 : lastError();
}

int PosixFileOps::Close(int fd)
{
    // Not retried on EINTR: the descriptor is released either way on Linux.
    return ::close(fd) == 0 ? 0 : lastError();
}

int PosixFileOps::PlaceWithoutReplacing(const std::string &from, const std::string &to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return 0;
    int e = lastError();
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS && e != EMLINK)
        return e;
    // Some shared folders know no hard links; a rename that refuses to
    // replace gives the same guarantee there.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return lastError();
}

int PosixFileOps::Remove(const std::string &path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : lastError();
}

int PosixFileOps::MakeFolder(const std::string &path)
{
    return support::fileio::MakeFolder(path);
}

int PosixFileOps::SyncFolder(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    int r = ::fsync(fd) == 0 ? 0 : lastError();
    ::close(fd);
    return r;
}

FileOps &DefaultFileOps()
{
    static PosixFileOps ops;
    return ops;
}

} // namespace import
