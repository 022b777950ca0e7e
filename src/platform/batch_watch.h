#pragma once
// What the platform does while a conversion's batch runs on the server: the
// console shows the time gone by and turns an interrupt or a hangup into a
// cancel of the running statement. The window needs none of it.

#include <chrono>
#include <functional>
#include <string>

namespace torva::platform {

// How far a running batch got, as the server tells it.
struct BatchProgress {
  // The line to show ("Convirtiendo SAFACT.Monto: columna 3 de 12, 41 % de
  // las filas, ..."); empty when nothing is known (the elapsed time alone is
  // shown then).
  std::u16string line;
  // The part of the work done, 0 to 1, when known; negative when not.
  double done = -1;
  // Said once, on a line of its own: why only the elapsed time is shown.
  std::u16string notice;
};

// Asked with the time the batch has run so far.
using ProgressSource = std::function<BatchProgress(std::chrono::seconds elapsed)>;

class BatchWatch {
 public:
  virtual ~BatchWatch() = default;

  // What the server says of the batch's progress, for a watch that shows
  // it: set before Started, asked from the watch's own thread about once a
  // second (a call may take as long as a query); an empty one for none.
  // A watch that shows no progress does not ask, and no query is made.
  virtual void Follow(ProgressSource progress) { (void)progress; }

  // The batch starts now. `cancel` stops it from another thread; the watch
  // calls it at most once, on an interrupt.
  virtual void Started(std::function<void()> cancel) = 0;
  // The batch ended (either way): the watch stops and the terminal line is
  // left clean. Gives the signal that interrupted the batch, 0 for none.
  virtual int Finished() = 0;

  // Runs the batch (`run` returns once the server has answered it, either
  // way) under the watch and gives the signal that interrupted it, 0 for
  // none. As it is here: Started, run on this thread, Finished. A window
  // runs it on another thread instead, and keeps a progress dialog of its
  // own going on this one meanwhile.
  virtual int Watch(const std::function<void()>& run, std::function<void()> cancel) {
    Started(std::move(cancel));
    run();
    return Finished();
  }

  // The commit is about to be sent. From now until the program ends, an
  // interrupt, a hang-up or a request to terminate waits: the outcome is
  // confirmed, reported and said, and the program then ends as the outcome
  // says. Ending it half-way would report a committed conversion as rolled
  // back, or say nothing at all.
  virtual void HoldSignalsToTheEnd() {}
};

// How long a cancel may go unanswered before another interrupt gives up on
// the server and ends the program (the console watches of both platforms).
inline constexpr std::chrono::seconds kCancelPatience{3};

// The watch in force for the process, none (nullptr) unless a console mode
// installed one; gives the one it replaces.
BatchWatch* InstallBatchWatch(BatchWatch* watch);
BatchWatch* CurrentBatchWatch();

}  // namespace torva::platform
