#pragma once
// What the command line asks of the program beyond the window.

#include <optional>
#include <string>
#include <vector>

namespace torva {

struct CommandLine {
  // --script FILE: write the conversion script to FILE without a window.
  std::optional<std::u16string> script_file;
  // --small-values: the variant that turns values below 10000 into 0.1.
  bool small_values = false;
  // A usage error to report; empty when the line is sound.
  std::string error;
};

// Reads the options it knows; other arguments (the provider choice, say) are
// left for those who read them.
CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments);

// Writes the script file as "Generar script" does. Gives the exit code: 0
// done, 1 when the file cannot be written (the reason on stderr).
int WriteScriptCommand(const CommandLine& command_line);

}  // namespace torva
