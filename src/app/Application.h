#pragma once

#include "app/Variant.h"

namespace app {

// Runs one of the two programs: builds the window, the platform ports and the
// suite, runs start-up, shows the dialog and dispatches its events until a
// handler ends the program.
int RunApplication(const Variant &variant, int argc, char **argv);

} // namespace app
