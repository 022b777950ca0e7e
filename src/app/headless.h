#pragma once
// The conversion without a window: the same start-up, gate, confirmation and
// reconciled conversion as the window, reported on the terminal with an exit
// code.

#include "app/command_line.h"

namespace torva {

// --execute, --rehearse and --preview, on the installed services (a console
// user interface among them). Gives the exit code.
int RunHeadless(const CommandLine& command_line);

}  // namespace torva
