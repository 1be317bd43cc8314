// HKEY_CURRENT_USER on this platform: a text file in the .reg export format.
#include "support/FileIo.h"
#include "support/RegFile.h"
#include "support/Registry.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace support {

namespace regfile {

namespace {

using text::IsBlank;
using text::TrimBlanks;

// Answers reads of registry values from a text file. ReadRegistryValue locates the file, reads it
// whole, lets Parse turn it into a Store and ReadValue look up one value there; it does so anew on
// each call, so an edited file counts from the next read. Parse takes the lines in order, so later
// ones replace or delete what earlier ones set. Key paths and value names are upper-cased both
// when stored and when looked up, which makes lookups ignore case. A malformed entry is skipped
// without giving up the file, and a failed lookup returns -1 with an empty target.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// Takes the number of continuation bytes from the lead byte and checks that each has the form
// 10xxxxxx. 9 marks a byte that cannot start a character. A sequence cut off by the end of the
// text is invalid too: for a lone 0xC3, i + 1 reaches the size.
bool IsValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || i + extra >= s.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// The returned lines are views into the text, so they are only good while it is neither changed
// nor destroyed. A newline at the very end adds no empty line, and a last line without one is
// still delivered: "a\r\nb" gives "a" and "b".
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return lines;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && text::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text starting at s[0] == '"'; only \\ and \" are escapes, any
// other backslash stands for itself. Advances s past the closing quote.
bool ParseQuoted(std::string_view &s, std::string &out)
{
    out.clear();
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // A backslash before any other character, or as the last one of the line, is taken as it
        // is. In "C:\" the last quote therefore counts as escaped, the text never closes and the
        // caller drops the entry.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    // s is still unchanged here, but out already holds the part read so far.
    return false; // not closed on its line
}

bool OnlyBlanksOrComment(std::string_view rest)
{
    rest = TrimBlanks(rest);
    return rest.empty() || rest.front() == ';';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// maxDigits must not exceed 8, or the shifts would push the leading digits out of the 32 bits.
// "1f" goes 0, 1, 31. After a failure out may hold a partial number.
bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t &out)
{
    if (s.empty() || s.size() > maxDigits)
        return false;
    out = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        out = out << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// "41,42, 00" -> bytes. An empty token (a trailing comma of a list that was
// cut off) makes the whole list invalid.
bool ParseByteList(std::string_view list, std::string &bytes)
{
    bytes.clear();
    list = TrimBlanks(list);
    // No bytes at all is a valid value, as in "hex:".
    if (list.empty())
        return true;
    size_t pos = 0;
    for (;;) {
        size_t comma = list.find(',', pos);
        std::string_view token =
            TrimBlanks(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        uint32_t byte = 0;
        if (!ParseHexNumber(token, 2, byte))
            return false;
        bytes += static_cast<char>(byte);
        if (comma == std::string_view::npos)
            return true;
        pos = comma + 1;
    }
}

// Decodes the whole content, not just its first line, and drops a byte order mark. Without a
// UTF-16 mark the bytes are passed on as they are; whether they are ANSI can only be decided once
// Parse has seen the header.
std::string FirstLineDecoded(std::string_view fileBytes, bool &utf16)
{
    utf16 = fileBytes.size() >= 2 && static_cast<unsigned char>(fileBytes[0]) == 0xFF &&
            static_cast<unsigned char>(fileBytes[1]) == 0xFE;
    if (utf16)
        return text::FromUtf16Le(fileBytes.substr(2));
    if (fileBytes.substr(0, 3) == "\xEF\xBB\xBF")
        fileBytes.remove_prefix(3);
    return std::string(fileBytes);
}

// Removes the key itself and the keys below it. Keys sharing the prefix stand together in the
// sorted map, but not all of them belong to the tree: for "...\A" the order is "...\A", "...\AB",
// "...\A\X", as 'B' sorts before the backslash. So "...\AB" must be stepped over, not taken as the
// end.
void DeleteKeyTree(Store &store, const std::string &path)
{
    auto it = store.keys.lower_bound(path);
    while (it != store.keys.end() && it->first.compare(0, path.size(), path) == 0) {
        if (it->first.size() == path.size() || it->first[path.size()] == '\\')
            it = store.keys.erase(it);
        else
            ++it;
    }
}

} // namespace

// Only a whole first component is replaced: "hkcu\Software" becomes "HKEY_CURRENT_USER\SOFTWARE",
// while "HKCUX\A" keeps its root. Paths must pass through here both when stored and when looked
// up, or they will not match.
std::string NormalizeKeyPath(std::string_view path)
{
    path = TrimBlanks(path);
    std::string upper = text::Upper(path);
    std::string_view root = std::string_view(upper).substr(0, upper.find('\\'));
    if (root == "HKCU")
        return "HKEY_CURRENT_USER" + upper.substr(root.size());
    return upper;
}

Store Parse(std::string_view fileBytes)
{
    Store store;
    bool utf16 = false;
    std::string text = FirstLineDecoded(fileBytes, utf16);
    std::vector<std::string_view> lines = SplitLines(text);

    size_t i = 0;
    while (i < lines.size() && TrimBlanks(lines[i]).empty())
        ++i;
    if (i == lines.size())
        return store;
    std::string_view header = TrimBlanks(lines[i]);
    if (header == kHeader5) {
        store.unicode = true;
    } else if (header == kHeader4) {
        // The older format is written in the ANSI code page.
        if (!utf16 && !IsValidUtf8(text)) {
            // The lines point into text, so they must be split again once it is replaced. header
            // still points at the old bytes and must not be used after this.
            text = text::FromAnsi(text);
            lines = SplitLines(text);
        }
    } else {
        return store;
    }
    // Set only after a known header; ReadValue delivers nothing from a store without it.
    store.valid = true;

    Key *key = nullptr;
    for (++i; i < lines.size(); ++i) {
        std::string_view line = TrimBlanks(lines[i]);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Reset before the line is examined, so that values after a broken or deleting section
            // line do not land in the key before it, and so that no pointer to an entry erased by
            // DeleteKeyTree is kept.
            key = nullptr;
            // The last bracket closes the section, so a key name may itself contain "]": "[A]B]"
            // names the key "A]B".
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 0)
                continue;
            std::string_view path = line.substr(1, close - 1);
            if (!path.empty() && path.front() == '-') {
                DeleteKeyTree(store, NormalizeKeyPath(path.substr(1)));
                continue;
            }
            key = &store.keys[NormalizeKeyPath(path)];
            continue;
        }
        if (!key || (line.front() != '"' && line.front() != '@'))
            continue;

        std::string name;
        std::string_view rest = line;
        // "@" stands for the key's default value, which is kept under the empty name.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!ParseQuoted(rest, name)) {
            continue;
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=')
            continue;
        rest = TrimBlanks(rest.substr(1));
        const std::string nameKey = text::Upper(name);

        Value value;
        if (rest == "-") {
            key->values.erase(nameKey);
            continue;
        } else if (!rest.empty() && rest.front() == '"') {
            value.type = REG_SZ;
            value.isText = true;
            if (!ParseQuoted(rest, value.text) || !OnlyBlanksOrComment(rest))
                continue;
        } else if (StartsWithNoCase(rest, "dword:")) {
            uint32_t number = 0;
            std::string_view digits = rest.substr(6);
            if (size_t semi = digits.find(';'); semi != std::string_view::npos)
                digits = digits.substr(0, semi);
            if (!ParseHexNumber(TrimBlanks(digits), 8, number))
                continue;
            value.type = REG_DWORD;
            // Stored lowest byte first, the same layout a "hex(4):" list has, so ReadValue needs
            // only one way to read both: "dword:0000000a" becomes 0A 00 00 00.
            for (int b = 0; b < 4; ++b)
                value.bytes += static_cast<char>((number >> (8 * b)) & 0xFF);
        } else if (StartsWithNoCase(rest, "hex")) {
            std::string_view form = rest.substr(3);
            uint32_t type = REG_BINARY;
            // The type in parentheses is itself a hex number, so "hex(a):" means type 10. Without
            // parentheses the bytes are REG_BINARY.
            if (!form.empty() && form.front() == '(') {
                size_t close = form.find(')');
                if (close == std::string_view::npos || !ParseHexNumber(form.substr(1, close - 1), 8, type))
                    continue;
                form.remove_prefix(close + 1);
            }
            if (form.empty() || form.front() != ':')
                continue;
            // Long lists go on over several lines, each but the last ending in "\".
            std::string list(TrimBlanks(form.substr(1)));
            bool complete = true;
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                if (i + 1 >= lines.size()) {
                    complete = false; // the file ends inside the list
                    break;
                }
                // Advancing i here also keeps the outer loop from reading the continuation lines
                // as entries of their own, even if the list turns out invalid. "41,42,\" followed
                // by "  43" is joined to "41,42,43".
                list += TrimBlanks(lines[++i]);
                while (!list.empty() && IsBlank(list.back()))
                    list.pop_back();
            }
            if (!complete || !ParseByteList(list, value.bytes))
                continue;
            value.type = static_cast<int32_t>(type);
        } else {
            continue;
        }
        // Reached only by entries read completely. A repeated name takes the last such value; a
        // malformed repetition leaves the earlier one in place.
        key->values[nameKey] = std::move(value);
    }
    return store;
}

