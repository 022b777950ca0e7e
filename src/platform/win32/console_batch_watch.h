#pragma once
// The Windows console's part of the watch over a running conversion batch:
// the line goes to the console the errors show on, and Ctrl-C or Ctrl-Break
// while the batch runs cancels the running statement instead of ending the
// process. From the commit on, they are dropped and a closing console waits
// for the program's own end.

#include <windows.h>

#include <string>

#include "platform/console_progress_watch.h"

namespace torva::platform::win32 {

class ConsoleBatchWatch : public ConsoleProgressWatch {
 public:
  ConsoleBatchWatch();
  ~ConsoleBatchWatch() override;

  // From the commit on, Ctrl-C and Ctrl-Break are dropped and a closing
  // console waits for the program's own end.
  void HoldSignalsToTheEnd() override;

 private:
  void Write(const std::u16string& text) override;
  [[noreturn]] void EndProcess(int exit_code) override;
  void ListenForInterrupts() override;
  void StopListening() override;

  static BOOL WINAPI OnConsoleEvent(DWORD event);
  static BOOL WINAPI OnEventAfterTheCommit(DWORD event);

  bool listening_ = false;
};

}  // namespace torva::platform::win32
