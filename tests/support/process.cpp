#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_command.h"
#include "support/child_output.h"
#include "support/pseudo_terminal.h"

namespace torva::test {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  // Without a terminal the program has none at all: one that asks on its
  // terminal must not find the one of whoever runs the tests.
  PseudoTerminal terminal;
  ChildStreams streams{-1, out_pipe[1], err_pipe[1], -1};
  if (options.terminal) {
    // The program's side is held open by the test, so that the terminal
    // lives until the end however the program uses it.
    terminal = OpenPseudoTerminal();
    if (terminal.master < 0) return result;
    fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
    streams.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    streams.controlling_terminal = terminal.terminal;
  } else {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    streams.input = in_pipe[0];
  }

  ChildCommand command(program, arguments, options);
  const pid_t pid = command.Start(options.working_folder, streams);
  close(streams.input);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.output_unread) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (in_pipe[1] >= 0) {
    if (!options.input.empty()) {
      [[maybe_unused]] const ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
    }
    close(in_pipe[1]);
  }

  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  OutputStream output[3] = {
      {out_pipe[0], &result.out}, {err_pipe[0], &result.err}, {terminal.master, &result.terminal}};
  OutputStream& shown = output[2];
  bool answered = false;
  bool killed = false;
  // The program has ended when both pipes are closed.
  while (output[0].fd >= 0 || output[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (!ReadReady(output, left)) continue;
    if (options.terminal && !answered && shown.fd >= 0 &&
        result.terminal.find(options.terminal->prompt) != std::string::npos) {
      [[maybe_unused]] const ssize_t written =
          write(shown.fd, options.terminal->typed.data(), options.terminal->typed.size());
      answered = true;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (output[i].fd >= 0) close(output[i].fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // What the program left on its terminal.
  for (std::size_t before = std::string::npos; shown.fd >= 0 && result.terminal.size() != before;) {
    before = result.terminal.size();
    ReadReady({&shown, 1}, std::chrono::milliseconds(0));
  }
  if (terminal.terminal >= 0) close(terminal.terminal);
  if (shown.fd >= 0) close(shown.fd);
  if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace torva::test
