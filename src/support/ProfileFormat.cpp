#include "support/ProfileFormat.h"

#include "support/TextUtil.h"

#include <algorithm>

namespace support::profile {

namespace {

using text::EqualNoCase;

// The blanks of a profile file, around lines, names and values: space, tab
// and vertical tab. A CR is no blank but a line end of its own.
using text::IsSpaceTabVt;
using text::TrimSpaceTabVt;

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line : text::LineSpan
{
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // raw value, trimmed (Key only)
    size_t equals = 0;      // position of "=" (Key only)
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// Walks the lines of a profile text and tells what each one is.
class LineReader
{
public:
    LineReader(std::string_view content, size_t start) : m_content(content), m_lines(content, start) {}

    bool Next(Line &line)
    {
        line = Line{};
        if (!m_lines.Next(line))
            return false;
        Classify(line);
        return true;
    }

private:
    void Classify(Line &line) const
    {
        std::string_view raw = m_content.substr(line.begin, line.end - line.begin);
        std::string_view t = TrimSpaceTabVt(raw);
        if (t.empty()) {
            line.kind = LineKind::Blank;
        } else if (t.front() == ';') {
            line.kind = LineKind::Comment;
        } else if (t.front() == '[') {
            // The name runs to the first "]", or to the end of the line
            // when there is none; whatever follows the "]" does not count.
            line.kind = LineKind::Section;
            std::string_view name = t.substr(1);
            line.name = TrimSpaceTabVt(name.substr(0, name.find(']')));
        } else if (size_t eq = raw.find('='); eq != std::string_view::npos) {
            line.kind = LineKind::Key;
            line.equals = line.begin + eq;
            line.name = TrimSpaceTabVt(raw.substr(0, eq));
            line.value = TrimSpaceTabVt(raw.substr(eq + 1));
        } else {
            line.kind = LineKind::Other;
        }
    }

    std::string_view m_content;
    text::LineSplitter m_lines;
};

// --- UTF-16LE files --------------------------------------------------------
// A file that starts with FF FE holds UTF-16LE text. It is read and edited
// as UTF-8 and written back as UTF-16LE. Lone surrogates travel as their
// three-byte forms (ED A0 80 .. ED BF BF), so every code unit of the file
// comes back unchanged, and an odd last byte is kept aside.

bool IsUtf16(std::string_view content)
{
    return content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
           static_cast<unsigned char>(content[1]) == 0xFE;
}

// The reverse of reading UTF-16 with lone surrogates kept. False for bytes that are no UTF-8 (they can
// only come from a caller's name or value).
bool EncodeUtf16(std::string_view s, std::string &out)
{
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || i + extra >= s.size())
            return false;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF)
            return false;
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += extra + 1;
    }
    return true;
}

// A value read from a UTF-16 file: a lone surrogate becomes U+FFFD.
std::string WithoutLoneSurrogates(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (static_cast<unsigned char>(v[i]) == 0xED && i + 2 < v.size() &&
            (static_cast<unsigned char>(v[i + 1]) & 0xE0) == 0xA0) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        out += v[i];
    }
    return out;
}

// The text of a profile file as the reader and the writer see it.
struct Text
{
    bool utf16 = false;
    std::string_view raw;     // the file's bytes
    std::string decoded;      // UTF-16 files only: their text as UTF-8
    size_t start = 0;         // first byte after a UTF-8 byte-order mark
    std::string_view oddTail; // UTF-16 files only: a last byte without its partner

    // The whole text, UTF-8.
    std::string_view View() const { return utf16 ? std::string_view(decoded) : raw; }
};

