/*
 * Runs a program whose controlling terminal is a fresh pseudo-terminal and collects its standard
 * output, its standard error and everything shown on the terminal. The child starts a new session,
 * takes the terminal as its controlling terminal, closes the descriptor and execs through
 * ChildCommand. The parent polls both pipes and the master until both pipes close or options.limit
 * passes. It types `typed` once, after `prompt` has appeared.
 */
#include "support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/child_command.h"

namespace torva::test {
namespace {

// Takes what the terminal has to give without waiting.
void Drain(int master, std::string* sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    // The master is non-blocking, so a read with nothing left fails instead of waiting; that, an
    // error or end of file ends the drain.
    if (got <= 0) return;
    sink->append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options, const std::string& prompt, const std::string& typed) {
  TerminalResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Every failure before the fork returns a result whose exit_code stays -1.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string terminal_name = ptsname(master);
  // Held open by the test, so that the terminal lives until the end however
  // the program uses it.
  const int held_terminal = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int out_pipe[2], err_pipe[2];
  if (held_terminal < 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  ChildCommand command(program, arguments, options);

  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own whose controlling terminal is the pseudo-terminal;
    // the descriptor is closed again, only /dev/tty reaches it.
    setsid();
    const int terminal = open(terminal_name.c_str(), O_RDWR);
    // A child that cannot take the terminal ends with 125, which then appears as the result's exit
    // code.
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(125);
    close(terminal);
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    command.Exec(options.working_folder);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[2] = {&result.process.out, &result.process.err};
  int open_pipes = 2;
  bool answered = false;
  bool killed = false;
  // The program has ended when both pipes are closed.
  while (open_pipes > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) <= 0) continue;
    if ((fds[2].revents & POLLIN) != 0) Drain(master, &result.terminal);
    // The whole collected terminal text is searched each time, so a prompt split across two reads
    // is still found; answered keeps it to one write.
    if (!answered && result.terminal.find(prompt) != std::string::npos) {
      [[maybe_unused]] const ssize_t written = write(master, typed.data(), typed.size());
      answered = true;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too: a pipe whose writer closed can report it without POLLIN, and the read
      // of 0 that follows marks the pipe done.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Collects what the program left on the terminal after its pipes closed; the held side keeps the
  // terminal readable.
  Drain(master, &result.terminal);
  close(held_terminal);
  close(master);
  if (!killed && WIFEXITED(status)) result.process.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace torva::test
