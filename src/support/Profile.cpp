/*
 * Reads and edits single values of INI files, with the format rules left to the profile functions
 * and the disk work to fileio. A read loads the whole file afresh on each call, looks the key up,
 * cleans the value and expands the placeholder from the program-wide data root. A write passes an
 * edit callback to fileio::EditFile, which supplies the current content. The data root and the
 * folder override are plain statics without a lock, so set them before other threads read them.
 */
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
    // Built on first use, so static initialisers in other source files can call this too.
    static std::string value;
    return value;
}

std::string &ProgramFolderOverride()
{
    static std::string value;
    return value;
}

// from must not be empty: find would then match at every position and the loop would never end.
void ReplaceAll(std::string &s, std::string_view from, const std::string &to)
{
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that itself contains the
        // placeholder is not expanded again.
        pos += to.size();
    }
}

} // namespace

const std::string &DataRoot()
{
    // The reference stays bound to the stored string, so a caller that keeps it sees a later
    // SetDataRoot.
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
    // readlink adds no terminating NUL; the string below is therefore built from the returned
    // length n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return fileio::ParentFolder(std::string(buf, static_cast<size_t>(n)));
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
    // Lookup has already trimmed blanks outside quotes, so this affects quoted values: "  ab "
    // becomes "ab " with its last space. With nothing but spaces the search gives npos and the
    // value is emptied.
    value.erase(0, value.find_first_not_of(' '));
    // Done before the placeholder search, so a NUL inside "{APPPATH}" does not hide it.
    std::erase(value, '\0');

    // Only the exact spelling "{APPPATH}" is a placeholder; "{apppath}" stays text.
    if (value.find("{APPPATH}") != std::string::npos)
        ReplaceAll(value, "{APPPATH}", DataRoot().empty() ? ProgramFolder() : DataRoot());
    return value;
}

// Tells an empty value from a missing key, which both read as "". An unreadable file counts as a
// missing key.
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
                           const std::string &IniKey, const std::string &IniValue, std::string *reason)
{
    // A read-only profile stays unwritten, even though the folder would let a
    // rename replace it.
    return fileio::EditFile(
        IniFile,
        [&](const fileio::FileToReplace &file, std::string &why) {
            // Empty content gains both header and key: section A, key K and value V give "[A]",
            // then "K=V".
            std::optional<std::string> updated = profile::SetValue(file.content, IniSection, IniKey, IniValue);
            if (!updated)
                why = "\"" + IniFile + "\": der Wert von \"" + IniKey + "\" im Abschnitt \"" + IniSection
                      + "\" lässt sich so nicht schreiben (Zeilenumbruch oder Zeichen, die die Datei nicht fasst).";
            return updated;
        },
        reason);
}

double ReadAsNumber(const std::string &text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text::IsSpaceTabCrVtFf(text[i]))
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
    // Digits on either side of the point will do: ".5" passes, while "-." and "inf" end here as 0.
    if (digits == 0)
        return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        // An exponent counts only with a digit: for "12e+x" i stays at the "e" and 12 is read.
        if (j < n && text[j] >= '0' && text[j] <= '9') {
            while (j < n && text[j] >= '0' && text[j] <= '9')
                ++j;
            i = j;
        }
    }
    double value = 0;
    // from_chars accepts no leading plus, hence the separate sign. It ignores the locale: "1,5"
    // gives 1.
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc())
        return 0; // out of range
    return negative ? -value : value;
}

} // namespace support
