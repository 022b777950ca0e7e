/*
 * Prepares a test child's argv and environment before the fork, then starts it. The constructor
 * first copies every string, then points argv_ and envp_ into those copies. Start forks, gives the
 * child its own session and descriptors, and Exec runs the program.
 */
#include "support/child_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace torva::test {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildCommand::ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env, const std::vector<std::string>& unset_env) {
  arguments_.push_back(program);
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  // An inherited variable that the test sets or unsets is dropped, so each name occurs once: with
  // env {LANG: C}, the inherited LANG entry is skipped and LANG=C is appended below.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool dropped =
        env.count(name) > 0 || std::find(unset_env.begin(), unset_env.end(), name) != unset_env.end();
    if (!dropped) environment_.push_back(entry);
  }
  for (const auto& [name, value] : env) environment_.push_back(name + "=" + value);
  // The pointers are taken last, since a later push_back could reallocate the strings and leave
  // them dangling.
  argv_ = Pointers(arguments_);
  envp_ = Pointers(environment_);
}

void ChildCommand::Exec(const std::string& working_folder) {
  if (!working_folder.empty() && chdir(working_folder.c_str()) != 0) _exit(126);
  execve(arguments_.front().c_str(), argv_.data(), envp_.data());
  _exit(127);
}

pid_t ChildCommand::Start(const std::string& working_folder, const ChildStreams& streams) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  if (streams.controlling_terminal >= 0 && ioctl(streams.controlling_terminal, TIOCSCTTY, 0) != 0) _exit(125);
  dup2(streams.input, 0);
  dup2(streams.output, 1);
  dup2(streams.errors, 2);
  Exec(working_folder);
}

}  // namespace torva::test
