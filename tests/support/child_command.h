#pragma once
// What a test's child process runs: the program, its arguments and its
// environment (this process's, with the test's changes), all prepared before
// the fork, so that the child only enters its folder and executes.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace torva::test {

// What the child's standard input, output and errors are, and a terminal to
// be its controlling terminal (-1: none).
struct ChildStreams {
  int input = -1;
  int output = -1;
  int errors = -1;
  int controlling_terminal = -1;
};

class ChildCommand {
 public:
  ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& env, const std::vector<std::string>& unset_env);
  ChildCommand(const std::string& program, const std::vector<std::string>& arguments, const ProcessOptions& options)
      : ChildCommand(program, arguments, options.env, options.unset_env) {}
  // The pointers handed to execve point into the strings held here.
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  // In the child, once its descriptors are set: enters `working_folder`
  // (unless empty) and runs the program. The child ends with 126 when the
  // folder cannot be entered, 127 when the program cannot be run.
  [[noreturn]] void Exec(const std::string& working_folder);

  // Forks a child in a session of its own, so that no terminal of whoever
  // runs the tests reaches it and only the test signals it, gives it
  // `streams` and runs the program there. Gives its process id. The child
  // ends with 125 when the terminal cannot be its controlling terminal; the
  // descriptor itself closes with the exec, so the program reaches that
  // terminal only through /dev/tty.
  pid_t Start(const std::string& working_folder, const ChildStreams& streams);

 private:
  std::vector<std::string> arguments_;  // the program first
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace torva::test
