#include "platform/posix/temp_file_registry.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace torva::platform::posix {
namespace {

// A slot is free, being filled or emptied by the program, or holds a path
// that the handler may unlink. Only the state is atomic: the path of a slot
// is written while no one else may read it.
enum SlotState : int { kFree, kBusy, kReady };

static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// The states side by side, apart from the paths: a look through the table
// reads one cache line, not one page of paths per slot. Both are
// constant-initialized: no code runs for them at start-up, and the pages of
// the paths are touched only when a slot is used.
constinit std::array<std::atomic<int>, kTempFileSlots> states{};
constinit std::array<std::array<char, PATH_MAX>, kTempFileSlots> paths{};

// Every signal that ends the process by default and comes from outside it
// (kill, a terminal, a timer, a broken pipe, a resource limit), and the
// real-time signals, whose default also ends it. The faults a crash raises
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE) are left to the crash handling of the
// platform and the sanitizers.
constexpr int kFixedSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1,
                                 SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// Linux numbers the real-time signals 32 to 64; the C library keeps the
// first ones for itself (SIGRTMIN is a function call, not a constant).
constexpr int kLastSignal = 64;
constexpr std::size_t kMaxSignals = std::size(kFixedSignals) + 33;

struct Handled {
  int number = 0;
  struct sigaction previous {};
};
// Filled once, before any handler is in place.
std::array<Handled, kMaxSignals> handled;
std::size_t handled_count = 0;

void ListSignals() {
  if (handled_count > 0) return;
  for (int signal_number : kFixedSignals) handled[handled_count++].number = signal_number;
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && signal_number <= kLastSignal; ++signal_number) {
    handled[handled_count++].number = signal_number;
  }
}

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  UnlinkRegisteredTempFiles();
  for (std::size_t i = 0; i < handled_count; ++i) {
    if (handled[i].number == signal_number) sigaction(signal_number, &handled[i].previous, nullptr);
  }
  // Blocked while this handler runs: it arrives, with its old disposition,
  // as soon as the handler returns.
  raise(signal_number);
  errno = saved_errno;
}

// Puts the handler in place for each signal that has the default action or a
// handler of someone else's (which it then passes the signal on to). A signal
// the process ignores stays ignored: a process started to ignore hang-ups
// (nohup) or interrupts (a background job) is not ended by them.
void InstallHandler() {
  ListSignals();
  for (std::size_t i = 0; i < handled_count; ++i) {
    struct sigaction current {};
    if (sigaction(handled[i].number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == OnSignal) continue;
    handled[i].previous = current;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t j = 0; j < handled_count; ++j) sigaddset(&action.sa_mask, handled[j].number);
    action.sa_flags = SA_RESTART;
    sigaction(handled[i].number, &action, nullptr);
  }
}

}  // namespace

bool RegisterTempFile(const std::string& native_path) {
  // Checked at every registration, not once: whoever changed a disposition
  // since (a child process setting it back to the default, say) does not
  // leave the file uncovered.
  InstallHandler();
  if (native_path.empty() || native_path.size() >= PATH_MAX) return false;
  for (std::size_t i = 0; i < kTempFileSlots; ++i) {
    int expected = kFree;
    if (!states[i].compare_exchange_strong(expected, kBusy)) continue;
    std::memcpy(paths[i].data(), native_path.c_str(), native_path.size() + 1);
    states[i].store(kReady, std::memory_order_release);
    return true;
  }
  return false;
}

void ForgetTempFile(const std::string& native_path) {
  for (std::size_t i = 0; i < kTempFileSlots; ++i) {
    int expected = kReady;
    if (states[i].load(std::memory_order_acquire) != kReady ||
        std::strcmp(paths[i].data(), native_path.c_str()) != 0 ||
        !states[i].compare_exchange_strong(expected, kBusy)) {
      continue;
    }
    states[i].store(kFree, std::memory_order_release);
  }
}

bool IsRegisteredTempFile(const std::string& native_path) {
  for (std::size_t i = 0; i < kTempFileSlots; ++i) {
    if (states[i].load(std::memory_order_acquire) == kReady &&
        std::strcmp(paths[i].data(), native_path.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<int> TempFileSignals() {
  ListSignals();
  std::vector<int> numbers;
  for (std::size_t i = 0; i < handled_count; ++i) numbers.push_back(handled[i].number);
  return numbers;
}

void UnlinkRegisteredTempFiles() noexcept {
  for (std::size_t i = 0; i < kTempFileSlots; ++i) {
    if (states[i].load(std::memory_order_acquire) == kReady) unlink(paths[i].data());
  }
}

}  // namespace torva::platform::posix
