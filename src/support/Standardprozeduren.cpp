#include "support/Standardprozeduren.h"

#include "support/TextUtil.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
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

std::string GetFileExtension(const std::string &fileName)
{
    // The last dot of the whole text counts, even one in a folder name.
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return {};
    return text::Upper(std::string_view(fileName).substr(dot + 1));
}

void CenterForm(CenterableForm &form)
{
    // Each edge is set on its own: one that fails does not keep the other.
    try {
        form.SetLeft(static_cast<float>((form.ScreenWidth() - form.Width()) / 2));
    } catch (...) {
    }
    try {
        form.SetTop(static_cast<float>((form.ScreenHeight() - form.Height()) / 2));
    } catch (...) {
    }
}

bool FileExists(std::string &path)
{
    path = std::string(text::TrimSpaces(path));
    if (path.empty())
        return false;
    // A pattern would match some other file; callers ask about one file only.
    if (path.find_first_of("*?") != std::string::npos)
        return false;
    size_t slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name.front() == '.')
        return false; // hidden, as the original's listing left hidden files out
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string GetFileNameFromPath(std::string path)
{
    size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos)
        return path;
    return path.substr(sep + 1);
}

std::string MakeTimestamp(std::chrono::system_clock::time_point utcNow)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(utcNow);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{ms - day};
    // No fixed width: month 1 day 11 and month 11 day 1 read the same. Stored
    // file names have always been made this way.
    std::string out;
    out += std::to_string(static_cast<int>(date.year()));
    out += std::to_string(static_cast<unsigned>(date.month()));
    out += std::to_string(static_cast<unsigned>(date.day()));
    out += std::to_string(time.hours().count());
    out += std::to_string(time.minutes().count());
    out += std::to_string(time.seconds().count());
    out += std::to_string(time.subseconds().count());
    return out;
}

std::string MakeTimestamp()
{
    std::string stamp = MakeTimestamp(std::chrono::system_clock::now());
    // The pause keeps two stamps taken one after the other apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stamp;
}

std::string ScrambleText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        int code = static_cast<unsigned char>(ch) + ScrambleOffset;
        if (code > 255)
            throw std::range_error("ScrambleText: character code out of range");
        out += static_cast<char>(code);
    }
    return out;
}

std::string UnscrambleText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        int code = static_cast<unsigned char>(ch) - ScrambleOffset;
        if (code >= 0)
            out += static_cast<char>(code);
    }
    return out;
}

} // namespace support
