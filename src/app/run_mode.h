#pragma once
// What the Linux and the Windows program do alike once their platform's
// services exist: run the mode the command line chose, between the process's
// set-up and its release.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What each entry point brings to the start-up both programs share.
struct ProgramStart {
  // The paragraphs --help gives of this build (what the platform reads).
  std::string_view usage_paragraphs;
  // Makes FOLDER the current folder; the system's reason when it cannot.
  std::function<std::optional<std::string>(const std::u16string& folder)> change_folder;
  // What the mode needs of this platform before its services exist (a
  // display, standard output's mode): an exit code stops the start.
  std::function<std::optional<int>(CommandLine&)> prepare;
  // Makes the platform's services and runs the chosen mode (RunChosenMode);
  // gets the arguments without -C, which the window passes on.
  std::function<int(const CommandLine&, std::vector<std::u16string> arguments)> run;
};

// Reads the command line and starts the program: a usage error, then the
// folders of -C in order, --help, --version, the platform's preparation, and
// the mode. Gives the process's exit code.
int StartProgram(const std::vector<std::u16string>& arguments, const ProgramStart& start);

}  // namespace torva
