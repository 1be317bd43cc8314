#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The profile (INI) format without any file access, so that the reader and
// the writer share one idea of what a line is, and tests and fuzzing can
// drive it directly. content is the file's bytes: UTF-8 (a byte-order mark
// is skipped), or UTF-16LE when it starts with FF FE.
namespace support::profile {

// The profile functions deliver at most this many characters of a value.
constexpr size_t kMaxValueChars = 99999;

// The value of key in the first section named section, as the profile
// functions deliver it: blanks around it dropped, one pair of matching quotes
// removed, cut to kMaxValueChars characters. nullopt when section or key is
// missing. The caller's names lose spaces at their ends only; an empty name
// is a name like any other ("[]", "=value").
std::optional<std::string> LookupValue(std::string_view content, std::string_view section,
                                       std::string_view key);

// content with key of section set to value: every byte outside the changed
// or added lines stays, added lines end with CRLF, a UTF-16LE file stays
// UTF-16LE. nullopt when the names or the value would add, hide or break
// lines (a line break or NUL anywhere, "=" in a key or a key starting with
// ";" or "[", "]" in a section), or cannot be written in the file's encoding.
std::optional<std::string> SetValue(std::string_view content, std::string_view section,
                                    std::string_view key, std::string_view value);

} // namespace support::profile
