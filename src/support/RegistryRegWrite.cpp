// Writing one text value into the .reg file that stands in for
// HKEY_CURRENT_USER. The file is edited as text, line by line, so that
// comments, order, spelling and every other value stay exactly as they were.
#include "support/FileIo.h"
#include "support/RegFile.h"
#include "support/RegistryWrite.h"
#include "support/TextUtil.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace support {

namespace regfile {

namespace {

// Lines are recognised with every blank but the line feed trimmed off; each
// edit is then confirmed by parsing it with the reader's own rules (Checks).
using text::TrimSpaceTabCrVtFf;

using Line = text::LineSpan;

std::vector<Line> LinesOf(std::string_view content)
{
    std::vector<Line> lines;
    text::LineSplitter splitter(content);
    for (Line line; splitter.Next(line);)
        lines.push_back(line);
    return lines;
}

std::string Quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The name of a value line ("name"=...), upper-cased, or nothing.
std::optional<std::string> ValueNameOf(std::string_view line)
{
    line = TrimSpaceTabCrVtFf(line);
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    std::string name;
    size_t i = 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        name += line[i];
    }
    if (i >= line.size())
        return std::nullopt;
    std::string_view rest = TrimSpaceTabCrVtFf(line.substr(i + 1));
    if (rest.empty() || rest.front() != '=')
        return std::nullopt;
    return text::Upper(name);
}

bool SameValue(const Value &a, const Value &b)
{
    return a.type == b.type && a.isText == b.isText && a.text == b.text && a.bytes == b.bytes;
}

// Every key and value of the store but the one being set.
std::map<std::string, Key> OthersOf(Store store, const std::string &keyPath, const std::string &nameKey)
{
    auto key = store.keys.find(keyPath);
    if (key != store.keys.end()) {
        key->second.values.erase(nameKey);
        if (key->second.values.empty())
            store.keys.erase(key);
    }
    return std::move(store.keys);
}

bool SameKeys(const std::map<std::string, Key> &a, const std::map<std::string, Key> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.values.size() != ib->second.values.size())
            return false;
        for (auto va = ia->second.values.begin(), vb = ib->second.values.begin(); va != ia->second.values.end();
             ++va, ++vb)
            if (va->first != vb->first || !SameValue(va->second, vb->second))
                return false;
    }
    return true;
}

// The edited text reads back the new value and everything else unchanged.
bool Checks(const Store &before, const std::string &after, const std::string &keyPath, const std::string &nameKey,
            const std::string &value)
{
    const Store store = Parse(after);
    if (!store.valid || store.unicode != before.unicode)
        return false;
    auto key = store.keys.find(keyPath);
    if (key == store.keys.end())
        return false;
    auto found = key->second.values.find(nameKey);
    if (found == key->second.values.end() || found->second.type != REG_SZ || !found->second.isText
        || found->second.text != value)
        return false;
    return SameKeys(OthersOf(before, keyPath, nameKey), OthersOf(store, keyPath, nameKey));
}

// Sets the value inside the last section of the key: its last definition
// there is replaced, or a line is added after the section's last line.
std::string EditInPlace(const std::string &content, const std::vector<Line> &lines, const std::string &keyPath,
                        const std::string &nameKey, const std::string &valueLine, const std::string &eol)
{
    std::optional<size_t> header;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = TrimSpaceTabCrVtFf(std::string_view(content).substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (t.empty() || t.front() != '[')
            continue;
        size_t close = t.rfind(']');
        if (close == std::string_view::npos || close == 0)
            continue;
        std::string_view path = t.substr(1, close - 1);
        if (!path.empty() && path.front() != '-' && NormalizeKeyPath(path) == keyPath)
            header = i;
    }
    if (!header)
        return {};

    std::optional<size_t> first, last; // lines of the value's last definition in the section
    size_t lastFilled = *header;
    for (size_t i = *header + 1; i < lines.size(); ++i) {
        std::string_view t = TrimSpaceTabCrVtFf(std::string_view(content).substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (!t.empty() && t.front() == '[')
            break;
        if (t.empty())
            continue;
        lastFilled = i;
        if (ValueNameOf(t) == nameKey) {
            first = last = i;
            // A hex list goes on over the lines that end in "\".
            while (!t.empty() && t.back() == '\\' && *last + 1 < lines.size()) {
                ++*last;
                t = TrimSpaceTabCrVtFf(std::string_view(content).substr(lines[*last].begin,
                                                                lines[*last].end - lines[*last].begin));
                lastFilled = *last;
            }
            i = *last;
        }
    }
    if (first)
        return content.substr(0, lines[*first].begin) + valueLine + content.substr(lines[*last].end);
    const Line &after = lines[lastFilled];
    if (after.next == after.end) // the file ends without a line break
        return content.substr(0, after.end) + eol + valueLine + content.substr(after.end);
    return content.substr(0, after.next) + valueLine + eol + content.substr(after.next);
}

} // namespace

