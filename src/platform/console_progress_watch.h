#pragma once
// A console's watch over a running batch: on a terminal, one line that tells
// the time gone by and, when the server tells it, which column is converted
// and how far the work got, rewritten every second and blanked at the end.
// Elsewhere (a log file, a pipe) nothing is written and nothing asked. An
// interrupt cancels the running statement; when the server does not answer
// the cancel, another one once kCancelPatience has passed says so and ends
// the process. A platform adds how the text reaches the terminal and where
// its interrupts come from.

#include <mutex>
#include <string>

#include "platform/progress_watch.h"

namespace torva::platform {

class ConsoleProgressWatch : public ProgressWatch {
 public:
  explicit ConsoleProgressWatch(bool on_terminal) : on_terminal_(on_terminal) {}

 protected:
  // Writes text as it is, carriage returns included, where the line shows.
  virtual void Write(const std::u16string& text) = 0;
  // Ends the process at once with `exit_code`.
  [[noreturn]] virtual void EndProcess(int exit_code);

  bool on_terminal() const { return on_terminal_; }

 private:
  void ShowUntilEnded() final;
  bool AsksProgress() const final { return on_terminal_; }
  [[noreturn]] void GiveUp(int signal_number) final;
  void ShowLine(const std::u16string& line);

  const bool on_terminal_;
  std::mutex drawing_;
  std::size_t line_width_ = 0;
};

}  // namespace torva::platform
