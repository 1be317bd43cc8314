#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>


namespace support::fileio {

// Reads a whole regular file. False for a missing or unreadable file and for
// anything that is not a regular file (a folder, or a pipe that would block).
bool ReadRegularFile(const std::string &path, std::string &content);

// Puts a rename inside folder on disk.
void SyncFolder(const std::string &folder);

// The folder part of a path: "." without a slash, "/" at the root.
std::string ParentFolder(const std::string &path);

// A file about to be edited and replaced as a whole.
struct FileToReplace
{
    std::string target;  // where the write goes: a link is followed, so the link stays a link
    bool exists = false;
    struct stat state {}; // the target's, when it exists: its mode and owner are kept
    std::string content; // what it holds now, empty when it does not exist
};

// Reads the file at path for an edit. False when it cannot be replaced: a
// link leading nowhere, anything but an ordinary file, a file the process
// may not write or that has no write bit at all (read-only for root too, who
// would pass the permission check), or a read failure.
bool ReadFileToReplace(const std::string &path, FileToReplace &file);

// Files shared by the whole suite must never be left half written: the new
// content goes to a temporary file beside the target, reaches the disk, and
// only then takes the target's name in one rename; until then the old file
// is untouched.
bool ReplaceFile(const FileToReplace &file, std::string_view content);

} // namespace support::fileio