// Returns the registry type of the value, with its content as text in target, or -1. Since target
// is cleared first, it is empty whenever -1 comes back.
int32_t ReadValue(const Store &store, std::string_view keyPath, std::string_view valueName,
                  std::string &target)
{
    target.clear();
    if (!store.valid)
        return -1;
    auto key = store.keys.find(NormalizeKeyPath(keyPath));
    if (key == store.keys.end())
        return -1;
    auto found = key->second.values.find(text::Upper(valueName));
    if (found == key->second.values.end())
        return -1; // a missing value reads as type 0
    const Value &value = found->second;

    switch (value.type) {
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        // Both read as a little-endian 32-bit number; shorter data leaves the
        // upper bytes 0.
        uint32_t number = 0;
        for (size_t b = 0; b < 4 && b < value.bytes.size(); ++b)
            number |= static_cast<uint32_t>(static_cast<unsigned char>(value.bytes[b])) << (8 * b);
        // The number is delivered as signed: FF FF FF FF reads as "-1". Two bytes 01 02 give
        // 0x0201, so "513".
        target = std::to_string(static_cast<int32_t>(number));
        return value.type;
    }
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK:
    case REG_MULTI_SZ: {
        // Text is read whole, not cut at 255 characters. Of several strings
        // only the first is delivered: everything from the first NUL goes.
        std::string decoded = value.isText ? value.text
                              : store.unicode ? text::FromUtf16Le(value.bytes)
                                              : text::FromAnsi(value.bytes);
        // Without a NUL, find returns npos, the largest size_t, and min turns that into the full
        // length. In a version 5 file the bytes 41 00 42 00 00 00 decode to "AB" and a NUL, and
        // "AB" remains.
        decoded.resize(std::min(decoded.find('\0'), decoded.size()));
        target = std::string(text::TrimSpaces(decoded));
        return value.type;
    }
    case REG_BINARY:
    case REG_FULL_RESOURCE_DESCRIPTOR: {
        // The bytes read as characters, up to the first zero byte.
        std::string_view bytes = value.bytes;
        bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
        target = std::string(text::TrimSpaces(text::FromAnsi(bytes)));
        return value.type;
    }
    default:
        return -1;
    }
}

} // namespace regfile

