// libFuzzer target for the profile reader and writer. Besides not crashing,
// a value that was written must read back as it was.
#include "support/ProfileFormat.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A name that ends in a tab or VT (once its spaces are gone) is written as
// given but read without them, so it cannot be found again by itself.
bool FindableName(std::string_view name)
{
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    auto blank = [](char c) { return c == '\t' || c == '\v'; };
    return name.empty() || (!blank(name.front()) && !blank(name.back()));
}

// A lone surrogate written to a UTF-16 file reads back as U+FFFD.
bool HasSurrogateForm(std::string_view s)
{
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == 0xED && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(24);
    const std::string key = input.ConsumeRandomLengthString(24);
    const std::string value = input.ConsumeRandomLengthString(128);
    const std::string content = input.ConsumeRemainingBytesAsString();

    (void)support::profile::LookupValue(content, section, key);
    std::optional<std::string> updated = support::profile::SetValue(content, section, key, value);
    if (updated && FindableName(section) && FindableName(key) && !HasSurrogateForm(value)) {
        std::optional<std::string> back = support::profile::LookupValue(*updated, section, key);
        if (!back || *back != value)
            __builtin_trap();
    }
    return 0;
}
