#pragma once
// The Linux console's part of the watch over a running conversion batch:
// the line goes to a stream when that is a terminal, and an interrupt
// (SIGINT) or a hang-up (SIGHUP) while the batch runs cancels the running
// statement instead of ending the process. From the commit on, every
// signal from outside that would end the process waits for the program's
// end, and a broken pipe is ignored (HoldSignalsToTheEnd). Otherwise the
// signals keep their usual dispositions, the clean-up of temporary files
// among them.

#include <signal.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/console_progress_watch.h"

namespace torva::platform::posix {

class ConsoleBatchWatch : public ConsoleProgressWatch {
 public:
  // The line goes to `output` (descriptor `output_fd`) only when that is a
  // terminal: a redirected stream gets no carriage returns.
  explicit ConsoleBatchWatch(std::FILE* output = stderr, int output_fd = 2);
  ~ConsoleBatchWatch() override;

  void HoldSignalsToTheEnd() override;

 private:
  void Write(const std::u16string& text) override;
  void ListenForInterrupts() override;
  void StopListening() override;
  void ReadSignals();

  std::FILE* output_;
  int pipe_[2] = {-1, -1};  // the signal handler's way to the thread that reads it
  std::array<struct sigaction, 2> previous_{};
  std::array<bool, 2> replaced_{};
  std::thread signal_reader_;
};

}  // namespace torva::platform::posix
