#include "platform/win32/console_batch_watch.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/win32/console_output.h"

namespace torva::platform::win32 {
namespace {

// The watch whose batch runs now; the console calls its handler on a thread
// of its own.
std::atomic<ConsoleBatchWatch*> running{nullptr};

}  // namespace

// Only a console: a redirected stream gets no carriage returns.
ConsoleBatchWatch::ConsoleBatchWatch() : ConsoleProgressWatch(IsConsole(stderr)) {}

ConsoleBatchWatch::~ConsoleBatchWatch() { StopListening(); }

// After the lines written before it, on the console the errors show on.
void ConsoleBatchWatch::Write(const std::u16string& text) { WriteText(stderr, text); }

void ConsoleBatchWatch::EndProcess(int exit_code) {
  // Only the end of the process closes the connection, since the batch's
  // thread is blocked in the driver's read. Nothing is left to clean up by
  // then (the plain copy of the configuration went long before).
  std::fflush(stderr);
  FlushConsoleLines();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  std::_Exit(exit_code);
}

void ConsoleBatchWatch::ListenForInterrupts() {
  running = this;
  // Called before the handlers added earlier (the clean-up of temporary files).
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  listening_ = true;
}

void ConsoleBatchWatch::StopListening() {
  if (!listening_) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  running = nullptr;
  listening_ = false;
}

BOOL WINAPI ConsoleBatchWatch::OnConsoleEvent(DWORD event) {
  ConsoleBatchWatch* watch = running.load();
  if (watch == nullptr) return FALSE;
  const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  // The exit code is SIGINT's, as on the Linux console. Only a key given up
  // on ends the program here; a closing console ends it all the same, after
  // the other handlers.
  if (key || !watch->Interrupted()) watch->Interrupt(SIGINT, key);
  return key ? TRUE : FALSE;
}

void ConsoleBatchWatch::HoldSignalsToTheEnd() {
  // Called before every handler added earlier, whose default would end the
  // process half-way: a committed conversion reported as nothing at all.
  SetConsoleCtrlHandler(OnEventAfterTheCommit, TRUE);
}

BOOL WINAPI ConsoleBatchWatch::OnEventAfterTheCommit(DWORD event) {
  static std::atomic<bool> said{false};
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (!said.exchange(true)) WriteText(stderr, FromUtf8(std::string(texts::kInterruptHeld) + "\n"));
    return TRUE;
  }
  // A closing console, a logoff or a shutdown: Windows ends the process once
  // its handlers return, or after a few seconds at most. Holding this
  // handler lets the program confirm, report and end with its own code
  // within that time, which is all Windows grants.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace torva::platform::win32
