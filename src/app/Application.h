#pragma once

#include "app/Variant.h"

#include <string>
#include <vector>

namespace app {

// The documents of a command line that names several: more than one
// argument, every one an existing regular file. Empty otherwise, and the
// whole command line is the one document as before.
std::vector<std::string> SeveralDocuments(int argc, char **argv);

// Runs one of the two programs: builds the window, the platform ports and the
// suite, runs start-up, shows the dialog and dispatches its events until a
// handler ends the program.
int RunApplication(const Variant &variant, int argc, char **argv);

} // namespace app
