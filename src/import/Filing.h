#pragma once

#include "import/ImportContext.h"

#include <string>

namespace import {

// Files one document into the current patient's record: copy into the
// document store, record entry, workflow event, and (Pellidor) the offer to
// delete the source. Reports its own failures to the user; returns in every case.
void AddFiles(ImportContext &ctx, const std::string &PDFFileName);

// The per-user option CHANGEAKTEENTRY of USEREXT.INI: off only for a number equal to 0.
bool ChangeAkteEntryAllowed(ImportContext &ctx);

} // namespace import