std::string WithStringValue(const std::string &content, const std::string &keyPath, const std::string &valueName,
                            const std::string &value)
{
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos
        || valueName.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return {};
    const Store before = Parse(content);
    if (!before.valid)
        return {};
    // Files saved as UTF-16 would need every byte re-encoded.
    if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF
        && static_cast<unsigned char>(content[1]) == 0xFE)
        return {};
    const std::string path = NormalizeKeyPath(keyPath);
    const std::string nameKey = text::Upper(valueName);
    const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string valueLine = Quoted(valueName) + "=" + Quoted(value);

    const std::vector<Line> lines = LinesOf(content);
    std::string edited = EditInPlace(content, lines, path, nameKey, valueLine, eol);
    if (!edited.empty() && Checks(before, edited, path, nameKey, value))
        return edited;

    // No section of the key, or one that a later line deletes again: the key
    // is added at the end, where it counts last.
    std::string appended = content;
    if (!appended.empty() && appended.back() != '\n')
        appended += eol;
    appended += eol + "[" + std::string(TrimSpaceTabCrVtFf(keyPath)) + "]" + eol + valueLine + eol;
    if (Checks(before, appended, path, nameKey, value))
        return appended;
    return {};
}

} // namespace regfile

namespace {

bool AlreadyStored(const std::string &content, const std::string &keyPath, const std::string &valueName,
                   const std::string &value)
{
    const regfile::Store store = regfile::Parse(content);
    std::string current;
    if (regfile::ReadValue(store, keyPath, valueName, current) != REG_SZ)
        return false;
    auto key = store.keys.find(regfile::NormalizeKeyPath(keyPath));
    const auto &v = key->second.values.at(text::Upper(valueName));
    return v.isText && v.text == value;
}

} // namespace

bool WriteRegistryString(Hive hive, const std::string &SubKey, const std::string &ValueName,
                         const std::string &Value, std::string *reason)
{
    if (hive != Hive::CurrentUser)
        return false;
    const std::string path = RegistryStorePath();
    if (path.empty())
        return false;
    const std::string keyPath = SubKey.empty() ? "HKEY_CURRENT_USER" : "HKEY_CURRENT_USER\\" + SubKey;

    // A value that is already there needs neither the lock nor a write bit;
    // a store the tool may not change (a read-only folder) keeps working.
    std::string current;
    if (fileio::ReadRegularFile(path, current) && AlreadyStored(current, keyPath, ValueName, Value))
        return true;

    struct stat st{};
    const std::string folder = fileio::ParentFolder(path);
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }

    return fileio::EditFile(
        path,
        [&](const fileio::FileToReplace &file, std::string &why) -> std::optional<std::string> {
            std::string content = file.content;
            if (!file.exists || text::TrimSpaceTabCrVtFf(content).empty())
                content = "Windows Registry Editor Version 5.00\r\n";
            else if (AlreadyStored(content, keyPath, ValueName, Value))
                return file.content;
            std::string updated = regfile::WithStringValue(content, keyPath, ValueName, Value);
            if (updated.empty()) {
                why = "\"" + file.target + "\" kann den Wert \"" + ValueName
                      + "\" nicht aufnehmen: die Datei ist kein lesbarer Registrierungsexport oder UTF-16-kodiert.";
                return std::nullopt;
            }
            return updated;
        },
        reason);
}

} // namespace support
