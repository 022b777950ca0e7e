#pragma once
// What the platform does while a conversion's batch runs on the server: the
// console shows the time gone by and turns an interrupt or a hangup into a
// cancel of the running statement; a window shows a progress dialog over
// itself. Made for one run and handed to the conversion with its options.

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

  // Runs the batch (`run` returns once the server has answered it, either
  // way) under the watch and gives the signal that interrupted it, 0 for
  // none. `cancel` stops the batch from another thread; the watch calls it
  // at most once, on an interrupt. `progress` tells what the server says of
  // the batch's progress (empty for nothing); a watch that shows no progress
  // never asks it, and no query is made.
  virtual int Watch(const std::function<void()>& run, std::function<void()> cancel, ProgressSource progress) = 0;

  // The commit is about to be sent. From now until the program ends, an
  // interrupt, a hang-up or a request to terminate waits: the outcome is
  // confirmed, reported and said, and the program then ends as the outcome
  // says. Ending it half-way would report a committed conversion as rolled
  // back, or say nothing at all.
  virtual void HoldSignalsToTheEnd() {}
};

}  // namespace torva::platform
