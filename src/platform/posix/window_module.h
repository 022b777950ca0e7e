#pragma once
// Finds and loads the window module (see platform/window_entry.h).

#include <string>
#include <vector>

#include "platform/window_entry.h"

namespace torva::platform::posix {

struct WindowModule {
  TorvaRunWindow run = nullptr;  // null when it could not be loaded
  std::string error;             // then: why, and which package to install
};

// The places the module is looked for, in order: next to the program (the
// build tree), then the installed library folder, given relative to the
// program's own folder so that an installation moved or unpacked elsewhere
// still finds it. `program_folder` is the folder of the running program.
std::vector<std::string> WindowModuleCandidates(const std::string& program_folder,
                                                const std::string& installed_relative_folder);

// The folder of the running program (from /proc/self/exe), empty if unknown.
std::string ProgramFolder();

// Loads the first candidate that exists. The module stays loaded for the
// life of the process: Qt registers exit handlers of its own.
WindowModule LoadWindowModule(const std::vector<std::string>& candidates);

}  // namespace torva::platform::posix
