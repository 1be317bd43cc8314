#pragma once

#include "suite/RecordEvent.h"

#include <chrono>
#include <cstdint>
#include <string>

struct sqlite3;

namespace suite {

// The workflow's event store: one SQLite file that several workstations may
// write at the same time (rollback journal, full synchronous writes, a busy
// timeout, so a writer waits for another instead of failing).
class EventStore
{
public:
    EventStore() = default;
    ~EventStore();
    EventStore(const EventStore &) = delete;
    EventStore &operator=(const EventStore &) = delete;

    // Opens the file, creating it, its folder and its table when missing.
    // False with the reason in `error` when that fails.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return m_db != nullptr; }
    const std::string &Path() const { return m_path; }
    void Close();

    // Stores one event with all 37 values and the creation time (UTC) in a
    // single insert; returns its id, or 0 with the reason in `error`.
    int64_t Insert(const RecordEventValues &values, std::chrono::system_clock::time_point created,
                   std::string &error);

    static constexpr int BusyTimeoutMs = 15000;

private:
    sqlite3 *m_db = nullptr;
    std::string m_path;
};

} // namespace suite
