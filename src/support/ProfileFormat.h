#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The profile (INI) format without any file access, so that the reader and
// the writer share one idea of what a line is, and tests and fuzzing can
// drive it directly.
namespace support::profile {

// The profile functions deliver at most this many characters of a value.
constexpr size_t kMaxValueChars = 99999;

// The value of key in the first section named section, as the profile
// functions deliver it: blanks around it dropped, one pair of matching quotes
// removed, cut to kMaxValueChars characters. nullopt when section or key is
// missing.
std::optional<std::string> LookupValue(std::string_view content, std::string_view section,
                                       std::string_view key);

// content with key of section set to value; every other line stays byte for
// byte. nullopt when the names or the value cannot be stored without breaking
// the file (a line break or NUL anywhere, "=" in a key, "]" in a section).
std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value);

} // namespace support::profile
