#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace records {
class RecordStore;
}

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

// <data root>/LOG/<yyyy-mm>-<workstation>.jsonl, the month in UTC: each
// workstation appends to a file of its own.
std::string AuditLogPath(const std::string &dataRoot, const std::string &workstation,
                         std::chrono::system_clock::time_point now);

// A file name of the audit log: <yyyy-mm>-<workstation>.jsonl, or the
// older <yyyy-mm>.jsonl that all workstations shared.
bool IsAuditLogName(const std::string &name);

// Appends the record's line to this workstation's log of the month with a
// single write() on a file opened with O_APPEND, then fsync, so lines of
// several processes never mix. Only an ordinary file is written, and it is
// opened without waiting (a FIFO there never blocks). When the file's last
// line was cut short, the new line starts on a line of its own. A log that
// cannot be written never stops a filing: the failure goes to standard
// error and false comes back.
bool AppendAudit(const std::string &dataRoot, const AuditRecord &record, std::chrono::system_clock::time_point now);

// Writes the record where the practice keeps its log. On a practice server
// the log is a table there, shared by every workstation; a line the server
// does not take (or `askServer` false, after an outcome the server could not
// tell: the user would wait for a silent server a second time) goes to this
// workstation's log file instead, so it is not lost. `store` may be null.
void RecordAudit(records::RecordStore *store, const AuditRecord &record, const std::string &filingId,
                 std::chrono::system_clock::time_point now, bool askServer = true);

} // namespace import
