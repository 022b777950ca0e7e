#pragma once
// The one door into the window layer. The window layer and its libraries
// (Qt, X11, GL, ICU) live in a module of their own that the program loads
// only when it opens a window, so that the console modes never map them. The
// module holds no copy of the system's code: it uses the program's, so the
// process keeps one set of process-wide settings.

#include "platform/platform.h"

// The module's file name and the name of its entry.
#define TORVA_WINDOW_MODULE_NAME "torva-convertidor-window.so"
#define TORVA_WINDOW_ENTRY_NAME "torva_run_window"

extern "C" {

// Runs the start-up sequence with the window: installs `services` completed
// with the window's application object and user interface, and gives the
// exit code. `program_name` is argv[0]; no other argument reaches the window
// library, which would take some of them as options of its own.
int torva_run_window(char* program_name, const torva::platform::Services* services);

using TorvaRunWindow = int (*)(char* program_name, const torva::platform::Services* services);
}
