/*
 * Trims, upper-cases, converts and splits text held as plain bytes, taken as UTF-8 where letters
 * matter. The trim functions return views into the caller's text, while the converters build new
 * strings. FromAnsi, FromUtf16Le and ShownAsUtf8 write the characters they convert or replace
 * through AppendUtf8, and ShownAsUtf8 asks Utf8SequenceLength which bytes it may copy as they are.
 * LineSplitter keeps its position and the next line breaks between calls, so one object serves one
 * pass over a text that must outlive it.
 */
#include "support/TextUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace support::text {

std::string_view TrimStartAny(std::string_view s, std::string_view chars)
{
    const size_t b = s.find_first_not_of(chars);
    // When only trimmed characters are found, the result is an empty view at the end of s, still
    // inside the caller's text.
    return b == std::string_view::npos ? s.substr(s.size()) : s.substr(b);
}

std::string_view TrimEndAny(std::string_view s, std::string_view chars)
{
    const size_t e = s.find_last_not_of(chars);
    return e == std::string_view::npos ? s.substr(0, 0) : s.substr(0, e + 1);
}

std::string_view TrimAny(std::string_view s, std::string_view chars)
{
    return TrimEndAny(TrimStartAny(s, chars), chars);
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00E0..U+00FE (except U+00F7 ÷) map to U+00C0..U+00DE.
            auto d = static_cast<unsigned char>(out[i + 1]);
            // The second byte alone carries the case: ä is C3 A4 and becomes C3 84. ß (C3 9F) and
            // ÿ (C3 BF) fall outside the range and stay.
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7)
                out[i + 1] = static_cast<char>(d - 0x20);
            ++i;
        }
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Upper never changes the number of bytes, so texts of different length cannot match and need
    // no copies.
    if (a.size() != b.size())
        return false;
    return Upper(a) == Upper(b);
}

namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned codes (kept as U+FFFD).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
} // namespace

// Does not check cp: surrogates get a three-byte form, which FromUtf16Le needs for
// LoneSurrogate::Keep. Example for three bytes: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Needs i < text.size(), since the first byte is read unchecked. The lead byte sets the length and
// the smallest code that length may carry; the following bytes then add six bits each.
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses what the lead byte alone lets through: E0 80 80 is overlong, ED A0 80 is the
    // surrogate U+D800, and F4 90 80 80 is 0x110000, past the last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string ShownAsUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = Utf8SequenceLength(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            AppendUtf8(out, 0xFFFD);
            // Moves on by a single byte, so a valid character right after a bad byte is still
            // found: 41 E4 42 shows as A, U+FFFD, B.
            ++i;
        }
    }
    return out;
}

std::string FromAnsi(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Unsigned, so that 0x80 picks table entry 0 (U+20AC) instead of a negative index. From
        // 0xA0 up the byte value is already the code point.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendUtf8(out, kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : 0xFFFD);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string FromUtf16Le(std::string_view bytes, LoneSurrogate lone)
{
    std::string out;
    out.reserve(bytes.size());
    // An odd last byte makes no full unit and is ignored.
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra ++i skips
                // the low half just used; without a match, the second unit is read again on its
                // own.
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF && lone == LoneSurrogate::Replace)
            AppendUtf8(out, 0xFFFD);
        else
            AppendUtf8(out, u);
    }
    return out;
}

LineSplitter::LineSplitter(std::string_view text, size_t start)
    : m_text(text), m_pos(start), m_cr(text.find('\r', start)), m_lf(text.find('\n', start))
{
}

bool LineSplitter::Next(LineSpan &line)
{
    if (m_pos >= m_text.size())
        return false;
    line.begin = m_pos;
    // Only a position already passed is searched again. npos is never below m_pos, so a kind of
    // break that has run out costs no further search.
    if (m_cr != std::string_view::npos && m_cr < m_pos)
        m_cr = m_text.find('\r', m_pos);
    if (m_lf != std::string_view::npos && m_lf < m_pos)
        m_lf = m_text.find('\n', m_pos);
    // npos is the largest size_t, so min picks whichever break exists.
    const size_t br = std::min(m_cr, m_lf);
    if (br == std::string_view::npos) {
        line.end = line.next = m_text.size();
    } else {
        line.end = br;
        line.next = br + 1;
        // CRLF counts as one break: "a\r\nb" gives [0, 1) with next 3, then [3, 4). The LF stepped
        // over lies before m_pos and is replaced on the next call.
        if (m_text[br] == '\r' && br + 1 < m_text.size() && m_text[br + 1] == '\n')
            ++line.next;
    }
    m_pos = line.next;
    return true;
}

} // namespace support::text
