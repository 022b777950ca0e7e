#pragma once

#include "platform/clock.h"

namespace torva::platform::posix {

// The local clock of the process's time zone.
class PosixClock : public Clock {
 public:
  LocalDateTime Now() override;
};

}  // namespace torva::platform::posix
