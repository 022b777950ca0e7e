#pragma once
// What every watch over a running batch shares, whatever draws it: the batch
// on a thread of its own, the server asked about its progress once a second
// from the first second on (a batch that ends sooner costs it no second
// connection), the latest reading kept for whoever draws it, the time gone
// by, and the interrupts that cancel the batch, with the patience a cancel
// gets before the program gives up on the server. A platform adds how it
// draws (ShowUntilEnded, on the calling thread) and, for a console, where
// interrupts come from and how the process ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/batch_watch.h"

namespace torva::platform {

// How long a cancel may go unanswered before another interrupt gives up on
// the server and ends the program.
inline constexpr std::chrono::seconds kCancelPatience{3};

// How often a dialog shows what the server last said.
inline constexpr std::chrono::milliseconds kDialogRepaint{250};

// "Convirtiendo... mm:ss" (h:mm:ss from the first hour on).
std::string ElapsedLine(std::chrono::seconds elapsed);

// The line a watch shows for a reading: the server's, else the time alone.
std::u16string ShownLine(const BatchProgress& progress, std::chrono::seconds elapsed);

class ProgressWatch : public BatchWatch {
 public:
  ProgressWatch() = default;
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  int Watch(const std::function<void()>& run, std::function<void()> cancel, ProgressSource progress) final;

  // What the server last said, and how many readings there were so far.
  struct Reading {
    BatchProgress progress;  // its notice is the first one given, kept
    unsigned count = 0;
  };

 protected:
  using Clock = std::chrono::steady_clock;

  // Draws, on the thread that called Watch, from the batch's start until its
  // end (Ended()), what Latest() and Elapsed() give.
  virtual void ShowUntilEnded() = 0;
  // Whether the server is asked at all: a watch that shows nothing asks
  // nothing.
  virtual bool AsksProgress() const { return true; }
  // Where interrupts come from, set up before the batch starts and taken
  // down after it ended (a console's signals or control handler).
  virtual void ListenForInterrupts() {}
  virtual void StopListening() {}
  // A cancel left unanswered for kCancelPatience, and another interrupt: the
  // process ends at once, which closes the connection (the server then rolls
  // back what its session left uncommitted).
  [[noreturn]] virtual void GiveUp(int signal_number);

  // An interrupt (a signal's number), from any thread: the first cancels the
  // running statement; another, once the cancel has gone unanswered for
  // kCancelPatience, gives up. `may_give_up` false: it cancels, if it is the
  // first, and nothing more.
  void Interrupt(int signal_number, bool may_give_up = true);
  bool Interrupted() const { return signal_ != 0; }

  Reading Latest() const;
  Clock::time_point Start() const { return start_; }
  std::chrono::seconds Elapsed() const;
  bool Ended() const;
  // Waits until `deadline`, a new reading or the batch's end; true once the
  // batch has ended.
  bool WaitForChange(Clock::time_point deadline, unsigned seen_readings);
  // Has `wake` run (on the batch's thread, so it must only post) when the
  // batch ends, to stop a dialog's own loop; false, and nothing kept, when
  // it has ended already. An empty one takes the last one back.
  bool WakeWhenEnded(std::function<void()> wake);

 private:
  void AskTheServer(const ProgressSource& progress);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  Reading latest_;
  std::function<void()> wake_;
  Clock::time_point start_;

  std::function<void()> cancel_;
  std::atomic<int> signal_{0};
  std::atomic<Clock::rep> cancelled_at_{0};
};

}  // namespace torva::platform
