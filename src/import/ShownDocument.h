#pragma once

#include "import/FileOps.h"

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
    // The same, asked again once the filing has opened the document for its
    // copy: `opened` is what that descriptor names (device, inode, size,
    // mtime, ctime), and the bytes filed are that descriptor's. A document
    // swapped after the first question is caught here.
    virtual bool ConfirmOpened(const std::string &path, const FileIdentity &opened) = 0;
};

} // namespace import
