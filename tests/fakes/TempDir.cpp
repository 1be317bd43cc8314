/*
 * Creates a fresh directory per object, reads and writes files by relative path, and removes the
 * whole tree on destruction.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fakes {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pellidor-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Errors go into ec because a destructor must not throw.
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Gives back rights a test took away. Each directory is unlocked before the iterator descends
    // into it; otherwise its contents couldn't be removed.
    for (auto &e : std::filesystem::recursive_directory_iterator(m_path, ec))
        if (e.is_directory(ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string &relative, const std::string &content) const
{
    auto p = m_path / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p.string();
}

std::string TempDir::read(const std::string &relative) const
{
    // A missing file reads as an empty string.
    std::ifstream in(m_path / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace fakes
