#include "suite/files/Definitions.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Any bytes must parse without a crash, and no definition may lack its match code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const auto &definition : suite::ParseDefinitions(text))
        if (definition.matchCode.empty())
            __builtin_trap();
    return 0;
}
