/*
 * Shared text helpers; the error setters accept a null target, so callers need not test for one.
 */
#include "records/Text.h"

#include <cctype>
#include <cstdio>

namespace records {

std::string Lower(std::string text)
{
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void SetError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

bool Fail(std::string *reason, const std::string &text)
{
    SetError(reason, text);
    return false;
}

std::string IsoDate(std::chrono::year_month_day day)
{
    char text[32];
    // Zero padding turns 5 March 2024 into "2024-03-05".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

} // namespace records
