#pragma once
// Runs a program with a pseudo-terminal as its controlling terminal, the way
// an administrator runs it over SSH, and types an answer there once the
// program has asked. The program's standard input is /dev/null and its
// output and errors are pipes, so whatever it shows on the terminal it can
// only have written to the terminal itself (/dev/tty).

#include <string>
#include <vector>

#include "support/process.h"

namespace torva::test {

struct TerminalResult {
  ProcessResult process;  // exit code, standard output and errors
  std::string terminal;   // everything shown on the terminal, typed echo included
};

// `options.input` is not used; `typed` is written to the terminal as soon as
// `prompt` has appeared there.
TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options, const std::string& prompt, const std::string& typed);

}  // namespace torva::test
