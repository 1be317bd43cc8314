#pragma once

#include <filesystem>
#include <string>

namespace fakes {

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // Writes a file below the folder (creating parents) and returns its path.
    std::string write(const std::string &relative, const std::string &content) const;
    std::string read(const std::string &relative) const;

private:
    std::filesystem::path m_path;
};

} // namespace fakes
