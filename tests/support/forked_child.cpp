/*
 * Forks the test process, with stdio flushed first, in two ways. StatusOfChild runs a function in
 * the child and waits for its wait status. WaitingChild runs a setup in the child, learns from one
 * byte on a pipe that the setup finished, then leaves the child paused until KillAndWait or the
 * destructor signals and reaps it. Both reap through a waitpid loop that retries on EINTR.
 */
#include "support/forked_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace torva::test {
namespace {

int Wait(pid_t pid) {
  int status = 0;
  // Retries only when a signal interrupted the wait; any other failure returns status as 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Output of the test process still in its buffers must not come out twice.
pid_t Fork() {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace

int StatusOfChild(const std::function<int()>& body) {
  const pid_t pid = Fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return Wait(pid);
}

WaitingChild::WaitingChild(const std::function<void()>& setup) {
  int ready_pipe[2];
  if (pipe(ready_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = Fork();
  if (pid_ == 0) {
    close(ready_pipe[0]);
    try {
      setup();
    } catch (...) {
      _exit(99);
    }
    const char ready = 'r';
    if (write(ready_pipe[1], &ready, 1) != 1) _exit(98);
    for (;;) pause();
  }
  close(ready_pipe[1]);
  char answer = 0;
  ssize_t got = 0;
  while ((got = read(ready_pipe[0], &answer, 1)) < 0 && errno == EINTR) {
  }
  close(ready_pipe[0]);
  // A read of 0 bytes, when the child exited (after _exit(99) or _exit(98)) without writing,
  // leaves ready_ false.
  ready_ = got == 1;
}

WaitingChild::~WaitingChild() {
  if (pid_ > 0) KillAndWait(SIGKILL);
}

int WaitingChild::KillAndWait(int signal_number) {
  kill(pid_, signal_number);
  const int status = Wait(pid_);
  pid_ = -1;
  return status;
}

}  // namespace torva::test
