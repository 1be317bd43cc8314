#pragma once

#include <stdexcept>

namespace suite {

// A call into a suite object or control that could not be carried out. The
// calling handler decides whether the statement is skipped or the handler ends.
class CallFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace suite
