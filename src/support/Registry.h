#pragma once

#include <cstdint>
#include <string>

namespace support {

enum class Hive { CurrentUser };

// Registry type codes as the platform defines them.
enum RegistryType : int32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
    REG_FULL_RESOURCE_DESCRIPTOR = 9,
};

// Path of the file that stands in for HKEY_CURRENT_USER: $PELLIDOR_HKCU_FILE,
// else ${XDG_CONFIG_HOME:-$HOME/.config}/Norvex Software/HKCU.reg.
std::string RegistryStorePath();

// Reads one value below HKEY_CURRENT_USER. Returns the value's type code
// (1 to 7 or 9) and the value as text in Target (a number as its decimal
// digits), or -1 with Target empty when the key or value is missing, the
// type is 0, 8 or above 9, or the store cannot be read.
int32_t ReadRegistryValue(Hive hive, const std::string &SubKey, const std::string &ValueName,
                          std::string &Target);

} // namespace support
