// The console's watch over a running batch, in this process: a signal during
// the batch cancels it once and is told afterwards; the dispositions from
// before come back; an ignored signal stays ignored.

#include "platform/posix/console_batch_watch.h"
#include "platform/progress_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace torva::platform::posix {
namespace {


using std::chrono::seconds;

std::atomic<int> handled{0};
void Record(int signal_number) { handled = signal_number; }

// Puts a disposition in place for the test and the old one back after it.
class Disposition {
 public:
  Disposition(int signal_number, void (*handler)(int)) : signal_(signal_number) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &previous_);
  }
  ~Disposition() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_ {};
};

void (*Current(int signal_number))(int) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

bool WaitFor(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 200 && value != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value == expected;
}

TEST(ConsoleBatchWatch, ASignalDuringTheBatchCancelsItOnceAndTheOldHandlerComesBack) {
  for (int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const Disposition mine(signal_number, Record);
    handled = 0;
    std::atomic<int> cancels{0};
    ConsoleBatchWatch watch(stderr, -1);
    const int interrupted = watch.Watch(
        [&] {
          EXPECT_NE(Current(signal_number), Record);
          raise(signal_number);
          ASSERT_TRUE(WaitFor(cancels, 1));
          raise(signal_number);  // a second one while the server answers the cancel
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        [&] { ++cancels; }, {});
    EXPECT_EQ(interrupted, signal_number);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(handled, 0) << "the process's own handler saw a signal of the batch";
    EXPECT_EQ(Current(signal_number), Record);
    raise(signal_number);
    EXPECT_EQ(handled, signal_number);
  }
}

TEST(ConsoleBatchWatch, WithoutASignalNothingIsCancelled) {
  std::atomic<int> cancels{0};
  ConsoleBatchWatch watch(stderr, -1);
  EXPECT_EQ(watch.Watch([] {}, [&] { ++cancels; }, {}), 0);
  EXPECT_EQ(cancels, 0);
  // A watch is good for the next batch too.
  EXPECT_EQ(watch.Watch(
                [&] {
                  raise(SIGINT);
                  ASSERT_TRUE(WaitFor(cancels, 1));
                },
                [&] { ++cancels; }, {}),
            SIGINT);
}

// nohup: a process started to ignore hang-ups is not stopped by one.
TEST(ConsoleBatchWatch, AnIgnoredSignalStaysIgnored) {
  const Disposition ignored(SIGHUP, SIG_IGN);
  std::atomic<int> cancels{0};
  ConsoleBatchWatch watch(stderr, -1);
  EXPECT_EQ(watch.Watch(
                [&] {
                  EXPECT_EQ(Current(SIGHUP), SIG_IGN);
                  raise(SIGHUP);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                },
                [&] { ++cancels; }, {}),
            0);
  EXPECT_EQ(cancels, 0);
  EXPECT_EQ(Current(SIGHUP), SIG_IGN);
}

TEST(ConsoleBatchWatch, TheElapsedLineCountsMinutesThenHours) {
  struct Case {
    long long seconds;
    const char* line;
  };
  for (const Case& c : {Case{0, "Convirtiendo... 00:00"}, Case{12, "Convirtiendo... 00:12"},
                        Case{600, "Convirtiendo... 10:00"}, Case{3599, "Convirtiendo... 59:59"},
                        Case{3600, "Convirtiendo... 1:00:00"}, Case{36061, "Convirtiendo... 10:01:01"}}) {
    EXPECT_EQ(ElapsedLine(seconds(c.seconds)), c.line);
  }
}

}  // namespace
}  // namespace torva::platform::posix
