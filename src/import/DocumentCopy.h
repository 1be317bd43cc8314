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
// The full name is prefix + workstation (support::WorkstationName) + "-" +
// pid + "-" + 16 hex digits, so that a
// workstation can tell its own temporaries and whether their filing still runs.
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
    FileIdentity source;    // the source as it was copied, when ok
    std::string reason;     // German, when not ok
};

// Copies `source` into `folder` under the full path that `nextStoredPath`
// gives, asking it again for another one whenever that name is taken. The
// copy is written under a temporary name, flushed, and only then given its
// final name, so the final name never shows a partial file and never replaces
// one. On failure nothing is left behind in the folder and the source is untouched.
// The SHA-256 of the bytes written is computed in the same pass.
// one. The source's identity is taken when it is opened and again when all
// bytes are read; a source that changed meanwhile (truncated, rewritten,
// grown, replaced) is not filed. On failure nothing is left behind in the
// folder and the source is untouched.
CopyOutcome CopyIntoFolder(FileOps &ops, const std::string &source, const std::string &folder,
                           const std::function<std::string()> &nextStoredPath, support::Progress &progress);

// Removes the remains of interrupted filings (power cut, killed process) from
// `folder`: at once a temporary of this workstation whose process no longer
// runs; any other temporary (another workstation's, or of the older name form
// without host) once it is older than StaleTemporaryAge.
void RemoveStaleTemporaries(const std::string &folder);

// The host and pid a temporary's name carries; host is empty for the older
// form (prefix + pid + "-" + hex). False for a name of neither form.
bool ParseTemporaryName(const std::string &name, std::string &host, long &pid);

// Why a path that is no ordinary file cannot be filed, in German, naming it.
std::string NotAFileText(const std::string &path, FileKind kind);

} // namespace import
