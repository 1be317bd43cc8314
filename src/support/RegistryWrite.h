#pragma once

#include "support/Registry.h"

#include <string>

namespace support {

// Sets one text value (REG_SZ) below HKEY_CURRENT_USER in the registry store
// (RegistryStorePath()), creating key and store when missing.
//
// The store is shared with the suite's other programs and may be edited by
// hand, so the write is careful: every other byte of the file stays as it was
// (the value's own line is replaced, or one line is added to the key, or the
// key is added at the end); the result is parsed again and written only when
// it reads back the new value and every other value unchanged; and the new
// text replaces the old file in one rename, after it reached the disk.
// Writers of the store take turns under its lock (fileio::EditFile), so a
// value another program stores meanwhile is kept.
// Returns whether the value is stored, and when not, why (German) in reason.
// Nothing is written when it already holds this text, when the store is no
// .reg file, is UTF-16 encoded, is read-only or is not a regular file.
bool WriteRegistryString(Hive hive, const std::string &SubKey, const std::string &ValueName,
                         const std::string &Value, std::string *reason = nullptr);

namespace regfile {

// The store's text with the value set as WriteRegistryString sets it, or ""
// when that cannot be done without changing anything else. Exposed for tests.
std::string WithStringValue(const std::string &fileBytes, const std::string &keyPath, const std::string &valueName,
                            const std::string &value);

} // namespace regfile

} // namespace support
