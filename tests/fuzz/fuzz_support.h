#pragma once
// What the fuzz targets share: a failed property stops the run with a
// message (libFuzzer then keeps the input that broke it), a private scratch
// folder, the real POSIX platform services, and the code pages, built once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_code_page.h"
#include "platform/posix/posix_file_system.h"

namespace torva::fuzz {

// Prints the property that failed and aborts.
[[noreturn]] void Fail(const std::string& what);
inline void Require(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// Text as printable UTF-8 for failure messages (other code units as \uXXXX).
std::string Show(std::u16string_view text);
std::string ShowBytes(std::string_view bytes);

// A folder of its own below $TMPDIR (or /tmp), made at the first call and
// removed with its content when the process ends.
const std::string& ScratchFolder();
std::vector<std::string> FilesIn(const std::string& folder);
void WriteNative(const std::string& path, std::string_view bytes);

// The code pages the ANSI layer accepts among the Windows ANSI and OEM ones,
// each built once; nullptr for one it refuses.
const platform::posix::PosixCodePage* CodePage(int id);
const std::vector<int>& SingleByteCodePages();

// The real file system and the given code page installed as the platform's
// services (for the readers that go through them).
void InstallPlatform(const platform::posix::PosixCodePage& code_page);
platform::posix::PosixFileSystem& Files();

// Takes bytes from the end of the input for choices, leaving the front (a
// real file in the seed corpus) as it is.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    return static_cast<std::uint8_t>(data_[--size_]);
  }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  // The bytes not taken as choices.
  std::string_view Rest() const { return std::string_view(data_, size_); }

 private:
  const char* data_;
  std::size_t size_;
};

}  // namespace torva::fuzz
