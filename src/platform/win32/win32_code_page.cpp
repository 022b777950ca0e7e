/*
 * Converts between UTF-16 text and the bytes of one Windows code page. Each conversion first asks
 * for the size it needs, then fills a buffer of that size. A failure throws PlatformError naming
 * the code page.
 */
#include "platform/win32/win32_code_page.h"

#include <windows.h>

#include <climits>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "platform/error.h"

namespace torva::platform::win32 {
namespace {

// The conversion calls take int lengths, so longer texts are refused rather than cut.
int Length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw PlatformError(texts::kTextTooLongToConvert);
  return static_cast<int>(size);
}

}  // namespace

Win32CodePage::Win32CodePage() : id_(GetACP()) {}

Win32CodePage::Win32CodePage(unsigned id) : id_(id) {}

std::string Win32CodePage::Encode(const std::u16string& text) const {
  if (text.empty()) return {};
  // This cast holds because wchar_t holds UTF-16 units on Windows, as char16_t does.
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = Length(text.size());
  // Flags 0: the best-fit mapping and the code page's default character,
  // as every ANSI program on the machine converts.
  const int size = WideCharToMultiByte(id_, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    throw PlatformError(FillText(texts::kCannotConvertToCodePage, {std::to_string(id_)}));
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(id_, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::u16string Win32CodePage::Decode(const std::string& bytes) const {
  // An empty input returns early, since a length of 0 would make the size call return 0, which is
  // taken as failure.
  if (bytes.empty()) return {};
  const int length = Length(bytes.size());
  const int size = MultiByteToWideChar(id_, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) {
    throw PlatformError(FillText(texts::kCannotConvertFromCodePage, {std::to_string(id_)}));
  }
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  MultiByteToWideChar(id_, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

}  // namespace torva::platform::win32
