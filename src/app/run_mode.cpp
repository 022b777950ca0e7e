#include "app/run_mode.h"

#include <cstdio>

#include "app/startup.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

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

int StartProgram(const std::vector<std::u16string>& arguments, const ProgramStart& start) {
  const auto say = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  CommandLine command_line = ParseCommandLine(arguments);
  if (!command_line.error.empty()) {
    say(command_line.error);
    return kExitUsage;
  }
  // -C DIR: as if started there, before anything reads the current folder.
  for (const std::u16string& folder : command_line.directories) {
    if (const std::optional<std::string> reason = start.change_folder(folder)) {
      say(FillText(texts::kCannotEnterFolder, {ToUtf8(folder), *reason}));
      return kExitUsage;
    }
  }
  if (command_line.mode == Mode::kHelp) {
    std::fputs(UsageText(start.usage_paragraphs).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitDone : kExitBatchFailed;
  }
  if (command_line.mode == Mode::kVersion) {
    std::printf("%s\n", FillText(texts::kVersionLine, {TORVA_PROGRAM_VERSION}).c_str());
    return std::fflush(stdout) == 0 ? kExitDone : kExitBatchFailed;
  }
  if (const std::optional<int> stop = start.prepare(command_line)) return *stop;
  return start.run(command_line, WithoutDirectoryOptions(arguments));
}

}  // namespace torva
