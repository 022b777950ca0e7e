#pragma once
// Text at the Win32 boundary: wchar_t is a UTF-16 code unit on Windows, the
// same unit the system keeps its text in.

#include <windows.h>

#include <string>
#include <string_view>

namespace torva::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::u16string_view text);
std::u16string FromWide(std::wstring_view text);

// The system's text for an error code (GetLastError), in UTF-8, without the
// line break Windows ends it with.
std::string ErrorText(DWORD error);

}  // namespace torva::platform::win32
