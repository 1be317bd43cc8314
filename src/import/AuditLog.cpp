#include "import/AuditLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8SequenceLength(const std::string &text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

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
        } else if (size_t n = Utf8SequenceLength(text, i)) {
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

std::string AuditLogPath(const std::string &dataRoot, std::chrono::system_clock::time_point now)
{
    const std::tm utc = UtcParts(now);
    char name[64];
    std::snprintf(name, sizeof name, "/LOG/%04d-%02d.jsonl", utc.tm_year + 1900, utc.tm_mon + 1);
    return dataRoot + name;
}

bool AppendAudit(const std::string &dataRoot, const AuditRecord &record, std::chrono::system_clock::time_point now)
{
    const std::string path = AuditLogPath(dataRoot, now);
    const std::string line = AuditLine(record, now) + "\n";
    const auto complain = [&path](const char *what, int error) {
        std::fprintf(stderr, "Pellidor: das Protokoll %s konnte nicht geschrieben werden (%s: %s)\n", path.c_str(),
                     what, std::strerror(error));
        return false;
    };
    if (::mkdir((dataRoot + "/LOG").c_str(), 0777) != 0 && errno != EEXIST)
        return complain("mkdir", errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return complain("open", errno);
    // One write per line: with O_APPEND the kernel places it whole at the end,
    // whatever other processes append at the same moment. A short write
    // (a full disk) is not continued, since a second write could land after
    // someone else's line; it is reported instead.
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int writeError = written < 0 ? errno : (static_cast<size_t>(written) != line.size() ? ENOSPC : 0);
    const int syncError = writeError == 0 && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (writeError)
        return complain("write", writeError);
    if (syncError)
        return complain("fsync", syncError);
    return true;
}

} // namespace import
