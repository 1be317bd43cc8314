#pragma once

#include "import/ImportContext.h"
#include "records/Store.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace import {

// Why a filed entry's event was left out, for the audit log.
struct EventLeftOut
{
    std::string reason;
    bool mayBeStored = false; // the store's answer was lost: it may hold the event
};

// Hands a freshly filed record entry to the suite's workflow as a follow-up
// event, asking for a recipient when the definition names none. Returns true
// only when the user cancelled the recipient choice; every other failure
// leaves the event out silently and returns false; *leftOut (when given)
// then says why.
// A record store that keeps the workflow events itself (the practice
// server) receives the event instead of the suite's event file.
bool CreateRecordEvent(ImportContext &ctx, int16_t index, int32_t id, const std::string &group,
                       const std::string &storedPath, EventLeftOut *leftOut = nullptr,
                       records::RecordStore *store = nullptr);

// EventExpirationDays as the event carries it: the leading number of the
// text, halves to the even neighbour; nothing when it does not fit 16 bits.
std::optional<int16_t> ExpiryDays(const std::string &text);

// The local date of `now` in the system's short date format.
std::string ShortDate(std::chrono::system_clock::time_point now);

} // namespace import
