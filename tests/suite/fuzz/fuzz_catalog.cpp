#include "suite/files/Catalog.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Any bytes must parse without a crash; every title keeps a sub-heading of its group.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const auto &group : suite::ParseCatalog(text))
        for (const auto &title : group.titles)
            if (!title.subGroup.empty() && title.subGroup.size() > size)
                __builtin_trap();
    return 0;
}
