#pragma once

#include "import/FileOps.h"
#include "support/Interaction.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace import {

// Name prefix of copies that are still being written. A name with this prefix
// is never a document; the filing may remove old ones (see RemoveInterruptedFilings).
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
    std::string temporaryPath; // the complete copy, still under its temporary name, when ok
    uint64_t size = 0;         // bytes in the copy, when ok
    std::string sha256;        // SHA-256 of the bytes written, hex, when ok
    FileIdentity source;       // the source as it was copied, when ok
    std::string reason;        // German, when not ok
    bool declined = false;     // not ok because `accept` refused the opened source
};

// Asked with the identity of the source as it was opened for the copy (taken
// from that descriptor, before a byte is read); false copies nothing.
using AcceptSource = std::function<bool(const FileIdentity &opened)>;

// Copies `source` into `folder` under a temporary name and flushes it; the
// copy keeps that name until PlaceCopy, so that a filing interrupted before
// its entry leaves only a temporary, which RemoveInterruptedFilings clears.
// The SHA-256 of the bytes written is computed in the same pass. The
// source's identity is taken when it is opened and again when all bytes are
// read; a source that changed meanwhile (truncated, rewritten, grown,
// replaced) is not filed. On failure nothing is left behind in the folder
// and the source is untouched. The copy, its checksum and whatever is
// looked up by that checksum come from the one descriptor `accept` was asked
// about, so they are the bytes of the file it agreed to.
CopyOutcome CopyIntoFolder(FileOps &ops, const std::string &source, const std::string &folder,
                           support::Progress &progress, const AcceptSource &accept = {});

// Gives the complete copy at `temporary` its final name `stored` in
// `folder`, never replacing a file of that name (EEXIST then), and makes the
// name durable. 0 or the errno value of the failure. The temporary name stays
// beside the final one where the file system has hard links, until the
// caller removes it: a filing ended before its entry is committed leaves a
// temporary with a second name, which tells RemoveInterruptedFilings to look
// whether an entry names that copy.
int PlaceCopy(FileOps &ops, const std::string &temporary, const std::string &stored, const std::string &folder);

// How often a taken final name is replaced by one of a new time stamp
// before the filing gives up.
inline constexpr int MaxNameAttempts = 50;

// Removes the stored copy of that file name unless a committed entry names
// it, deciding and removing under the record store's lock on that name;
// whether an entry names it (then it stays), nothing (and it stays) when that
// cannot be found out now.
using EntryNamesCopy = std::function<std::optional<bool>(const std::string &fileName)>;

// Removes the remains of interrupted filings (power cut, killed process) from
// `folder`: at once a temporary of this workstation whose process no longer
// runs; any other temporary (another workstation's, or of the older name form
// without host) once it is older than StaleTemporaryAge. A temporary that
// already has a second name was ended between naming its copy and committing
// its entry: `namedByEntry` removes the second name unless an entry names
// it; when that cannot be told, both stay for a later filing.
void RemoveInterruptedFilings(const std::string &folder, const EntryNamesCopy &namedByEntry = {});

// The host and pid a temporary's name carries; host is empty for the older
// form (prefix + pid + "-" + hex). False for a name of neither form.
bool ParseTemporaryName(const std::string &name, std::string &host, long &pid);

// Why a document that is there but may not be read cannot be filed, in
// German, naming it; `error` is the errno value of the refusal.
std::string NotReadableText(const std::string &path, int error);

// Why a path that is no ordinary file cannot be filed, in German, naming it.
std::string NotAFileText(const std::string &path, FileKind kind);

} // namespace import
