#pragma once
// Reads what a test's child writes to its pipes or to its terminal.

#include <chrono>
#include <span>
#include <string>

namespace torva::test {

struct OutputStream {
  int fd = -1;                  // -1 once the stream has ended
  std::string* text = nullptr;  // what came of it, appended
};

// Waits up to `wait` until one of the streams has something, then reads it
// into their texts. A stream that has ended (a closed pipe, or a terminal
// nobody holds any more: EIO) is closed and its fd set to -1. Gives false
// when the wait ran out with none ready.
bool ReadReady(std::span<OutputStream> streams, std::chrono::milliseconds wait);

}  // namespace torva::test
