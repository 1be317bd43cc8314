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


constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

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

// A line ends at CRLF, LF or a lone CR.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    text::LineSplitter splitter(text);
    for (text::LineSpan line; splitter.Next(line);)
        lines.push_back(text.substr(line.begin, line.end - line.begin));
    return lines;
}

// The importer's blanks: space and tab only.
using text::IsSpaceTab;
using text::TrimSpaceTab;
std::string_view SkipSpaceTab(std::string_view s) { return text::TrimStartAny(s, text::kSpaceTab); }

// Nothing but blanks, or a ";comment" after them.
bool EndsHere(std::string_view rest)
{
    rest = SkipSpaceTab(rest);
    return rest.empty() || rest.front() == ';';
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && text::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text; s starts after the opening quote and is advanced past
// the closing one. The escapes are \\, \", \n and \r; any other backslash
// makes the text invalid, as does a missing closing quote.
bool ParseQuoted(std::string_view &s, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\':
        case '"':
            out += s[i];
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false; // an unknown escape
        }
    }
    return false; // not closed on its line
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

enum class ListLine { Invalid, Complete, Continues };

// One line of a hex list such as "41,42, 00": appends the bytes. The list
// may end with a comma; a ";comment" may follow it; "\" right after a comma
// (blanks between allowed, a ";comment" after it) continues the list on the
// next line. Anything else, such as "\" without a comma before it, makes
// the value invalid.
ListLine ParseByteLine(std::string_view s, std::string &bytes)
{
    for (;;) {
        s = SkipSpaceTab(s);
        if (s.empty() || s.front() == ';')
            return ListLine::Complete;
        if (s.front() == '\\')
            return EndsHere(s.substr(1)) ? ListLine::Continues : ListLine::Invalid;
        uint32_t byte = 0;
        size_t digits = 0;
        for (int d; digits < s.size() && (d = HexDigit(s[digits])) >= 0; ++digits) {
            byte = byte << 4 | static_cast<uint32_t>(d);
            if (byte > 0xFF)
                return ListLine::Invalid;
        }
        if (digits == 0)
            return ListLine::Invalid;
        bytes += static_cast<char>(byte);
        s.remove_prefix(digits);
        if (!s.empty() && s.front() == ',') {
            s.remove_prefix(1);
            continue;
        }
        return EndsHere(s) ? ListLine::Complete : ListLine::Invalid;
    }
}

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

struct Root
{
    std::string_view name;
    std::string_view shortName;
};

constexpr Root kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"},
};

// The key path of a "[...]" line as the store names it, or "" for an
// unknown root. Trailing backslashes are dropped; blanks are part of the
// names.
std::string KeyPathOfLine(std::string_view path)
{
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::string upper = text::Upper(path);
    std::string_view root = std::string_view(upper).substr(0, upper.find('\\'));
    for (const Root &known : kRoots)
        if (root == known.name || root == known.shortName)
            return std::string(known.name) + upper.substr(root.size());
    return {};
}

// What follows "=" on a value line: a value (read into value), "-" for a
// deletion, or nothing valid. i advances past the continuation lines of a
// hex list.
enum class Data { Invalid, Value, Delete };