// The first usable source wins: the file named by the variable, then XDG_CONFIG_HOME, then the
// home directory from HOME or the password database. Variables that are set but empty count as
// unset, and so does a relative XDG_CONFIG_HOME. An empty result means that no place was found,
// which ReadRegistryValue answers with -1.
std::string RegistryStorePath()
{
    if (const char *file = std::getenv("PELLIDOR_HKCU_FILE"); file && *file)
        return file;
    std::string config;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home)
            return {};
        config = std::string(home) + "/.config";
    }
    return config + "/Norvex Software/HKCU.reg";
}

int32_t ReadRegistryValue(Hive hive, const std::string &SubKey, const std::string &ValueName,
                          std::string &Target)
{
    Target.clear();
    if (hive != Hive::CurrentUser)
        return -1;
    const std::string path = RegistryStorePath();
    std::string content;
    if (path.empty() || !fileio::ReadRegularFile(path, content))
        return -1;
    const regfile::Store store = regfile::Parse(content);
    // SubKey comes without the root's name; an empty one addresses the values of the root key
    // itself.
    const std::string keyPath = SubKey.empty() ? "HKEY_CURRENT_USER" : "HKEY_CURRENT_USER\\" + SubKey;
    return regfile::ReadValue(store, keyPath, ValueName, Target);
}

} // namespace support
