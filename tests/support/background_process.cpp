#include "support/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_command.h"

namespace torva::test {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     const ProcessOptions& options, bool errors_on_terminal)
    : deadline_(std::chrono::steady_clock::now() + options.limit) {
  int out_pipe[2] = {-1, -1};
  int err[2] = {-1, -1};  // what the test reads, what the program writes to
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (errors_on_terminal) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
    err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  if (err[1] < 0) return;

  ChildCommand command(program, arguments, options);

  pid_ = fork();
  if (pid_ == 0) {
    // A session of its own, without a controlling terminal: the signals are
    // the test's to send, not those of whoever runs the tests.
    setsid();
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out_pipe[1], 1);
    dup2(err[1], 2);
    command.Exec(options.working_folder);
  }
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
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, 100) <= 0) {
      if (std::chrono::steady_clock::now() > deadline_ && pid_ > 0) kill(pid_, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(got));
      }
      output_.notify_all();
    }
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
  output_.wait_for(lock, limit, [&] { return ended_ || result_.err.find(text) != std::string::npos; });
  return result_.err.find(text) != std::string::npos;
}

ProcessResult BackgroundProcess::Wait() {
  if (waited_ || pid_ <= 0) return result_;
  if (reader_.joinable()) reader_.join();
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  return result_;
}

}  // namespace torva::test
