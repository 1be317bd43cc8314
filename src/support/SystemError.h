#pragma once

#include <string>

namespace support {

// A system error (an errno value) named for the user: German, the system's
// own text beside it in brackets for whoever has to look into the cause.
std::string SystemErrorText(int error);

} // namespace support
