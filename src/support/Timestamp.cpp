#include "support/Standardprozeduren.h"

#include <chrono>
#include <string>
#include <thread>

namespace support {

std::string MakeTimestamp(std::chrono::system_clock::time_point utcNow)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(utcNow);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{ms - day};
    // No fixed width: month 1 day 11 and month 11 day 1 read the same. Stored
    // file names have always been made this way.
    std::string out;
    out += std::to_string(static_cast<int>(date.year()));
    out += std::to_string(static_cast<unsigned>(date.month()));
    out += std::to_string(static_cast<unsigned>(date.day()));
    out += std::to_string(time.hours().count());
    out += std::to_string(time.minutes().count());
    out += std::to_string(time.seconds().count());
    out += std::to_string(time.subseconds().count());
    return out;
}

std::string MakeTimestamp()
{
    std::string stamp = MakeTimestamp(std::chrono::system_clock::now());
    // The pause keeps two stamps taken one after the other apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stamp;
}

} // namespace support
