#pragma once
// The ANSI code page on Linux: TORVA_ACP names it (default 1252, the code
// page of Spanish Windows); 65001 is UTF-8.

#include <array>
#include <memory>
#include <unordered_map>

#include "platform/code_page.h"

namespace torva::platform::posix {

class PosixCodePage : public CodePage {
 public:
  // Raises PlatformError for a code page that cannot be provided (a
  // multi-byte one other than UTF-8, or one iconv does not know).
  explicit PosixCodePage(int id);
  // The code page named by TORVA_ACP, else 1252.
  static std::unique_ptr<PosixCodePage> FromEnvironment();

  int Id() const override { return id_; }
  std::string Encode(const std::u16string& text) const override;
  std::u16string Decode(const std::string& bytes) const override;

 private:
  int id_;
  std::array<char16_t, 256> decode_{};
  std::unordered_map<char16_t, unsigned char> encode_;
};

}  // namespace torva::platform::posix
