#include "platform/progress_watch.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

namespace torva::platform {

std::string ElapsedLine(std::chrono::seconds elapsed) { return FillText(texts::kElapsed, {ClockOf(elapsed)}); }

std::u16string ShownLine(const BatchProgress& progress, std::chrono::seconds elapsed) {
  return progress.line.empty() ? FromUtf8(ElapsedLine(elapsed)) : progress.line;
}

int ProgressWatch::Watch(const std::function<void()>& run, std::function<void()> cancel, ProgressSource progress) {
  {
    std::lock_guard lock(mutex_);
    ended_ = false;
    latest_ = {};
    wake_ = nullptr;
    start_ = Clock::now();
  }
  cancel_ = std::move(cancel);
  signal_ = 0;
  if (!AsksProgress()) progress = nullptr;
  ListenForInterrupts();
  std::exception_ptr failure;
  std::thread batch([&] {
    try {
      run();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (wake_) wake_();
    changed_.notify_all();
  });
  std::thread reader([&] { AskTheServer(progress); });
  // The batch cannot be stopped from here: whatever happens to the drawing,
  // its end is waited for.
  try {
    ShowUntilEnded();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  batch.join();
  reader.join();
  StopListening();
  if (failure) std::rethrow_exception(failure);
  return signal_;
}

void ProgressWatch::AskTheServer(const ProgressSource& progress) {
  if (!progress) return;
  std::unique_lock lock(mutex_);
  for (auto second = std::chrono::seconds(1);; second += std::chrono::seconds(1)) {
    if (changed_.wait_until(lock, start_ + second, [this] { return ended_; })) return;
    lock.unlock();
    // A query may take as long as it takes; nothing waits for it meanwhile.
    const std::chrono::seconds elapsed = Elapsed();
    const BatchProgress reading = progress(elapsed);
    lock.lock();
    if (latest_.progress.notice.empty()) latest_.progress.notice = reading.notice;
    latest_.progress.line = reading.line;
    latest_.progress.done = reading.done;
    ++latest_.count;
    changed_.notify_all();
    // The seconds a slow answer took are not asked again.
    second = std::max(second, Elapsed());
  }
}

void ProgressWatch::GiveUp(int signal_number) { std::_Exit(128 + signal_number); }

void ProgressWatch::Interrupt(int signal_number, bool may_give_up) {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  int none = 0;
  if (signal_.compare_exchange_strong(none, signal_number)) {
    cancelled_at_ = now;
    if (cancel_) cancel_();
    return;
  }
  // A second one while the server answers the cancel changes nothing; once
  // the cancel has gone unanswered for a while, it ends the program.
  if (may_give_up && Clock::duration(now - cancelled_at_.load()) >= kCancelPatience) GiveUp(signal_number);
}

ProgressWatch::Reading ProgressWatch::Latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::chrono::seconds ProgressWatch::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_);
}

bool ProgressWatch::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool ProgressWatch::WaitForChange(Clock::time_point deadline, unsigned seen_readings) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return ended_ || latest_.count != seen_readings; });
  return ended_;
}

bool ProgressWatch::WakeWhenEnded(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (ended_ && wake) return false;
  wake_ = std::move(wake);
  return true;
}

}  // namespace torva::platform
