#include "support/deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace torva::test {

void CallWithDeadline(const std::string& what, const std::function<void()>& call,
                      const std::function<void()>& release, std::chrono::seconds limit) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::exception_ptr failure;
  std::thread caller([&] {
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    returned.notify_all();
  });
  bool in_time = false;
  {
    std::unique_lock lock(mutex);
    in_time = returned.wait_for(lock, limit, [&] { return done; });
  }
  if (!in_time) {
    ADD_FAILURE() << what << " did not return within " << limit.count() << " s: it blocked";
    release();
  }
  caller.join();
  if (failure) std::rethrow_exception(failure);
}

FifoOtherEnd::~FifoOtherEnd() {
  if (reading_ >= 0) close(reading_);
}

void FifoOtherEnd::Open() {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // Neither open waits: the reading end sets a blocked writer free, and with
  // a reader there the writing end opens at once and sets a blocked reader
  // free.
  if (reading_ < 0) reading_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writing = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writing >= 0) close(writing);
}

}  // namespace torva::test
