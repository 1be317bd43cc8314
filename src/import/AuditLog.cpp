#include "import/AuditLog.h"

#include "records/Store.h"
#include "support/FileIo.h"
#include "support/Profile.h"
#include "support/SystemError.h"
#include "support/TextUtil.h"
#include "support/Workstation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import {

namespace {

void AppendJsonString(std::string &out, const std::string &text)
{
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (size_t n = support::text::Utf8SequenceLength(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out.push_back('"');
}

std::tm UtcParts(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

} // namespace

std::string AuditLine(const AuditRecord &record, std::chrono::system_clock::time_point now)
{
    const std::tm utc = UtcParts(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char time[96];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis < 0 ? 0 : millis));
    std::string line = "{\"time\":";
    AppendJsonString(line, time);
    const auto text = [&line](const char *key, const std::string &value) {
        line += ",\"";
        line += key;
        line += "\":";
        AppendJsonString(line, value);
    };
    const auto number = [&line](const char *key, int64_t value) {
        line += ",\"";
        line += key;
        line += "\":" + std::to_string(value);
    };
    text("workstation", record.workstation);
    text("login", record.login);
    number("patient", record.patient);
    text("outcome", record.outcome);
    text("document", record.document);
    number("entry", record.entryId);
    text("stored", record.storedName);
    text("sha256", record.checksum);
    text("reason", record.reason);
    line += "}";
    return line;
}

std::string AuditLogPath(const std::string &dataRoot, const std::string &workstation,
                         std::chrono::system_clock::time_point now)
{
    const std::tm utc = UtcParts(now);
    char month[32];
    std::snprintf(month, sizeof month, "%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
    return dataRoot + "/LOG/" + month + "-" + workstation + ".jsonl";
}

bool IsAuditLogName(const std::string &name)
{
    // yyyy-mm.jsonl (written before each workstation had a file of its own)
    // or yyyy-mm-<workstation>.jsonl.
    const auto digits = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (i >= name.size() || name[i] < '0' || name[i] > '9')
                return false;
        return true;
    };
    const std::string suffix = ".jsonl";
    if (name.size() < 7 + suffix.size() || !digits(0, 4) || name[4] != '-' || !digits(5, 2)
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return name.size() == 7 + suffix.size() || (name[7] == '-' && name.size() > 8 + suffix.size());
}

bool AppendAudit(const std::string &dataRoot, const AuditRecord &record, std::chrono::system_clock::time_point now)
{
    const std::string path = AuditLogPath(dataRoot, support::WorkstationName(), now);
    std::string line = AuditLine(record, now) + "\n";
    const auto complain = [&path](const std::string &why) {
        std::fprintf(stderr, "Pellidor: das Protokoll %s konnte nicht geschrieben werden: %s\n", path.c_str(),
                     why.c_str());
        return false;
    };
    if (const int err = support::fileio::MakeFolder(dataRoot + "/LOG"); err != 0 && err != EEXIST)
        return complain("der Ordner LOG ist nicht anzulegen (" + support::SystemErrorText(err) + ")");
    // Never waiting: a FIFO put at the log's path would otherwise hold the
    // filing until someone reads it, after its entry was committed. A link
    // is not followed either, neither for the file nor for LOG itself: the
    // log is written where it is, or not at all. A new log file gets its
    // rights from LOG/, so that the other members of the practice's group
    // may append to it too. The file is reached through the folder already
    // opened, so LOG cannot be swapped for a link in between.
    const int logFolder = ::open((dataRoot + "/LOG").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (logFolder < 0)
        return complain(errno == ELOOP || errno == ENOTDIR ? std::string("der Ordner LOG ist kein gewöhnlicher Ordner")
                                                           : support::SystemErrorText(errno));
    const std::string inFolder = "/proc/self/fd/" + std::to_string(logFolder) + path.substr(path.rfind('/'));
    constexpr int Flags = O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = support::fileio::CreateFile(inFolder, O_RDWR | Flags);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(inFolder.c_str(), O_RDWR | Flags);
    bool readable = fd >= 0;
    if (fd < 0 && errno == EACCES) // a log that may be written but not read
        fd = ::open(inFolder.c_str(), O_WRONLY | Flags);
    const int openError = errno;
    ::close(logFolder);
    if (fd < 0)
        return complain(support::SystemErrorText(openError));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return complain(st.st_mode != 0 && !S_ISREG(st.st_mode) ? std::string("es ist keine gewöhnliche Datei")
                                                                : support::SystemErrorText(error));
    }
    // A line cut short (a full disk, a killed writer) has no line end; the
    // next line starts on a line of its own instead of being glued to it.
    // Looked at under a lock, so that a line another process is just
    // appending is not taken for one cut short. The lock is waited for a
    // little only: without it the line is appended all the same.
    bool locked = false;
    for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (!locked)
            ::usleep(10000);
    }
    char last = '\n';
    if (locked && readable && ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1
        && last != '\n')
        line.insert(line.begin(), '\n');
    // One write per line: with O_APPEND the kernel places it whole at the end,
    // whatever other processes of this workstation append at the same moment
    // (each workstation has a file of its own, since O_APPEND is not atomic
    // between the clients of a shared folder). A short write (a full disk)
    // is not continued, since a second write could land after someone
    // else's line; it is reported instead, and the next line begins anew.
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int writeError = written < 0 ? errno : (static_cast<size_t>(written) != line.size() ? ENOSPC : 0);
    const int syncError = writeError == 0 && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (writeError)
        return complain(support::SystemErrorText(writeError));
    if (syncError)
        return complain(support::SystemErrorText(syncError));
    return true;
}

void RecordAudit(records::RecordStore *store, const AuditRecord &record, const std::string &filingId,
                 std::chrono::system_clock::time_point now, bool askServer)
{
    if (store && store->KeepsEventsAndAudit() && askServer) {
        records::AuditRow row;
        row.time = now;
        row.workstation = record.workstation;
        row.login = record.login;
        row.patient = record.patient;
        row.outcome = record.outcome;
        row.document = record.document;
        row.entryId = record.entryId;
        row.storedName = record.storedName;
        row.checksum = record.checksum;
        row.reason = record.reason;
        row.filingId = filingId;
        std::string why;
        if (store->AppendAudit(row, &why))
            return;
        std::fprintf(stderr, "Pellidor: Protokollzeile nicht auf dem Praxis-Server gespeichert: %s\n", why.c_str());
    }
    AppendAudit(support::DataRoot(), record, now);
}

} // namespace import
