#pragma once
// The Windows console's watch over a running conversion batch: on a console,
// one line that tells the time gone by and, when the server tells it, which
// column is converted and how far the work got, rewritten every second; Ctrl-C or
// Ctrl-Break while the batch runs cancels the running statement instead of
// ending the process, so that the conversion rolls back and says so. When
// the server does not answer the cancel, another of them once
// kCancelPatience has passed ends the process, which closes the connection:
// the server rolls back what its session left uncommitted. The program
// installs it for its console modes only.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/batch_watch.h"

namespace torva::platform::win32 {

class ConsoleBatchWatch : public BatchWatch {
 public:
  ConsoleBatchWatch();
  ~ConsoleBatchWatch() override;
  ConsoleBatchWatch(const ConsoleBatchWatch&) = delete;
  ConsoleBatchWatch& operator=(const ConsoleBatchWatch&) = delete;

  // On a console the line tells the progress the server reports, when it
  // reports one; elsewhere nothing is asked.
  void Follow(ProgressSource progress) override;
  void Started(std::function<void()> cancel) override;
  // Gives SIGINT's number (2) for Ctrl-C or Ctrl-Break, as the POSIX console
  // does, so that the exit code is the same on both.
  int Finished() override;
  // From the commit on, Ctrl-C and Ctrl-Break are dropped and a closing
  // console waits for the program's own end.
  void HoldSignalsToTheEnd() override;

 private:
  static BOOL WINAPI OnConsoleEvent(DWORD event);
  static BOOL WINAPI OnEventAfterTheCommit(DWORD event);
  void Tick();
  void Show(long long seconds);
  void ShowLine(const std::u16string& line);

  bool on_console_;
  std::function<void()> cancel_;
  std::atomic<int> signal_{0};
  std::atomic<std::chrono::steady_clock::rep> cancelled_at_{0};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
  std::size_t line_width_ = 0;
  ProgressSource progress_;
  bool notice_said_ = false;
};

}  // namespace torva::platform::win32
