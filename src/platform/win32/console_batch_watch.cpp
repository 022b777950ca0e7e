#include "platform/win32/console_batch_watch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/win32/console_output.h"

namespace torva::platform::win32 {
namespace {

// The watch whose batch runs now; the console calls its handler on a thread
// of its own.
std::atomic<ConsoleBatchWatch*> running{nullptr};

std::u16string ElapsedLine(long long seconds) {
  return FromUtf8(FillText(texts::kElapsed, {ClockOf(std::chrono::seconds(seconds))}));
}

// After the lines written before it, on the console the errors show on.
void Write(const std::string& text) { WriteText(stderr, FromUtf8(text)); }

}  // namespace

// Only a console: a redirected stream gets no carriage returns.
ConsoleBatchWatch::ConsoleBatchWatch() : on_console_(IsConsole(stderr)) {}

ConsoleBatchWatch::~ConsoleBatchWatch() {
  if (thread_.joinable()) Finished();
}

void ConsoleBatchWatch::Follow(ProgressSource progress) {
  progress_ = on_console_ ? std::move(progress) : ProgressSource();
  notice_said_ = false;
}

void ConsoleBatchWatch::Started(std::function<void()> cancel) {
  if (thread_.joinable()) Finished();
  cancel_ = std::move(cancel);
  signal_ = 0;
  stopping_ = false;
  running = this;
  // Called before the handlers added earlier (the clean-up of temporary files).
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  thread_ = std::thread(&ConsoleBatchWatch::Tick, this);
}

int ConsoleBatchWatch::Finished() {
  if (!thread_.joinable()) return signal_;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  running = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  if (on_console_ && line_width_ > 0) {
    // Built in place: a literal prepended to a temporary string makes GCC 12
    // at -O3 see an overlapping copy that is not there (-Wrestrict).
    std::string blank = "\r";
    blank.append(line_width_, ' ');
    blank += '\r';
    Write(blank);
    line_width_ = 0;
  }
  return signal_;
}

BOOL WINAPI ConsoleBatchWatch::OnConsoleEvent(DWORD event) {
  ConsoleBatchWatch* watch = running.load();
  if (watch == nullptr) return FALSE;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  int none = 0;
  if (watch->signal_.compare_exchange_strong(none, SIGINT)) {
    watch->cancelled_at_ = now;
    watch->cancel_();
  } else if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    // A cancel the server has left unanswered for a while: only the end of
    // the process closes the connection, since the main thread is blocked in
    // the driver's read. Nothing is left to clean up by then (the plain copy
    // of the configuration went long before).
    const std::chrono::steady_clock::duration waited(now - watch->cancelled_at_.load());
    if (waited >= kCancelPatience) {
      Write(std::string(watch->on_console_ ? "\n" : "") + texts::kConnectionClosed + "\n");
      std::fflush(stderr);
      FlushConsoleLines();
      TerminateProcess(GetCurrentProcess(), 128 + SIGINT);
    }
  }
  // Ctrl-C and Ctrl-Break: handled, the process goes on and rolls back. A
  // closed console ends the process all the same, after the other handlers.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void ConsoleBatchWatch::HoldSignalsToTheEnd() {
  // Called before every handler added earlier, whose default would end the
  // process half-way: a committed conversion reported as nothing at all.
  SetConsoleCtrlHandler(OnEventAfterTheCommit, TRUE);
}

BOOL WINAPI ConsoleBatchWatch::OnEventAfterTheCommit(DWORD event) {
  static std::atomic<bool> said{false};
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (!said.exchange(true)) Write(std::string(texts::kInterruptHeld) + "\n");
    return TRUE;
  }
  // A closing console, a logoff or a shutdown: Windows ends the process once
  // its handlers return, or after a few seconds at most. Holding this
  // handler lets the program confirm, report and end with its own code
  // within that time, which is all Windows grants.
  Sleep(INFINITE);
  return TRUE;
}

void ConsoleBatchWatch::Tick() {
  const auto start = std::chrono::steady_clock::now();
  long long shown = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (on_console_) Show(shown);
    ++shown;
    if (stop_.wait_until(lock, start + std::chrono::seconds(shown), [this] { return stopping_; })) return;
  }
}

void ConsoleBatchWatch::Show(long long seconds) {
  // The server is asked from the first second on: a batch that ends sooner
  // costs it no second connection.
  if (!progress_ || seconds < 1) {
    ShowLine(ElapsedLine(seconds));
    return;
  }
  const BatchProgress progress = progress_(std::chrono::seconds(seconds));
  if (!progress.notice.empty() && !notice_said_) {
    // On a line of its own, once: the progress line goes on below it.
    ShowLine(progress.notice);
    Write("\n");
    line_width_ = 0;
    notice_said_ = true;
  }
  ShowLine(progress.line.empty() ? ElapsedLine(seconds) : progress.line);
}

void ConsoleBatchWatch::ShowLine(const std::u16string& line) {
  // A shorter line than the last one blanks what would be left of it.
  std::u16string text = u"\r" + line;
  if (line.size() < line_width_) {
    text.append(line_width_ - line.size(), u' ');
    text += u"\r" + line;
  }
  line_width_ = std::max(line.size(), line_width_);
  WriteText(stderr, text);
}

}  // namespace torva::platform::win32
