#include "app/run_mode.h"

#include <cstdio>

#include "app/startup.h"

namespace torva {

int RunChosenMode(const CommandLine& command_line, const platform::Services& services,
                  const PlatformModes& modes) {
  platform::Install(services);
  InitializeProcess();
  int exit_code = kExitDone;
  switch (command_line.mode) {
    case Mode::kScript:
      exit_code = WriteScriptCommand(command_line);
      break;
    case Mode::kExecute:
    case Mode::kRehearse:
    case Mode::kPreview:
      exit_code = modes.without_window(command_line, services);
      break;
    default:
      exit_code = modes.window(services);
      break;
  }
  // A mode may have installed services of its own (its interface): the
  // release runs with the program's.
  platform::Install(services);
  FinalizeProcess();
  platform::Install({});
  std::fflush(stdout);
  return exit_code;
}

}  // namespace torva
