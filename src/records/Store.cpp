#include "records/Store.h"

#include "records/PgStore.h"
#include "records/SqliteStore.h"
#include "support/Profile.h"

#include <sys/random.h>

#include <cstdio>

namespace records {

std::string ServerSetting(const std::string &stdConfFile)
{
    std::string value = support::ReadProfileString(stdConfFile, "DATENBANK", "Server");
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // With " db1 " first is 1 and the last non-blank is 3, so 3 - 1 + 1 = 3 characters remain.
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::unique_ptr<RecordStore> OpenRecordStore(const StoreSettings &settings, std::string *reason)
{
    if (settings.server.empty())
        return OpenSqliteStore(settings.recordStoreRoot);
    // A server that is named is the only store: never the files instead,
    // which would split the practice's records in two.
    std::string name = settings.workstation + " " + settings.program;
    if (name.size() > 63)
        name.resize(63);
    return OpenServerStore(settings.server, name, reason, settings.deferSchemaCheck);
}

std::string NewFilingId()
{
    unsigned char b[16] = {};
    size_t got = 0;
    while (got < sizeof b) {
        // One call may return fewer bytes than asked for, so the loop continues behind those
        // already filled.
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    // Overwrites the version and variant bits of a UUID: 0xAB becomes 0x4B here, and 0xFF becomes
    // 0xBF below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace records
