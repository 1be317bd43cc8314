#pragma once

#include "import/ImportContext.h"

namespace import {

// The OK button: checks title and sub-heading, files the document, notifies
// the suite's record window and ends the program, or hands the outcome to
// ctx.afterFiling when the run goes on with another document.
void OkCommand(ImportContext &ctx);

} // namespace import
