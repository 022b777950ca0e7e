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

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Constant-initialized: no code runs for it at start-up, and its pages are
// only touched when a slot is used.
constinit std::array<Slot, kTempFileSlots> slots;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> previous_actions;

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  UnlinkRegisteredTempFiles();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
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
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == OnSignal) continue;
    previous_actions[i] = current;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

bool RegisterTempFile(const std::string& native_path) {
  // Checked at every registration, not once: whoever changed a disposition
  // since (a child process setting it back to the default, say) does not
  // leave the file uncovered.
  InstallHandler();
  if (native_path.empty() || native_path.size() >= PATH_MAX) return false;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    std::memcpy(slot.path, native_path.c_str(), native_path.size() + 1);
    slot.state.store(kReady, std::memory_order_release);
    return true;
  }
  return false;
}

void ForgetTempFile(const std::string& native_path) {
  for (Slot& slot : slots) {
    int expected = kReady;
    if (slot.state.load(std::memory_order_acquire) != kReady ||
        std::strcmp(slot.path, native_path.c_str()) != 0 ||
        !slot.state.compare_exchange_strong(expected, kBusy)) {
      continue;
    }
    slot.state.store(kFree, std::memory_order_release);
  }
}

bool IsRegisteredTempFile(const std::string& native_path) {
  for (const Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady &&
        std::strcmp(slot.path, native_path.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

void UnlinkRegisteredTempFiles() noexcept {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) unlink(slot.path);
  }
}

}  // namespace torva::platform::posix
