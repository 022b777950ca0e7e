#pragma once
// The console's watch over a running conversion batch: on a terminal, one
// line that tells the time gone by and, when the server tells it, which
// column is converted and how far the work got, rewritten every second; an
// interrupt
// (SIGINT) or a hang-up (SIGHUP) while the batch runs cancels the running
// statement instead of ending the process, so that the conversion rolls back
// and says so. When the server does not answer the cancel, another of them
// once kCancelPatience has passed ends the process, which closes the
// connection: the server rolls back what its session left uncommitted.
// From the commit on, interrupts, hang-ups and termination requests wait for
// the program's end (HoldSignalsToTheEnd). Otherwise the signals keep their
// usual dispositions, the clean-up of temporary files among them.

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/batch_watch.h"

namespace torva::platform::posix {

class ConsoleBatchWatch : public BatchWatch {
 public:
  // The line goes to `output` (descriptor `output_fd`) only when that is a
  // terminal: a redirected stream gets no carriage returns.
  explicit ConsoleBatchWatch(std::FILE* output = stderr, int output_fd = 2);
  ~ConsoleBatchWatch() override;
  ConsoleBatchWatch(const ConsoleBatchWatch&) = delete;
  ConsoleBatchWatch& operator=(const ConsoleBatchWatch&) = delete;

  // On a terminal the line tells the progress the server reports, when it
  // reports one; elsewhere nothing is asked.
  void Follow(ProgressSource progress) override;
  void Started(std::function<void()> cancel) override;
  int Finished() override;
  void HoldSignalsToTheEnd() override;

 private:
  void WatchOnItsThread(std::function<void()> cancel);
  [[noreturn]] void GiveUp(int signal_number);
  void ShowElapsed(std::chrono::steady_clock::duration elapsed);
  void ShowLine(const std::string& line);

  std::FILE* output_;
  bool on_terminal_;
  int pipe_[2] = {-1, -1};  // the signal handler's way to the watching thread
  std::array<struct sigaction, 2> previous_{};
  std::array<bool, 2> replaced_{};
  std::thread thread_;
  std::atomic<int> signal_{0};
  std::size_t line_width_ = 0;
  ProgressSource progress_;
  bool notice_said_ = false;
};

// "Convirtiendo... mm:ss" (h:mm:ss from the first hour on).
std::string ElapsedLine(std::chrono::seconds elapsed);

}  // namespace torva::platform::posix
