#include "support/Profile.h"

#include "support/FileIo.h"
#include "support/ProfileFormat.h"
#include "support/TextUtil.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

namespace {

std::string &DataRootStorage()
{
    static std::string value;
    return value;
}

std::string &ProgramFolderOverride()
{
    static std::string value;
    return value;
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

void ReplaceAll(std::string &s, std::string_view from, const std::string &to)
{
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The file a write must replace: a link is followed, so the link stays a link.
bool ResolveTarget(const std::string &path, std::string &target)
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

mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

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

} // namespace

const std::string &DataRoot()
{
    return DataRootStorage();
}

void SetDataRoot(const std::string &dataRoot)
{
    DataRootStorage() = dataRoot;
}

std::string ProgramFolder()
{
    if (!ProgramFolderOverride().empty())
        return ProgramFolderOverride();
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return ParentFolder(std::string(buf, static_cast<size_t>(n)));
}

void SetProgramFolderOverride(const std::string &folder)
{
    ProgramFolderOverride() = folder;
}

std::string ReadProfileString(const std::string &IniFile, const std::string &IniSection,
                              const std::string &IniKey)
{
    std::string content;
    if (!fileio::ReadRegularFile(IniFile, content))
        return {};
    std::optional<std::string> found = profile::LookupValue(content, IniSection, IniKey);
    if (!found)
        return {};

    // The value's own trailing spaces stay: only its leading ones go, as the
    // original procedure trimmed a space-filled buffer behind the value's NUL.
    std::string value = std::move(*found);
    value.erase(0, value.find_first_not_of(' '));
    std::erase(value, '\0');

    // Only the exact spelling "{APPPATH}" is a placeholder; "{apppath}" stays text.
    if (value.find("{APPPATH}") != std::string::npos)
        ReplaceAll(value, "{APPPATH}", DataRoot().empty() ? ProgramFolder() : DataRoot());
    return value;
}

bool ProfileKeyExists(const std::string &IniFile, const std::string &IniSection, const std::string &IniKey)
{
    std::string content;
    return fileio::ReadRegularFile(IniFile, content) &&
           profile::LookupValue(content, IniSection, IniKey).has_value();
}

void WriteProfileString(const std::string &IniFile, const std::string &IniSection,
                        const std::string &IniKey, const std::string &IniValue)
{
    (void)TryWriteProfileString(IniFile, IniSection, IniKey, IniValue);
}

bool TryWriteProfileString(const std::string &IniFile, const std::string &IniSection,
                           const std::string &IniKey, const std::string &IniValue)
{
    std::string target;
    if (IniFile.empty() || !ResolveTarget(IniFile, target))
        return false;

    struct stat st{};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false;
    // A read-only profile stays unwritten, even though the folder would let a
    // rename replace it. A file without any write bit counts as read-only
    // for root too, who would pass the permission check.
    if (exists && ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return false;

    std::string content;
    if (exists && !fileio::ReadRegularFile(target, content))
        return false;
    std::optional<std::string> updated = profile::SetValue(content, IniSection, IniKey, IniValue);
    if (!updated)
        return false;

    // These files are shared by the whole suite, so a crash or a full disk
    // must never leave one half written: the new text goes to a temporary
    // file beside it, reaches the disk, and only then takes the old name in
    // one rename. Until that rename the old file is untouched.
    const std::string folder = ParentFolder(target);
    std::string temp = target + ".tmp-XXXXXX";
    size_t slash = temp.rfind('/');
    temp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = fchmod(fd, mode) == 0;
    if (ok && exists && (st.st_uid != geteuid() || st.st_gid != getegid()))
        (void)!fchown(fd, st.st_uid, st.st_gid); // keeps the owner where we may
    ok = ok && WriteAll(fd, *updated) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    fileio::SyncFolder(folder);
    return true;
}

double ReadAsNumber(const std::string &text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text::IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t start = i;
    size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < n && text[j] >= '0' && text[j] <= '9') {
            while (j < n && text[j] >= '0' && text[j] <= '9')
                ++j;
            i = j;
        }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc())
        return 0; // out of range
    return negative ? -value : value;
}

} // namespace support
