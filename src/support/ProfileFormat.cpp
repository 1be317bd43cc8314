#include "support/ProfileFormat.h"

#include "support/TextUtil.h"

namespace support::profile {

namespace {

using text::EqualNoCase;
using text::IsBlank;
using text::TrimBlanks;

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line
{
    size_t begin = 0;   // first byte of the line (after a byte-order mark)
    size_t end = 0;     // end of the text, before the line break
    size_t next = 0;    // start of the following line
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // raw value, trimmed (Key only)
    size_t equals = 0;      // position of "=" (Key only)
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Walks the lines of a profile file. Only "\n" ends a line, so CRLF and LF
// files read the same; a stray "\r" elsewhere is a blank like any other.
class LineReader
{
public:
    explicit LineReader(std::string_view content) : m_content(content)
    {
        if (m_content.substr(0, kBom.size()) == kBom)
            m_pos = kBom.size();
    }

    bool Next(Line &line)
    {
        if (m_pos >= m_content.size())
            return false;
        line = Line{};
        line.begin = m_pos;
        size_t nl = m_content.find('\n', m_pos);
        line.end = nl == std::string_view::npos ? m_content.size() : nl;
        line.next = nl == std::string_view::npos ? m_content.size() : nl + 1;
        // The text ends before a CR of a CRLF, so a replaced value keeps it.
        if (nl != std::string_view::npos && line.end > line.begin && m_content[line.end - 1] == '\r')
            --line.end;
        m_pos = line.next;
        Classify(line);
        return true;
    }

private:
    void Classify(Line &line) const
    {
        std::string_view raw = m_content.substr(line.begin, line.end - line.begin);
        std::string_view t = TrimBlanks(raw);
        if (t.empty()) {
            line.kind = LineKind::Blank;
        } else if (t.front() == ';' || t.front() == '#') {
            line.kind = LineKind::Comment;
        } else if (t.front() == '[') {
            size_t close = t.rfind(']');
            if (close == 0 || close == std::string_view::npos) {
                line.kind = LineKind::Other; // "[" without "]" is no header
            } else {
                line.kind = LineKind::Section;
                line.name = TrimBlanks(t.substr(1, close - 1));
            }
        } else if (size_t eq = raw.find('='); eq != std::string_view::npos) {
            line.kind = LineKind::Key;
            line.equals = line.begin + eq;
            line.name = TrimBlanks(raw.substr(0, eq));
            line.value = TrimBlanks(raw.substr(eq + 1));
        } else {
            line.kind = LineKind::Other;
        }
    }

    std::string_view m_content;
    size_t m_pos = 0;
};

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
                 (IsBlank(value.front()) || IsBlank(value.back()) ||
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

} // namespace

std::optional<std::string> LookupValue(std::string_view content, std::string_view section,
                                       std::string_view key)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    if (section.empty() || key.empty())
        return std::nullopt;

    LineReader reader(content);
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
            return std::string(CutChars(Unquote(line.value), kMaxValueChars));
        }
    }
    return std::nullopt;
}

std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    using namespace std::string_view_literals;
    const auto breaks = "\r\n\0"sv;
    if (section.empty() || key.empty() || HasAny(section, breaks) || HasAny(section, "]") ||
        HasAny(key, breaks) || HasAny(key, "=") || key.front() == ';' || key.front() == '#' ||
        key.front() == '[' || HasAny(value, breaks) || section.starts_with(kBom))
        return std::nullopt; // a file starting with it would lose it as a byte-order mark

    // New lines follow the file's own line breaks.
    std::string_view eol = "\n";
    if (size_t nl = content.find('\n'); nl != std::string_view::npos && nl > 0 && content[nl - 1] == '\r')
        eol = "\r\n";

    const std::string encoded = EncodeValue(value);
    std::string newLine = std::string(key) + "=" + encoded;

    LineReader reader(content);
    Line line;
    bool inSection = false;
    bool found = false;
    size_t insertAt = 0; // end of the last non-blank line of the section
    bool insertAtHasBreak = true;
    while (reader.Next(line)) {
        if (line.kind == LineKind::Section) {
            if (inSection)
                break;
            if (EqualNoCase(line.name, section)) {
                inSection = found = true;
                insertAt = line.next;
                insertAtHasBreak = line.next > line.end;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (line.kind == LineKind::Key && EqualNoCase(line.name, key)) {
            // Replace in place: the name keeps its letter case and the line
            // its spacing up to where the old value began.
            size_t valueStart = line.equals + 1;
            while (valueStart < line.end && IsBlank(content[valueStart]))
                ++valueStart;
            std::string out;
            out.reserve(content.size() + encoded.size());
            out.append(content.substr(0, valueStart));
            out.append(encoded);
            out.append(content.substr(line.end));
            return out;
        }
        if (line.kind != LineKind::Blank) {
            insertAt = line.next;
            insertAtHasBreak = line.next > line.end;
        }
    }

    std::string out;
    out.reserve(content.size() + newLine.size() + section.size() + 8);
    if (found) {
        out.append(content.substr(0, insertAt));
        if (!insertAtHasBreak)
            out.append(eol);
        out.append(newLine).append(eol);
        out.append(content.substr(insertAt));
        return out;
    }
    out.append(content);
    if (!content.empty() && content.back() != '\n')
        out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(newLine).append(eol);
    return out;
}

} // namespace support::profile
