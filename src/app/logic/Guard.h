#pragma once

#include <exception>

namespace app {

// Most statements of the dialog's handlers are guarded one by one: a failing
// call is skipped and the handler goes on with the next statement. Returns
// whether the statement ran to its end.
template<typename Statement>
bool Try(Statement &&statement)
{
    try {
        statement();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace app
