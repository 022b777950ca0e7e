#pragma once
// Runs a program as a child process and collects what it printed.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally (signal or time-out)
  std::string out;
  std::string err;
  std::string terminal;  // with a terminal: everything shown there, typed echo included
};

// A pseudo-terminal as the program's controlling terminal, the way an
// administrator runs it over SSH. Its standard input is then /dev/null and
// its output and errors stay pipes, so whatever shows on the terminal it can
// only have written to the terminal itself (/dev/tty).
struct TerminalOptions {
  std::string prompt;  // once this has shown on the terminal,
  std::string typed;   // this is typed there, once
};

struct ProcessOptions {
  std::string working_folder;                 // empty: the test's own
  std::map<std::string, std::string> env;     // added to (or replacing in) the test's environment
  std::vector<std::string> unset_env;         // removed from it
  std::string input;                          // written to standard input, then closed (not with a terminal)
  bool output_unread = false;                 // standard output a pipe nobody reads, as "| true" leaves it
  std::chrono::seconds limit{60};             // killed after that
  std::optional<TerminalOptions> terminal;    // none: no controlling terminal at all
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace torva::test
