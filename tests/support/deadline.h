#pragma once
// Calls that block for ever when the code under test is wrong, such as an
// open of a named pipe that waits for its other end: the test waits a
// while, then says what blocked and sets the call free, instead of hanging
// until ctest kills the whole binary and every test in it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace torva::test {

// How long a call that returns at once when the code is right may take on a
// busy machine. The wait ends when the call returns: it costs nothing then.
inline constexpr std::chrono::seconds kBlockedCallPatience{20};

// Runs `call` on a thread of its own and waits for it at most `limit`;
// whatever it throws is thrown here. A call still running then fails the
// test, saying that `what` blocked; `release` runs to set the call free (it
// must), and the thread is joined, so that nothing of the call runs on into
// the next test.
void CallWithDeadline(const std::string& what, const std::function<void()>& call,
                      const std::function<void()>& release,
                      std::chrono::seconds limit = kBlockedCallPatience);

// The other end of a named pipe, for a call that may block opening it.
class FifoOtherEnd {
 public:
  explicit FifoOtherEnd(std::filesystem::path path) : path_(std::move(path)) {}
  ~FifoOtherEnd();
  FifoOtherEnd(const FifoOtherEnd&) = delete;
  FifoOtherEnd& operator=(const FifoOtherEnd&) = delete;

  // Sets free whatever waits to open the pipe, to read or to write, and does
  // nothing when the path is no pipe. The writing end is closed again at
  // once, so that a reader set free reads the end of the file; the reading
  // end stays open until this object goes, so that a writer set free does
  // not die of SIGPIPE.
  void Open();

 private:
  std::filesystem::path path_;
  int reading_ = -1;
};

}  // namespace torva::test
