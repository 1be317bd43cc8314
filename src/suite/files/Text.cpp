/*
 * Turns raw text from files into values: it unquotes, folds ASCII letters, parses integers, splits
 * lines and loads a file up to a size limit. The functions share no state and work on views where
 * they can. SplitLines returns views into the text it was given, so that text must outlive the
 * lines.
 */
#include "suite/files/Text.h"

#include "support/TextUtil.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace suite::text {

namespace {
char UpperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::string ProfileValue(std::string_view raw)
{
    raw = support::text::TrimSpaceTabCrVtFf(raw);
    // The size check keeps a lone quote from serving as both ends. Blanks inside the quotes
    // survive, since trimming came first.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    return std::string(raw);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i]))
            return false;
    return true;
}

std::string UpperAscii(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = UpperChar(c);
    return out;
}

std::optional<int32_t> ParseInt32(std::string_view s)
{
    std::string_view v = support::text::TrimSpaceTab(s);
    // from_chars accepts a minus sign but no plus, so a plus is dropped here.
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The end check refuses leftovers: "12a" gives nullopt, not 12. 2147483648 is refused through
    // ec.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        // After a final "\n" nothing is left, so "a\nb\n" gives two lines and no empty third.
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool ReadWholeFile(const std::string &path, std::string &content, std::size_t maxBytes)
{
    content.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char buffer[8192];
    // The last block is usually short: read then fails, yet gcount still tells how many bytes
    // arrived.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (content.size() > maxBytes) {
            content.clear();
            return false;
        }
    }
    return !in.bad();
}

} // namespace suite::text
