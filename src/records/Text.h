#pragma once

// Small helpers every part of the records layer uses; internal to the layer.

#include <chrono>
#include <string>

namespace records {

// ASCII letters in lower case; the server's column names are the suite's
// field names written so.
std::string Lower(std::string text);

// Sets *error when the caller asked for it.
void SetError(std::string *error, std::string text);

// Sets *reason (when asked for) and returns false, for the one-line refusals.
bool Fail(std::string *reason, const std::string &text);

// "YYYY-MM-DD", as dates are written into the files and sent to the server.
std::string IsoDate(std::chrono::year_month_day day);

} // namespace records
