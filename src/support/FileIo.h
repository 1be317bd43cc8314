#pragma once

#include <string>
#include <string_view>

struct stat;

namespace support::fileio {

// Reads a whole regular file. False for a missing or unreadable file and for
// anything that is not a regular file (a folder, or a pipe that would block).
bool ReadRegularFile(const std::string &path, std::string &content);

// Puts a rename inside folder on disk.
void SyncFolder(const std::string &folder);

// The folder part of a path: "." without a slash, "/" at the root.
std::string ParentFolder(const std::string &path);

// The file a write must replace: a link is followed, so the link stays a link.
bool ResolveLinkTarget(const std::string &path, std::string &target);

// Whether an existing file may be replaced by a write: an ordinary file the
// process may write. A file without any write bit counts as read-only for
// root too, who would pass the permission check.
bool MayReplace(const std::string &path, const struct stat &st);

// Files shared by the whole suite must never be left half written: the new
// content goes to a temporary file beside the target, reaches the disk, and
// only then takes the target's name in one rename; until then the old file
// is untouched. `old` (the target's state, or null for a new file) gives the
// mode and, where the process may, the owner to keep.
bool ReplaceFile(const std::string &target, std::string_view content, const struct stat *old);

} // namespace support::fileio
