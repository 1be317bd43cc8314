/*
 * Checks and mends the rights of the practice folders, taking the group of the data root as the
 * measure. Walk hands each folder and ordinary file with its lstat state to a callback;
 * FindRightsFindings uses it to collect descriptions, RunFixPermissions to change entries through
 * Mend. Both decide by Complies, which compares an entry with the mode Wanted computes, so that
 * finding and mending follow one rule. PracticeFolders settles where the walk starts.
 */
#include "admin/Rights.h"

#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/SystemError.h"
#include "support/TextUtil.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

namespace admin {

namespace {

namespace fs = std::filesystem;

// Together 02070: group read, write and search, plus setgid. Files need only 0060.
constexpr mode_t FolderGroupBits = S_IRWXG | S_ISGID;
constexpr mode_t FileGroupBits = S_IRGRP | S_IWGRP;

std::string GroupName(gid_t gid)
{
    // The result lies in storage the library reuses, so the name is copied out at once. A group
    // without a name is shown by its number.
    if (const group *g = ::getgrgid(gid); g && g->gr_name)
        return g->gr_name;
    return std::to_string(gid);
}

std::string OwnerName(uid_t uid)
{
    if (const passwd *p = ::getpwuid(uid); p && p->pw_name)
        return p->pw_name;
    return std::to_string(uid);
}

std::string Octal(mode_t mode)
{
    // The mask drops the file type bits, which leaves at most four octal digits, such as 2770, and
    // the closing null.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A word the shell takes as it stands, for a command to copy.
std::string ShellWord(const std::string &text)
{
    // Empty text is not plain: it becomes '' so that the shell still sees a word.
    bool plain = !text.empty();
    for (unsigned char c : text)
        plain = plain && (std::isalnum(c) || std::strchr("/._-+,:@%", c));
    if (plain)
        return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A path of STDCONF.INI's [PATH] section, "{APPPATH}" standing for the root.
std::string ConfiguredFolder(const std::string &dataRoot, const std::string &key)
{
    std::string value = support::ReadProfileString(dataRoot + "/CONFIG/STDCONF.INI", "PATH", key);
    if (value.empty())
        return {};
    const std::string mark = "{APPPATH}";
    // Finds the mark in any case and at any place. The position comes from the upper-case copy but
    // is used in value, so Upper must keep the length of the text.
    for (size_t at; (at = support::text::Upper(value).find(mark)) != std::string::npos;)
        value.replace(at, mark.size(), dataRoot);
    // Normalised as text only: "." and ".." are resolved, links are not.
    return fs::path(value).lexically_normal().string();
}

bool Below(const std::string &path, const std::string &folder)
{
    const std::string p = fs::path(path).lexically_normal().string();
    const std::string f = fs::path(folder).lexically_normal().string();
    // The character after the common part must be a slash, or /srv/praxis2 would count as below
    // /srv/praxis. A folder that itself ends in a slash, such as "/", needs no further one.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f.back() == '/' || p[f.size()] == '/'));
}

// The rights an entry must have; 0 when it is fine. A secret (USER.SET) is
// treated alike: others may not reach anything in a practice.
mode_t Wanted(const struct stat &st)
{
    // The result is the complete mode, equal to the present one when nothing has to change. The
    // owner's bits stay as they are: a folder with 0755 gives 02770, a file with 0644 gives 0660.
    const mode_t mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode))
        return (mode | FolderGroupBits) & ~static_cast<mode_t>(S_IRWXO);
    mode_t wanted = (mode | FileGroupBits) & ~static_cast<mode_t>(S_IRWXO);
    // A program its owner may run must be runnable for the group too: 0700 becomes 0770.
    if (mode & S_IXUSR)
        wanted |= S_IXGRP;
    return wanted;
}

std::string Describe(const struct stat &st, gid_t group)
{
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t mode = st.st_mode & 07777;
    std::string what;
    auto add = [&what](const std::string &part) { what += (what.empty() ? "" : "; ") + part; };
    if (st.st_gid != group)
        add("gehört der Gruppe \"" + GroupName(st.st_gid) + "\" statt \"" + GroupName(group) + "\"");
    if (folder && (mode & S_IRWXG) != S_IRWXG)
        add("die Praxisgruppe darf in diesem Ordner nicht schreiben");
    if (!folder && (mode & FileGroupBits) != FileGroupBits)
        add("die Praxisgruppe darf diese Datei nicht schreiben");
    if (folder && !(mode & S_ISGID))
        add("ohne setgid-Bit gehörte Neues darin der Gruppe seines Anlegers");
    if (mode & S_IRWXO)
        add("Benutzer außerhalb der Praxisgruppe haben Zugriff");
    return what + " – Rechte " + Octal(mode) + ", Eigentümer " + OwnerName(st.st_uid);
}

bool Complies(const struct stat &st, gid_t group)
{
    // Applying Wanted to its own result changes nothing, so an entry mended once complies on the
    // next run.
    return st.st_gid == group && Wanted(st) == (st.st_mode & 07777);
}

// Walks every folder and ordinary file below the practice folders, links
// not followed, and hands each to visit with its state.
void Walk(const std::string &dataRoot, const std::function<void(const std::string &, const struct stat &)> &visit)
{
    for (const std::string &top : PracticeFolders(dataRoot)) {
        struct stat st{};
        if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The iterator yields only what lies inside top, so top is visited here.
        visit(top, st);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            // A configured folder may contain the data root, say DATA=/srv with the root
            // /srv/praxis. The root's own tree has its own pass, and without this test its entries
            // would be visited and counted twice.
            if (top != dataRoot && Below(path, dataRoot))
                continue;
            if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
                continue;
            visit(path, st);
        }
    }
}

// chmod/chown of the entry at path, only when it is still the one examined
// and still no link: what is changed is the entry opened, never a link swapped in.
int Mend(const std::string &path, const struct stat &seen, gid_t group)
{
    // O_PATH needs no read permission on the entry itself, so unreadable files can be mended too.
    // With O_NOFOLLOW a link is opened as the link itself rather than refused; the comparison of
    // device and inode below then sees that it is another entry.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st{};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
        err = ESTALE;
    // fchmod does not work on an O_PATH descriptor, so chmod goes through the descriptor's name in
    // /proc, which leads to the opened entry whatever path names by now.
    const std::string byFd = "/proc/self/fd/" + std::to_string(fd);
    // The group first: a change of group may clear the setgid bit.
    if (err == 0 && st.st_gid != group && ::fchownat(fd, "", static_cast<uid_t>(-1), group, AT_EMPTY_PATH) != 0)
        err = errno;
    // The state is read again because the change of group may have altered the mode; Wanted then
    // works on what is really there.
    if (err == 0 && ::fstat(fd, &st) == 0 && ::chmod(byFd.c_str(), Wanted(st)) != 0)
        err = errno;
    ::close(fd);
    return err;
}

} // namespace

