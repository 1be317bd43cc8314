#pragma once

#include <string>

namespace import {

// What the user saw of the document before asking to file it. The OK command
// asks it before anything is filed, so that the document filed is the one
// the user looked at.
class ShownDocument
{
public:
    virtual ~ShownDocument() = default;
    // True when filing may go on: the document at `path` is unchanged since
    // it was shown (or nothing of it was shown), or, shown again, the user
    // agreed to file it as it is now. False files nothing and leaves the
    // dialog open.
    virtual bool ConfirmForFiling(const std::string &path) = 0;
};

} // namespace import
