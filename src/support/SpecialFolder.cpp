// The user's folders named by shell folder numbers, after the base
// directory rules of XDG.
#include "support/Standardprozeduren.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

namespace {

std::string HomeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    const passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Creates path and its missing parents, private to the user as the base
// directory rules of XDG ask for folders it creates.
bool CreateFolders(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::string GetSpecialFolderPath(int32_t folder, bool create, bool verify)
{
    // The flag bits a caller may have combined with the folder number are
    // given as create and verify here.
    if ((folder & 0xFF) != CSIDL_LOCAL_APPDATA)
        return {};
    std::string path;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        path = xdg;
    } else {
        std::string home = HomeFolder();
        if (home.empty())
            return {};
        path = home + "/.local/share";
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (create && !CreateFolders(path))
        return {};
    struct stat st{};
    if (verify && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return {};
    return path;
}

} // namespace support
