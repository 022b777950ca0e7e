/*
 * Converts between UTF-16 strings and wstrings by reinterpreting the code units, which the
 * header's static_assert keeps the same width, and turns a Win32 error code into UTF-8 text.
 */
#include "platform/win32/win32_text.h"

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

namespace torva::platform::win32 {

std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::u16string FromWide(std::wstring_view text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer, which must be released
  // with LocalFree.
  if (buffer != nullptr) LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied.".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  // When the system has no text, the decimal code fills kSystemError.
  if (text.empty()) return FillText(texts::kSystemError, {std::to_string(error)});
  return ToUtf8(FromWide(text));
}

}  // namespace torva::platform::win32