Data ParseData(std::string_view rest, const std::vector<std::string_view> &lines, size_t &i, Value &value)
{
    rest = TrimSpaceTab(rest);
    if (!rest.empty() && rest.front() == '-')
        return EndsHere(rest.substr(1)) ? Data::Delete : Data::Invalid;
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        if (!ParseQuoted(rest, value.text) || !EndsHere(rest))
            return Data::Invalid;
        value.type = REG_SZ;
        value.isText = true;
        return Data::Value;
    }
    if (StartsWithNoCase(rest, "dword:")) {
        std::string_view digits = rest.substr(6);
        if (size_t semi = digits.find(';'); semi != std::string_view::npos)
            digits = digits.substr(0, semi);
        uint32_t number = 0;
        if (!ParseHexNumber(TrimSpaceTab(digits), 8, number))
            return Data::Invalid;
        value.type = REG_DWORD;
        for (int b = 0; b < 4; ++b)
            value.bytes += static_cast<char>((number >> (8 * b)) & 0xFF);
        return Data::Value;
    }
    if (!StartsWithNoCase(rest, "hex"))
        return Data::Invalid;
    std::string_view form = rest.substr(3);
    uint32_t type = REG_BINARY;
    if (!form.empty() && form.front() == '(') {
        size_t close = form.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(form.substr(1, close - 1), 8, type))
            return Data::Invalid;
        form.remove_prefix(close + 1);
    }
    if (form.empty() || form.front() != ':')
        return Data::Invalid;
    ListLine state = ParseByteLine(form.substr(1), value.bytes);
    while (state == ListLine::Continues) {
        // Blank and comment lines inside a list are skipped. A file that
        // ends inside the list was cut short: its value is not taken.
        if (i + 1 >= lines.size())
            return Data::Invalid;
        std::string_view next = SkipSpaceTab(lines[++i]);
        if (next.empty() || next.front() == ';')
            continue;
        if (HexDigit(next.front()) < 0)
            return Data::Invalid; // that line is taken by the broken list
        state = ParseByteLine(next, value.bytes);
    }
    if (state == ListLine::Invalid)
        return Data::Invalid;
    value.type = static_cast<int32_t>(type);
    return Data::Value;
}

} // namespace

std::string NormalizeKeyPath(std::string_view path)
{
    std::string upper = text::Upper(path);
    std::string_view root = std::string_view(upper).substr(0, upper.find('\\'));
    if (root == "HKCU")
        return "HKEY_CURRENT_USER" + upper.substr(root.size());
    return upper;
}

// Reads the file as the importer does: the header on the first line, then
// key lines "[...]" and value lines; a line it cannot understand is left
// out and the next one is read.
Store Parse(std::string_view fileBytes)
{
    Store store;
    bool utf16 = false;
    std::string text = FirstLineDecoded(fileBytes, utf16);
    std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty())
        return store;

    // The header is the very first line; blanks may stand before it.
    std::string_view header = SkipSpaceTab(lines[0]);
    if (header == kHeader5)
        store.unicode = true;
    else if (header != kHeader4)
        return store;
    store.valid = true;
    // Both formats are written in the ANSI code page unless the file is
    // UTF-16; a file that is valid UTF-8 is taken as UTF-8.
    if (!utf16 && !IsValidUtf8(text)) {
        text = text::FromAnsi(text);
        lines = SplitLines(text);
    }

    Key *key = nullptr;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = SkipSpaceTab(lines[i]);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            std::string_view inner = line.substr(1);
            size_t close = inner.rfind(']');
            // "[ ..." or a line without "]" is no key line: it is ignored,
            // and the values after it still go to the key before it.
            if (inner.empty() || IsSpaceTab(inner.front()) || close == std::string_view::npos)
                continue;
            std::string_view path = inner.substr(0, close);
            key = nullptr;
            if (!path.empty() && path.front() == '-') {
                path.remove_prefix(1);
                std::string target = KeyPathOfLine(path);
                if (!path.empty() && (path.front() == 'H' || path.front() == 'h') && !target.empty() &&
                    target.find('\\') != std::string::npos)
                    DeleteKeyTree(store, target);
                continue;
            }
            // An unknown root: the values after it go nowhere.
            if (std::string target = KeyPathOfLine(path); !target.empty())
                key = &store.keys[target];
            continue;
        }
        if (line.front() != '"' && line.front() != '@')
            continue;

        std::string name;
        std::string_view rest = line.substr(1);
        if (line.front() == '"' && !ParseQuoted(rest, name))
            continue;
        rest = SkipSpaceTab(rest);
        if (rest.empty() || rest.front() != '=')
            continue;
        Value value;
        Data data = ParseData(rest.substr(1), lines, i, value);
        if (!key || data == Data::Invalid)
            continue;
        const std::string nameKey = text::Upper(name);
        if (data == Data::Delete)
            key->values.erase(nameKey);
        else
            key->values[nameKey] = std::move(value);
    }
    return store;
}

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
    const std::string keyPath = SubKey.empty() ? "HKEY_CURRENT_USER" : "HKEY_CURRENT_USER\\" + SubKey;
    return regfile::ReadValue(store, keyPath, ValueName, Target);
}

} // namespace support
