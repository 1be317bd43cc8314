#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace import {

// One outcome of the OK command, as it goes into the audit log.
struct AuditRecord
{
    std::string outcome;     // see docs/data-root.md: "filed", "refused", "failed", ...
    std::string workstation; // support::WorkstationName()
    std::string login;       // the signed-in user's login name
    int32_t patient = 0;
    std::string document;    // the source path given on the command line
    int32_t entryId = 0;     // 0: no entry
    std::string storedName;  // file name of the stored copy, "" when none
    std::string checksum;    // SHA-256 of the stored copy, "" when none
    std::string reason;      // what the user was told, for failures and refusals
};

// The JSON line (without its line end) for a record at `now`: one object,
// keys in a fixed order, text that is not valid UTF-8 shown with U+FFFD.
std::string AuditLine(const AuditRecord &record, std::chrono::system_clock::time_point now);

// <data root>/LOG/<yyyy-mm>.jsonl, the month in UTC.
std::string AuditLogPath(const std::string &dataRoot, std::chrono::system_clock::time_point now);

// Appends the record's line to the month's log with a single write() on a
// file opened with O_APPEND, then fsync, so lines of several workstations
// never mix. A log that cannot be written never stops a filing: the failure
// goes to standard error and false comes back.
bool AppendAudit(const std::string &dataRoot, const AuditRecord &record, std::chrono::system_clock::time_point now);

} // namespace import
