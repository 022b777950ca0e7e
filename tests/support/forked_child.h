#pragma once
// A copy of the test process (fork) for what a test cannot do to itself:
// be killed by a signal, run under a resource limit, give up its core dumps.

#include <sys/types.h>

#include <functional>

namespace torva::test {

// Runs `body` in a child process and gives the child's wait status. The child
// ends with _exit(body()); an exception ends it with 99. Nothing of the child
// returns into the test.
int StatusOfChild(const std::function<int()>& body);

// A child process that runs `setup`, says it is ready and then waits to be
// ended by a signal. A child still running when the object goes is killed.
class WaitingChild {
 public:
  explicit WaitingChild(const std::function<void()>& setup);
  ~WaitingChild();
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  // Whether setup ran to its end (false: it threw, or the child died).
  bool ready() const { return ready_; }
  // Sends the signal and gives the wait status.
  int KillAndWait(int signal_number);

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace torva::test
