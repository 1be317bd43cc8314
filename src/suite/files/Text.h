#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the file-backed suite's readers. Trimming is
// support::text's (TrimSpaceTab and its kin).
namespace suite::text {

// A value as the profile functions deliver every INI value: blanks around it
// dropped, then one pair of matching quotes ("..." or '...') around it removed.
std::string ProfileValue(std::string_view raw);
// Letter case ignored for ASCII letters only; umlauts compare as written.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);
// A whole decimal number with an optional sign and blanks around it; nullopt
// for anything else, including numbers that do not fit.
std::optional<int32_t> ParseInt32(std::string_view s);
// The lines of a text: "\n" or "\r\n" ends a line, a leading UTF-8 byte-order
// mark is dropped.
std::vector<std::string_view> SplitLines(std::string_view text);
// Reads a whole file of at most maxBytes. False when it is missing,
// unreadable or larger.
bool ReadWholeFile(const std::string &path, std::string &content, std::size_t maxBytes = 16u << 20);

} // namespace suite::text