Text Open(std::string_view content)
{
    Text t;
    if (IsUtf16(content)) {
        t.utf16 = true;
        std::string_view units = content.substr(2);
        if (units.size() % 2 != 0) {
            t.oddTail = units.substr(units.size() - 1);
            units.remove_suffix(1);
        }
        t.decoded = text::FromUtf16Le(units, text::LoneSurrogate::Keep);
        return t;
    }
    t.raw = content;
    if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        t.start = kUtf8Bom.size();
    return t;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Unquote(std::string_view v)
{
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Cuts after maxChars UTF-8 characters; stray bytes count as one character each.
std::string_view CutChars(std::string_view v, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        auto c = static_cast<unsigned char>(v[i]);
        if ((c & 0xC0) != 0x80) {
            if (chars == maxChars)
                return v.substr(0, i);
            ++chars;
        }
    }
    return v;
}

bool HasAny(std::string_view s, std::string_view chars)
{
    return s.find_first_of(chars) != std::string_view::npos;
}

// Quotes a value the reader would otherwise change: blanks at either end, or
// a pair of quotes of its own that the reader would strip.
std::string EncodeValue(std::string_view value)
{
    bool quote = !value.empty() &&
                 (IsSpaceTabVt(value.front()) || IsSpaceTabVt(value.back()) ||
                  (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    if (!quote)
        return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    out += value;
    out += '"';
    return out;
}

// The caller's section and key names lose spaces at their ends, nothing
// else: a tab stays and must match.
std::string_view CallerName(std::string_view name)
{
    return text::TrimSpaces(name);
}

} // namespace

std::optional<std::string> LookupValue(std::string_view content, std::string_view section,
                                       std::string_view key)
{
    section = CallerName(section);
    key = CallerName(key);

    const Text t = Open(content);
    LineReader reader(t.View(), t.start);
    Line line;
    bool inSection = false;
    while (reader.Next(line)) {
        if (line.kind == LineKind::Section) {
            // Only the first section of that name counts; a later one of the
            // same name is never read.
            if (inSection)
                return std::nullopt;
            inSection = EqualNoCase(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && EqualNoCase(line.name, key)) {
            std::string_view value = CutChars(Unquote(line.value), kMaxValueChars);
            return t.utf16 ? WithoutLoneSurrogates(value) : std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value)
{
    section = CallerName(section);
    key = CallerName(key);
    using namespace std::string_view_literals;
    const auto breaks = "\r\n\0"sv;
    const std::string_view keyStart = TrimSpaceTabVt(key).substr(0, 1);
    if (HasAny(section, breaks) || HasAny(section, "]") || HasAny(key, breaks) || HasAny(key, "=") ||
        keyStart == ";" || keyStart == "[" || HasAny(value, breaks) || section.starts_with(kUtf8Bom))
        return std::nullopt; // each would add, hide or break lines of the file

    const Text t = Open(content);
    const std::string_view text = t.View();
    const std::string encoded = EncodeValue(value);
    std::string newLine = std::string(key) + "=" + encoded;

    LineReader reader(text, t.start);
    Line line;
    bool inSection = false;
    bool found = false;
    size_t insertAt = 0; // after the header or the last key line of the section
    bool insertAtHasLineEnd = true;
    std::string out;
    bool done = false;
    while (!done && reader.Next(line)) {
        if (line.kind == LineKind::Section) {
            if (inSection)
                break;
            if (EqualNoCase(line.name, section)) {
                inSection = found = true;
                insertAt = line.next;
                insertAtHasLineEnd = line.HasLineEnd();
            }
            continue;
        }
        if (!inSection || line.kind != LineKind::Key)
            continue;
        if (EqualNoCase(line.name, key)) {
            // Replaced as Windows does: the line keeps everything up to its
            // "=" (the name's letter case and spacing), the new value follows
            // right after it, and a last line without line end gets CRLF.
            out.reserve(text.size() + encoded.size() + kCrLf.size());
            out.append(text.substr(0, line.equals + 1));
            out.append(encoded);
            if (!line.HasLineEnd())
                out.append(kCrLf);
            out.append(text.substr(line.end));
            done = true;
        } else {
            insertAt = line.next;
            insertAtHasLineEnd = line.HasLineEnd();
        }
    }

    if (!done) {
        out.reserve(text.size() + newLine.size() + section.size() + 8);
        if (found) {
            out.append(text.substr(0, insertAt));
            if (!insertAtHasLineEnd)
                out.append(kCrLf);
            out.append(newLine).append(kCrLf);
            out.append(text.substr(insertAt));
        } else {
            out.append(text);
            if (text.size() > t.start && text.back() != '\n' && text.back() != '\r')
                out.append(kCrLf);
            out.append("[").append(section).append("]").append(kCrLf);
            out.append(newLine).append(kCrLf);
        }
    }

    if (!t.utf16)
        return out;
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 * out.size() + 3);
    if (!EncodeUtf16(out, bytes))
        return std::nullopt; // a name or value that is no UTF-8 text
    bytes.append(t.oddTail);
    return bytes;
}

} // namespace support::profile
