#pragma once
// What the command line asks of the program: the window, or one of the
// headless modes for administrators and scripts.

#include <optional>
#include <string>
#include <vector>

namespace torva {

// Exit codes of the headless modes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitBatchFailed = 1;  // also: the script file could not be written
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConfiguration = 3;
inline constexpr int kExitNoConnection = 4;
inline constexpr int kExitCancelled = 5;  // the confirmation was not given

enum class Mode { kWindow, kScript, kExecute, kPreview, kHelp, kVersion };

struct CommandLine {
  Mode mode = Mode::kWindow;
  std::u16string script_file;  // --script FILE
  bool small_values = false;   // --small-values
  bool assume_yes = false;     // --yes
  // A usage error to report; empty when the line is sound.
  std::string error;
};

// Reads the options; arguments that are no option (the provider choice,
// "SQLOLEDB") are left for those who read them.
CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments);

// The usage text of --help.
std::string UsageText();

// Writes the script file as "Generar script" does. Gives the exit code.
int WriteScriptCommand(const CommandLine& command_line);

}  // namespace torva
