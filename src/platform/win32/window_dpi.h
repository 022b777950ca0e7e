#pragma once
// Dots per inch: the windows were designed in pixels at 96.

#include <windows.h>

namespace torva::platform::win32 {

// The dots per inch of a window (of the system before it has one).
UINT WindowDpi(HWND window);
// `value` designed at 96 dots per inch, at `dpi`.
int ScaleToDpi(int value, UINT dpi);

}  // namespace torva::platform::win32
