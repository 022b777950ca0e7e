/*
 * Reads the local wall-clock time to the second, dropping milliseconds and weekday.
 */
#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace torva::platform::win32 {

LocalDateTime Win32Clock::Now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace torva::platform::win32
