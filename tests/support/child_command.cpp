#include "support/child_command.h"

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
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool dropped =
        env.count(name) > 0 || std::find(unset_env.begin(), unset_env.end(), name) != unset_env.end();
    if (!dropped) environment_.push_back(entry);
  }
  for (const auto& [name, value] : env) environment_.push_back(name + "=" + value);
  argv_ = Pointers(arguments_);
  envp_ = Pointers(environment_);
}

void ChildCommand::Exec(const std::string& working_folder) {
  if (!working_folder.empty() && chdir(working_folder.c_str()) != 0) _exit(126);
  execve(arguments_.front().c_str(), argv_.data(), envp_.data());
  _exit(127);
}

}  // namespace torva::test
