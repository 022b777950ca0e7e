#pragma once
// Runs a program as a child process and collects what it printed.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace torva::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally (signal or time-out)
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string working_folder;                 // empty: the test's own
  std::map<std::string, std::string> env;     // added to (or replacing in) the test's environment
  std::vector<std::string> unset_env;         // removed from it
  std::string input;                          // written to standard input, then closed
  std::chrono::seconds limit{60};             // killed after that
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace torva::test