// With AKTEN={APPPATH}/AKTEN the folder lies below the root and is not listed again;
// AKTEN=/mnt/akten would be added.
std::vector<std::string> PracticeFolders(const std::string &dataRoot)
{
    std::vector<std::string> folders{dataRoot};
    for (const char *key : {"AKTEN", "DATA"}) {
        const std::string folder = ConfiguredFolder(dataRoot, key);
        if (!folder.empty() && !Below(folder, dataRoot))
            folders.push_back(folder);
    }
    return folders;
}

std::vector<RightsFinding> FindRightsFindings(const std::string &dataRoot)
{
    std::vector<RightsFinding> findings;
    struct stat root{};
    // The list is also empty when the root cannot be examined, so a caller who needs the
    // difference has to check the root itself.
    if (::stat(dataRoot.c_str(), &root) != 0)
        return findings;
    Walk(dataRoot, [&](const std::string &path, const struct stat &st) {
        if (!Complies(st, root.st_gid))
            findings.push_back({path, Describe(st, root.st_gid)});
    });
    return findings;
}

std::string MendRightsCommand(const std::string &dataRoot)
{
    return "pellidor-admin --data-root " + ShellWord(dataRoot) + " fix-permissions";
}

int RunFixPermissions(const std::string &dataRoot, const std::vector<std::string> &args)
{
    if (!args.empty()) {
        std::cerr << "pellidor-admin: fix-permissions hat keine Angaben.\n";
        return 2;
    }
    struct stat root{};
    if (::stat(dataRoot.c_str(), &root) != 0) {
        std::cerr << "pellidor-admin: " << dataRoot << " lässt sich nicht prüfen.\n";
        return 1;
    }
    // The root's own group is the measure and is never changed here. To move a practice to another
    // group, change the group of the root first and then run this.
    const gid_t group = root.st_gid;
    size_t mended = 0, refused = 0;
    Walk(dataRoot, [&](const std::string &path, const struct stat &st) {
        if (Complies(st, group))
            return;
        const std::string before = Octal(st.st_mode);
        // A refusal is counted and the walk goes on, so one foreign file does not keep the rest
        // from being mended.
        if (const int err = Mend(path, st, group); err != 0) {
            ++refused;
            std::cerr << path << ": nicht geändert (" << support::SystemErrorText(err)
                      << (err == EPERM ? "; das darf nur der Eigentümer " + OwnerName(st.st_uid) + " oder root" : "")
                      << ")\n";
            return;
        }
        // Read afresh, so the line shows the rights on disk and not the ones asked for.
        struct stat now{};
        ::lstat(path.c_str(), &now);
        ++mended;
        std::cout << path << ": " << before << " → " << Octal(now.st_mode) << ", Gruppe " << GroupName(now.st_gid)
                  << "\n";
    });
    std::cout << mended << " Einträge geändert" << (refused ? ", " + std::to_string(refused) + " nicht" : "")
              << ".\n";
    return refused == 0 ? 0 : 1;
}

} // namespace admin
