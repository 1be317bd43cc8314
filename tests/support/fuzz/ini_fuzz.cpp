// libFuzzer target for the profile reader and writer. Besides not crashing,
// a value that was written must read back as it was.
#include "support/ProfileFormat.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(24);
    const std::string key = input.ConsumeRandomLengthString(24);
    const std::string value = input.ConsumeRandomLengthString(128);
    const std::string content = input.ConsumeRemainingBytesAsString();

    (void)support::profile::LookupValue(content, section, key);
    std::optional<std::string> updated = support::profile::SetValue(content, section, key, value);
    if (updated) {
        std::optional<std::string> back = support::profile::LookupValue(*updated, section, key);
        if (!back || *back != value)
            __builtin_trap();
    }
    return 0;
}
