#pragma once

#include "import/FileOps.h"
#include "support/Interaction.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace import {

// Name prefix of copies that are still being written. A name with this prefix
// is never a document; the filing may remove old ones (see RemoveStaleTemporaries).
inline constexpr const char *TemporaryPrefix = ".pellidor-tmp-";
// A temporary younger than this may belong to a filing that is still running
// on another workstation sharing the folder.
inline constexpr std::chrono::minutes StaleTemporaryAge{10};
// Bytes moved per step of the copy, between two progress reports.
inline constexpr size_t CopyChunkSize = size_t{1} << 20;

struct CopyOutcome
{
    bool ok = false;
    std::string storedPath; // the final name, when ok
    uint64_t size = 0;      // bytes in the stored copy, when ok
    std::string sha256;     // SHA-256 of the bytes written, hex, when ok
    std::string reason;     // German, when not ok
};

// Copies `source` into `folder` under the full path that `nextStoredPath`
// gives, asking it again for another one whenever that name is taken. The
// copy is written under a temporary name, flushed, and only then given its
// final name, so the final name never shows a partial file and never replaces
// one. On failure nothing is left behind in the folder and the source is untouched.
// The SHA-256 of the bytes written is computed in the same pass.
CopyOutcome CopyIntoFolder(FileOps &ops, const std::string &source, const std::string &folder,
                           const std::function<std::string()> &nextStoredPath, support::Progress &progress);

// Removes temporaries in `folder` that are older than StaleTemporaryAge: the
// remains of a filing that was interrupted (power cut, killed process).
void RemoveStaleTemporaries(const std::string &folder);

// The text of an errno value, for messages.
std::string ErrorText(int error);

} // namespace import
