#pragma once
// What the platform does while a conversion's batch runs on the server: the
// console shows the time gone by and turns an interrupt or a hangup into a
// cancel of the running statement. The window needs none of it.

#include <functional>

namespace torva::platform {

class BatchWatch {
 public:
  virtual ~BatchWatch() = default;

  // The batch starts now. `cancel` stops it from another thread; the watch
  // calls it at most once, on an interrupt.
  virtual void Started(std::function<void()> cancel) = 0;
  // The batch ended (either way): the watch stops and the terminal line is
  // left clean. Gives the signal that interrupted the batch, 0 for none.
  virtual int Finished() = 0;

  // The commit is about to be sent. From now until the program ends, an
  // interrupt, a hang-up or a request to terminate waits: the outcome is
  // confirmed, reported and said, and the program then ends as the outcome
  // says. Ending it half-way would report a committed conversion as rolled
  // back, or say nothing at all.
  virtual void HoldSignalsToTheEnd() {}
};

// The watch in force for the process, none (nullptr) unless a console mode
// installed one; gives the one it replaces.
BatchWatch* InstallBatchWatch(BatchWatch* watch);
BatchWatch* CurrentBatchWatch();

}  // namespace torva::platform
