/*
 * Runs a program as a child process with standard input from /dev/null, standard output on a pipe,
 * and standard error on either a pipe or a pseudo terminal. A reader thread collects both streams
 * into result_ under mutex_ and signals output_ after each read, so WaitForErrors and ErrorsSoFar
 * can see output while the program is still running. The reader also kills the child once the
 * deadline has passed. Wait joins the reader, then reaps the child and records its exit code;
 * later calls return the stored result, and the destructor kills a child that was never reaped
 * before waiting.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_command.h"
#include "support/child_output.h"
#include "support/pseudo_terminal.h"

namespace torva::test {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     const ProcessOptions& options, bool errors_on_terminal)
    : deadline_(std::chrono::steady_clock::now() + options.limit) {
  int out_pipe[2] = {-1, -1};
  int err[2] = {-1, -1};  // what the test reads, what the program writes to
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (errors_on_terminal) {
    const PseudoTerminal terminal = OpenPseudoTerminal();
    err[0] = terminal.master;
    err[1] = terminal.terminal;
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  if (err[1] < 0) return;

  // Without a controlling terminal: the signals are the test's to send, not
  // those of whoever runs the tests.
  ChildCommand command(program, arguments, options);
  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = command.Start(options.working_folder, {null_input, out_pipe[1], err[1], -1});
  // The parent closes its copies of the child's ends; without this the pipes would never report
  // end of stream and the reader would not stop.
  close(null_input);
  close(out_pipe[1]);
  close(err[1]);
  reader_ = std::thread(&BackgroundProcess::Read, this, out_pipe[0], err[0]);
}

BackgroundProcess::~BackgroundProcess() {
  if (!waited_ && pid_ > 0) kill(pid_, SIGKILL);
  Wait();
}

void BackgroundProcess::Signal(int signal_number) {
  if (pid_ > 0 && !waited_) kill(pid_, signal_number);
}

// Until both streams end: a closed pipe, or a terminal whose other side
// nobody holds any more (EIO).
void BackgroundProcess::Read(int out, int err) {
  std::string fresh_out, fresh_err;
  OutputStream streams[2] = {{out, &fresh_out}, {err, &fresh_err}};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (!ReadReady(streams, std::chrono::milliseconds(100))) {
      // Only when nothing is ready to read is the deadline checked; the loop then keeps reading
      // until the killed child's streams close.
      if (std::chrono::steady_clock::now() > deadline_ && pid_ > 0) kill(pid_, SIGKILL);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_.out += fresh_out;
      result_.err += fresh_err;
    }
    fresh_out.clear();
    fresh_err.clear();
    output_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  output_.notify_all();
}

std::string BackgroundProcess::ErrorsSoFar() {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_.err;
}

bool BackgroundProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns as soon as the text appears or the reader has stopped, so it does not keep waiting for
  // output that can no longer arrive.
  output_.wait_for(lock, limit, [&] { return ended_ || result_.err.find(text) != std::string::npos; });
  return result_.err.find(text) != std::string::npos;
}

ProcessResult BackgroundProcess::Wait() {
  if (waited_ || pid_ <= 0) return result_;
  if (reader_.joinable()) reader_.join();
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  // A child killed by a signal leaves exit_code as it was.
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  return result_;
}

}  // namespace torva::test
