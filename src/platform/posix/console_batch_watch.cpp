#include "platform/posix/console_batch_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

namespace torva::platform::posix {
namespace {

constexpr std::array<int, 2> kSignals = {SIGINT, SIGHUP};
// What waits for the program's end once the commit is on its way.
constexpr std::array<int, 4> kHeldSignals = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

// Where the handler writes the signal's number; -1 outside a batch.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

// Only write(2), which is async-signal-safe: the watching thread does the rest.
void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// What a terminal shows of a UTF-8 line: its characters, not its bytes.
std::size_t CharactersOf(const std::string& line) {
  std::size_t characters = 0;
  for (unsigned char byte : line) characters += (byte & 0xC0) != 0x80 ? 1 : 0;
  return characters;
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

std::string ElapsedLine(std::chrono::seconds elapsed) { return FillText(texts::kElapsed, {ClockOf(elapsed)}); }

ConsoleBatchWatch::ConsoleBatchWatch(std::FILE* output, int output_fd)
    : output_(output), on_terminal_(isatty(output_fd) == 1) {}

ConsoleBatchWatch::~ConsoleBatchWatch() {
  if (thread_.joinable()) Finished();
}

void ConsoleBatchWatch::Started(std::function<void()> cancel) {
  if (thread_.joinable()) Finished();
  signal_ = 0;
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;  // no watch at all: the signals keep their usual effect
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
  thread_ = std::thread(&ConsoleBatchWatch::WatchOnItsThread, this, std::move(cancel));
}

int ConsoleBatchWatch::Finished() {
  if (!thread_.joinable()) return signal_;
  // From here on a signal ends the process as it would outside the batch.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (replaced_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    replaced_[i] = false;
  }
  signal_pipe = -1;
  const unsigned char stop = 0;
  // The stop byte may block only if the pipe is full of signal bytes, which
  // the watching thread is reading.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) & ~O_NONBLOCK);
  [[maybe_unused]] const ssize_t written = write(pipe_[1], &stop, 1);
  thread_.join();
  close(pipe_[0]);
  close(pipe_[1]);
  pipe_[0] = pipe_[1] = -1;
  if (on_terminal_ && line_width_ > 0) {
    // Blanks over the line, so that what follows starts on a clean one.
    std::fprintf(output_, "\r%s\r", std::string(line_width_, ' ').c_str());
    std::fflush(output_);
    line_width_ = 0;
  }
  return signal_;
}

void ConsoleBatchWatch::Follow(ProgressSource progress) {
  progress_ = on_terminal_ ? std::move(progress) : ProgressSource();
  notice_said_ = false;
}

void ConsoleBatchWatch::HoldSignalsToTheEnd() {
  for (int signal_number : kHeldSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnHeldSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

void ConsoleBatchWatch::WatchOnItsThread(std::function<void()> cancel) {
  using std::chrono::steady_clock;
  const steady_clock::time_point start = steady_clock::now();
  steady_clock::time_point cancelled_at{};
  std::chrono::seconds shown{0};
  ShowElapsed(std::chrono::seconds(0));
  for (;;) {
    const auto next = start + shown + std::chrono::seconds(1);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - steady_clock::now());
    pollfd fd{pipe_[0], POLLIN, 0};
    const int ready = poll(&fd, 1, wait.count() < 0 ? 0 : static_cast<int>(wait.count()));
    if (ready > 0) {
      unsigned char byte = 0;
      if (read(pipe_[0], &byte, 1) != 1 || byte == 0) return;
      // The first signal cancels the statement; a second one while the
      // server answers the cancel changes nothing, but once the cancel has
      // gone unanswered for a while it ends the program: the connection
      // closes with it, and the server rolls the transaction back.
      int none = 0;
      if (signal_.compare_exchange_strong(none, byte)) {
        cancelled_at = steady_clock::now();
        cancel();
      } else if (steady_clock::now() - cancelled_at >= kCancelPatience) {
        GiveUp(byte);
      }
      continue;
    }
    if (ready < 0 && errno != EINTR) return;
    if (steady_clock::now() >= next) {
      shown = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start);
      ShowElapsed(shown);
    }
  }
}

void ConsoleBatchWatch::GiveUp(int signal_number) {
  std::fprintf(output_, "%s%s\n", on_terminal_ && line_width_ > 0 ? "\n" : "", texts::kConnectionClosed);
  std::fflush(output_);
  // The main thread is blocked in the driver's read: only the end of the
  // process closes the connection. Nothing is left to clean up by then (the
  // plain copy of the configuration went long before).
  _exit(128 + signal_number);
}

void ConsoleBatchWatch::ShowElapsed(std::chrono::steady_clock::duration elapsed) {
  if (!on_terminal_) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The server is asked from the first second on: a batch that ends sooner
  // costs it no second connection.
  if (!progress_ || seconds.count() < 1) {
    ShowLine(ElapsedLine(seconds));
    return;
  }
  const BatchProgress progress = progress_(seconds);
  if (!progress.notice.empty() && !notice_said_) {
    // On a line of its own, once: the progress line goes on below it.
    ShowLine(ToUtf8(progress.notice));
    std::fprintf(output_, "\n");
    line_width_ = 0;
    notice_said_ = true;
  }
  ShowLine(progress.line.empty() ? ElapsedLine(seconds) : ToUtf8(progress.line));
}

void ConsoleBatchWatch::ShowLine(const std::string& line) {
  // A shorter line than the last one blanks what would be left of it.
  const std::size_t width = CharactersOf(line);
  const std::string padding = width < line_width_ ? std::string(line_width_ - width, ' ') : std::string();
  std::fprintf(output_, "\r%s%s", line.c_str(), padding.c_str());
  if (!padding.empty()) std::fprintf(output_, "\r%s", line.c_str());
  line_width_ = std::max(width, line_width_);
  std::fflush(output_);
}

}  // namespace torva::platform::posix
