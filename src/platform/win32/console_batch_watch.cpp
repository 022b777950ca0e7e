#include "platform/win32/console_batch_watch.h"

#include <chrono>
#include <csignal>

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

std::string ElapsedLine(long long total) { return FillText(texts::kElapsed, {ClockOf(std::chrono::seconds(total))}); }

// After the lines written before it, on the console the errors show on.
void Write(const std::string& text) { WriteText(stderr, FromUtf8(text)); }

}  // namespace

// Only a console: a redirected stream gets no carriage returns.
ConsoleBatchWatch::ConsoleBatchWatch() : on_console_(IsConsole(stderr)) {}

ConsoleBatchWatch::~ConsoleBatchWatch() {
  if (thread_.joinable()) Finished();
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
  int none = 0;
  if (watch->signal_.compare_exchange_strong(none, SIGINT)) watch->cancel_();
  // Ctrl-C and Ctrl-Break: handled, the process goes on and rolls back. A
  // closed console ends the process all the same, after the other handlers.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void ConsoleBatchWatch::Tick() {
  const auto start = std::chrono::steady_clock::now();
  long long shown = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (on_console_) {
      const std::string line = ElapsedLine(shown);
      line_width_ = line.size();
      Write("\r" + line);
    }
    ++shown;
    if (stop_.wait_until(lock, start + std::chrono::seconds(shown), [this] { return stopping_; })) return;
  }
}

}  // namespace torva::platform::win32
