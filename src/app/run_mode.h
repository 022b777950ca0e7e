#pragma once
// What the Linux and the Windows program do alike once their platform's
// services exist: run the mode the command line chose, between the process's
// set-up and its release.

#include <functional>

#include "app/command_line.h"
#include "platform/platform.h"

namespace torva {

// The two modes each program runs with pieces of its own platform.
struct PlatformModes {
  // --execute and --preview: the console's own interface and batch watch.
  std::function<int(const CommandLine&, platform::Services)> without_window;
  // The window.
  std::function<int(const platform::Services&)> window;
};

// Installs the services, sets the process up, runs the chosen mode (the
// script, the console modes or the window), releases the process and
// uninstalls the services; gives the mode's exit code.
int RunChosenMode(const CommandLine& command_line, const platform::Services& services,
                  const PlatformModes& modes);

}  // namespace torva
