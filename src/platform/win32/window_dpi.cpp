/*
 * Finds a window's dots per inch, looking up GetDpiForWindow at run time; without it, it falls
 * back to the screen's value, then to 96. ScaleToDpi rescales a value designed at 96.
 */
#include "platform/win32/window_dpi.h"

namespace torva::platform::win32 {

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

// Present from Windows 10 on; older systems have one dots-per-inch value.
GetDpiForWindowFunction GetDpiForWindowEntry() {
  // The static local does the lookup once per process.
  static const auto entry = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return entry;
}

}  // namespace

UINT WindowDpi(HWND window) {
  if (GetDpiForWindowFunction entry = GetDpiForWindowEntry(); entry != nullptr && window != nullptr) {
    // A result of 0 falls back to the screen's value.
    if (const UINT dpi = entry(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// MulDiv rounds: 7 at 120 gives 8.75, which rounds to 9.
int ScaleToDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

}  // namespace torva::platform::win32
