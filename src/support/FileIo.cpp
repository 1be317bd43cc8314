#include "support/FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support::fileio {

bool ReadRegularFile(const std::string &path, std::string &content)
{
    content.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    content.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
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
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool ResolveLinkTarget(const std::string &path, std::string &target)
{
    struct stat st{};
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

} // namespace

bool ReadFileToReplace(const std::string &path, FileToReplace &file)
{
    file = FileToReplace{};
    if (path.empty() || !ResolveLinkTarget(path, file.target))
        return false;
    file.exists = stat(file.target.c_str(), &file.state) == 0;
    if (!file.exists)
        return true;
    const bool writable = S_ISREG(file.state.st_mode) && (file.state.st_mode & 0222) != 0
        && faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) == 0;
    return writable && ReadRegularFile(file.target, file.content);
}

bool ReplaceFile(const FileToReplace &file, std::string_view content)
{
    const std::string &target = file.target;
    const struct stat *old = file.exists ? &file.state : nullptr;
    std::string temp = target + ".tmp-XXXXXX";
    size_t slash = temp.rfind('/');
    temp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = fchmod(fd, mode) == 0;
    if (ok && old && (old->st_uid != geteuid() || old->st_gid != getegid()))
        (void)!fchown(fd, old->st_uid, old->st_gid); // keeps the owner where we may
    ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(ParentFolder(target));
    return true;
}

} // namespace support::fileio
