// Names and existence of the files the suite hands over.
#include "support/Standardprozeduren.h"

#include "support/TextUtil.h"

#include <sys/stat.h>

namespace support {

std::string GetFileExtension(const std::string &fileName)
{
    // The last dot of the whole text counts, even one in a folder name.
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return {};
    return text::Upper(std::string_view(fileName).substr(dot + 1));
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

} // namespace support
