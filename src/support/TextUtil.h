#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the support layer's own sources.
namespace support::text {

// Trimming. Each format has its own idea of a blank, so every helper names
// the characters it takes: Space = ' ', Tab = '\t', Vt = '\v', Cr = '\r',
// Ff = '\f'. A line feed is never one of them: it ends a line.
inline constexpr std::string_view kSpaceTab = " \t";           // the registry store, the suite's own files
inline constexpr std::string_view kSpaceTabVt = " \t\v";       // profile lines, names and values
inline constexpr std::string_view kSpaceTabCrVtFf = " \t\r\v\f"; // free text; C's isspace without '\n'

inline bool IsSpaceTab(char c) { return kSpaceTab.find(c) != std::string_view::npos; }
inline bool IsSpaceTabVt(char c) { return kSpaceTabVt.find(c) != std::string_view::npos; }
inline bool IsSpaceTabCrVtFf(char c) { return kSpaceTabCrVtFf.find(c) != std::string_view::npos; }

// s without the characters of chars at either end, or at its start or end only.
std::string_view TrimAny(std::string_view s, std::string_view chars);
std::string_view TrimStartAny(std::string_view s, std::string_view chars);
std::string_view TrimEndAny(std::string_view s, std::string_view chars);

// Only the space character, as the original procedures trim.
inline std::string_view TrimSpaces(std::string_view s) { return TrimAny(s, " "); }
inline std::string_view TrimTrailingSpaces(std::string_view s) { return TrimEndAny(s, " "); }
inline std::string_view TrimSpaceTab(std::string_view s) { return TrimAny(s, kSpaceTab); }
inline std::string_view TrimSpaceTabVt(std::string_view s) { return TrimAny(s, kSpaceTabVt); }
inline std::string_view TrimSpaceTabCrVtFf(std::string_view s) { return TrimAny(s, kSpaceTabCrVtFf); }


// Upper case for ASCII letters and the accented Latin-1 letters (ä -> Ä) in
// UTF-8; every other byte stays as it is, so invalid UTF-8 passes unchanged.
std::string Upper(std::string_view s);

// Names of sections, keys and registry paths compare without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b);

// Windows-1252 bytes, as text values of the older formats hold them, to UTF-8.
std::string FromAnsi(std::string_view bytes);

// What becomes of a surrogate without its partner when UTF-16 is read.
enum class LoneSurrogate {
    Replace, // U+FFFD
    Keep,    // its own three-byte form, so that an edited file can give it back unchanged
};

// UTF-16LE code units to UTF-8.
std::string FromUtf16Le(std::string_view bytes, LoneSurrogate lone = LoneSurrogate::Replace);

void AppendUtf8(std::string &out, char32_t cp);

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when none does.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// The text for display: every byte that starts no valid UTF-8 sequence (a
// Latin-1 name from an older scanner) shown as U+FFFD. The bytes themselves
// stay what a file is opened by.
std::string ShownAsUtf8(std::string_view text);

// One line of a text: its text is [begin, end), the following line starts at next.
struct LineSpan
{
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;

    bool HasLineEnd() const { return next > end; }
};

// Walks the lines of a text as the profile and registry formats read them:
// a line ends at CRLF, LF or a lone CR, and the last one needs no line end.
class LineSplitter
{
public:
    explicit LineSplitter(std::string_view text, size_t start = 0);
    bool Next(LineSpan &line);

private:
    std::string_view m_text;
    size_t m_pos;
    size_t m_cr; // the next CR and the next LF, each searched for once, so a
    size_t m_lf; // text with one kind of line end is not searched to its end per line
};

} // namespace support::text
