#pragma once

#include <string>

namespace support {

// The suite's data root without trailing separator. Program-wide: the profile
// reader expands "{APPPATH}" with it. Empty until start-up has determined it.
const std::string &DataRoot();
void SetDataRoot(const std::string &dataRoot);

// The folder that holds the running executable (no trailing separator).
// Tests may override it; an empty override restores the real folder.
std::string ProgramFolder();
void SetProgramFolderOverride(const std::string &folder);

// Reads one value of an INI file. Never fails: whatever is missing yields "".
// Leading blanks of the value are dropped, and every "{APPPATH}" (exactly in
// this letter case) becomes DataRoot(), or ProgramFolder() while DataRoot() is empty.
std::string ReadProfileString(const std::string &IniFile, const std::string &IniSection,
                              const std::string &IniKey);

// Whether IniSection of IniFile holds IniKey, also with an empty value.
bool ProfileKeyExists(const std::string &IniFile, const std::string &IniSection, const std::string &IniKey);

// Writes one value into an INI file, keeping every other line as it was.
// The file is on disk when the call returns; a failing write is silent and
// leaves the old file intact.
void WriteProfileString(const std::string &IniFile, const std::string &IniSection,
                        const std::string &IniKey, const std::string &IniValue);

// Same as WriteProfileString, but tells whether the value reached the disk,
// and when not, why (in German, for the user) in reason. Writers of one file
// take turns: the value is written into the file as it is at that moment, so
// no other writer's value is lost; a writer that has to wait longer than
// fileio::kLockWait fails.
bool TryWriteProfileString(const std::string &IniFile, const std::string &IniSection,
                           const std::string &IniKey, const std::string &IniValue,
                           std::string *reason = nullptr);

// "Reading as a number": the leading part of the text that forms a number,
// blanks skipped; 0 when the text does not begin with a number.
double ReadAsNumber(const std::string &text);

} // namespace support
