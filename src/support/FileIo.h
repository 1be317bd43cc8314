#pragma once

#include <string>

namespace support::fileio {

// Reads a whole regular file. False for a missing or unreadable file and for
// anything that is not a regular file (a folder, or a pipe that would block).
bool ReadRegularFile(const std::string &path, std::string &content);

// Puts a rename inside folder on disk.
void SyncFolder(const std::string &folder);

} // namespace support::fileio
