/*
 * An interface whose Now gives the local date and time as separate calendar fields, implemented by
 * a platform.
 */
#pragma once
// The local clock.

namespace torva::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
};

}  // namespace torva::platform
