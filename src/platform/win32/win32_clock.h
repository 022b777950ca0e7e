#pragma once

#include "platform/clock.h"

namespace torva::platform::win32 {

// The local clock (GetLocalTime).
class Win32Clock : public Clock {
 public:
  LocalDateTime Now() override;
};

}  // namespace torva::platform::win32
