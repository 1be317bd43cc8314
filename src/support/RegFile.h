#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The .reg export format ("Windows Registry Editor Version 5.00" or
// "REGEDIT4") that stands in for HKEY_CURRENT_USER. Kept apart from the file
// access so tests and fuzzing can drive the parser directly.
namespace support::regfile {

struct Value
{
    int32_t type = 0;
    bool isText = false; // a quoted "..." value: text holds it as UTF-8
    std::string text;
    std::string bytes; // every other form: the data bytes as stored
};

struct Key
{
    std::map<std::string, Value> values; // by upper-cased name; "" is the default value "@"
};

struct Store
{
    bool valid = false;   // the file starts with one of the two headers
    bool unicode = false; // version 5.00: text held in hex(...) data is UTF-16LE
    std::map<std::string, Key> keys; // by upper-cased full path, "HKEY_CURRENT_USER\..."
};

// Never fails: whatever cannot be understood is left out. A value defined
// twice takes its later definition, as importing the file would.
Store Parse(std::string_view fileBytes);

// Upper-cased full key path with the root spelt out ("HKCU" -> "HKEY_CURRENT_USER").
std::string NormalizeKeyPath(std::string_view path);

// Delivers one value as ReadRegistryValue does; keyPath is the full path.
int32_t ReadValue(const Store &store, std::string_view keyPath, std::string_view valueName,
                  std::string &target);

} // namespace support::regfile
