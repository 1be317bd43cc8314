// libFuzzer target for the .reg parser and the delivery of values.
#include "support/RegFile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The view carries the length, as the input has no terminating zero and may contain zero
    // bytes.
    const support::regfile::Store store =
        support::regfile::Parse(std::string_view(reinterpret_cast<const char *>(data), size));
    std::string target;
    // Reads back each value under the path and name the parser stored. The fixed lookup afterwards
    // also runs when the input yields no keys.
    for (const auto &[path, key] : store.keys)
        for (const auto &[name, value] : key.values)
            (void)support::regfile::ReadValue(store, path, name, target);
    (void)support::regfile::ReadValue(store, "HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX", "LastUser",
                                      target);
    return 0;
}
