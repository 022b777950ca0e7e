#pragma once
// A program run as a child process that the test can signal while it runs
// (an administrator's Ctrl-C, a dropped SSH session), with its standard
// errors on a pipe or on a pseudo-terminal.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace torva::test {

class BackgroundProcess {
 public:
  // Starts the program at once; standard input is /dev/null. With
  // `errors_on_terminal` its standard errors are a pseudo-terminal (which
  // turns "\n" into "\r\n"), otherwise a pipe. options.input and
  // options.terminal are not used.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const ProcessOptions& options, bool errors_on_terminal);
  // Kills a program still running.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  void Signal(int signal_number);
  // What the program wrote to its standard errors so far.
  std::string ErrorsSoFar();
  // Waits until its standard errors hold `text` or the program ended (or
  // `limit` passed); gives whether they hold it.
  bool WaitForErrors(const std::string& text, std::chrono::milliseconds limit);
  // Waits for the end (killing the program after options.limit) and gives
  // what it printed; exit_code -1 when it did not exit normally.
  ProcessResult Wait();

 private:
  void Read(int out, int err);

  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable output_;  // more output came, or the streams ended
  bool ended_ = false;
  ProcessResult result_;
  bool waited_ = false;
};

}  // namespace torva::test
