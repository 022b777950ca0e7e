// The bash completion as Tab gives it: a real interactive bash on a
// pseudo-terminal, with bash-completion loaded when the machine has it (as
// a Debian system that installed the package does) and without it, types a
// line and Tab, then Enter; the completed line runs a stand-in of the
// program that prints its arguments, one per [ ].

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// Runs bash -i on a terminal of its own in `folder`, types `keys` once its
// prompt is shown, and gives what it wrote on the terminal until it ends.
std::string Interactive(const fs::path& folder, const fs::path& rc, const std::string& keys) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no terminal)";
  const std::string terminal_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int terminal = open(terminal_name.c_str(), O_RDWR);
    if (terminal < 0) _exit(125);
    for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
    if (chdir(folder.c_str()) != 0) _exit(125);
    setenv("TERM", "dumb", 1);
    setenv("HOME", folder.c_str(), 1);
    unsetenv("BASH_COMPLETION_USER_DIR");
    execl("/bin/bash", "bash", "--noprofile", "--rcfile", rc.c_str(), "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  bool typed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      shown += "(timed out)";
      break;
    }
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: bash ended and the terminal has no other side
    shown.append(buffer, static_cast<std::size_t>(got));
    if (!typed && shown.find("READY$ ") != std::string::npos) {
      [[maybe_unused]] const ssize_t written = write(master, keys.data(), keys.size());
      typed = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

class CompletionTest : public testing::TestWithParam<bool> {
 protected:
  CompletionTest() {
    fs::create_directory(folder_ / "Respaldos");
    std::ofstream(folder_ / "mi script.sql") << "x";
    std::ofstream(folder_ / "otro.txt") << "x";
    // The program's stand-in: its arguments, one per [ ], on a line.
    std::ofstream rc(folder_ / "rc");
    if (GetParam()) rc << "source " << kBashCompletion << "\n";
    rc << "source " << TORVA_COMPLETION << "\n"
       << "torva-convertidor() { printf 'ARGS'; printf '[%s]' \"$@\"; printf '\\n'; }\n"
       << "bind 'set show-all-if-ambiguous on' 2>/dev/null\n"
       << "PS1='READY$ '\n";
  }

  // The arguments the line typed gave, once Tab completed it and Enter ran it.
  std::string Completed(const std::string& typed) {
    const std::string shown = Interactive(folder_.path(), folder_ / "rc", typed + "\t\r" + "exit\r");
    const std::size_t at = shown.find("ARGS[");
    if (at == std::string::npos) return "(nothing ran) " + shown;
    return shown.substr(at + 4, shown.find('\r', at) - at - 4);
  }

  test::TempFolder folder_;
};

TEST_P(CompletionTest, TabCompletesOptionsFilesAndFolders) {
  if (GetParam() && !fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
  struct Case {
    std::string typed;
    std::string arguments;
  };
  const Case cases[] = {
      {"torva-convertidor --scr", "[--script]"},
      {"torva-convertidor --reh", "[--rehearse]"},
      // A file name with a space, quoted as it is inserted.
      {"torva-convertidor --script mi", "[--script][mi script.sql]"},
      {"torva-convertidor --script=mi", "[--script=mi script.sql]"},
      // A folder ends with "/" and no space: what follows is inside it.
      {"torva-convertidor --script Res", "[--script][Respaldos/]"},
      {"torva-convertidor --directory=Res", "[--directory=Respaldos/]"},
      // -C and --directory offer folders only.
      {"torva-convertidor -C ", "[-C][Respaldos/]"},
      {"torva-convertidor --directory ", "[--directory][Respaldos/]"},
      {"torva-convertidor sqlo", "[SQLOLEDB]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Completed(c.typed), "[" + c.arguments.substr(1)) << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(BashCompletion, CompletionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("WithBashCompletion") : std::string("OnItsOwn");
                         });

}  // namespace
}  // namespace torva
