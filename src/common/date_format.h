#pragma once
// Date and time formatting with patterns: yyyy year, mm month, dd day,
// hh hour (24-hour clock), nn minute, ss second, each with leading zeros;
// every other character is copied.

#include <string>

#include "platform/clock.h"

namespace torva {

std::u16string FormatDateTime(const std::u16string& pattern, const platform::LocalDateTime& when);

}  // namespace torva
