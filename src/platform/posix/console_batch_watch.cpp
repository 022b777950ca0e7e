#include "platform/posix/console_batch_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/posix/temp_file_registry.h"

namespace torva::platform::posix {
namespace {

constexpr std::array<int, 2> kSignals = {SIGINT, SIGHUP};

// What waits for the program's end once the commit is on its way: every
// signal from outside that would end the process, as the clean-up of the
// temporary files knows them, but the broken pipe, which is ignored, and
// the two a process raises on itself (abort, a debugger's trap).
std::vector<int> HeldSignals() {
  std::vector<int> held;
  for (int signal_number : TempFileSignals()) {
    if (signal_number != SIGPIPE && signal_number != SIGABRT && signal_number != SIGTRAP) held.push_back(signal_number);
  }
  return held;
}

// Where the handler writes the signal's number; -1 outside a batch.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

// Only write(2), which is async-signal-safe: the reading thread does the rest.
void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// A signal that arrives while the outcome is decided changes nothing; the
// first one is told why the program goes on (write(2) is safe here).
volatile sig_atomic_t interrupt_held_said = 0;
void OnHeldSignal(int) {
  if (interrupt_held_said != 0) return;
  interrupt_held_said = 1;
  const int saved_errno = errno;
  static constexpr char kLine[] = "\n";
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, texts::kInterruptHeld, sizeof texts::kInterruptHeld - 1);
  written = write(STDERR_FILENO, kLine, 1);
  errno = saved_errno;
}

}  // namespace

ConsoleBatchWatch::ConsoleBatchWatch(std::FILE* output, int output_fd)
    : ConsoleProgressWatch(isatty(output_fd) == 1), output_(output) {}

ConsoleBatchWatch::~ConsoleBatchWatch() { StopListening(); }

void ConsoleBatchWatch::Write(const std::u16string& text) {
  std::fputs(ToUtf8(text).c_str(), output_);
  std::fflush(output_);
}

void ConsoleBatchWatch::ListenForInterrupts() {
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;  // the signals keep their usual effect
  }
  // A full pipe must not block the handler; one byte per signal is plenty.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  signal_pipe = pipe_[1];
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    replaced_[i] = false;
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A process started to ignore the signal (nohup, a background job) keeps
    // ignoring it during the batch too.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The driver's reads and writes carry on after the handler returns.
    action.sa_flags = SA_RESTART;
    replaced_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
  }
  signal_reader_ = std::thread(&ConsoleBatchWatch::ReadSignals, this);
}

void ConsoleBatchWatch::StopListening() {
  if (!signal_reader_.joinable()) return;
  // From here on a signal ends the process as it would outside the batch.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (replaced_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    replaced_[i] = false;
  }
  signal_pipe = -1;
  const unsigned char stop = 0;
  // The stop byte may block only if the pipe is full of signal bytes, which
  // the reading thread is reading.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) & ~O_NONBLOCK);
  [[maybe_unused]] const ssize_t written = write(pipe_[1], &stop, 1);
  signal_reader_.join();
  close(pipe_[0]);
  close(pipe_[1]);
  pipe_[0] = pipe_[1] = -1;
}

void ConsoleBatchWatch::ReadSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || byte == 0) return;
    Interrupt(byte);
  }
}

void ConsoleBatchWatch::HoldSignalsToTheEnd() {
  // A committed conversion's lines go to whoever reads them; a reader gone
  // (the output piped into a program that has ended) costs that line, not
  // the end of the program: a write to the closed pipe fails with EPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  for (int signal_number : HeldSignals()) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnHeldSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace torva::platform::posix
