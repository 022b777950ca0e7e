#pragma once
// Date and time formatting with patterns: yyyy year, mm month, dd day,
// hh hour (24-hour clock), nn minute, ss second, each with leading zeros;
// every other character is copied.

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace torva {

std::u16string FormatDateTime(const std::u16string& pattern, const platform::LocalDateTime& when);

// "yyyy-mm-dd hh:mm:ss", as SQL Server writes a time with style 120, read
// back; nothing for any other text or an impossible month, day, hour,
// minute or second.
std::optional<platform::LocalDateTime> ParseDateTime(const std::u16string& text);

// A span of time as a clock shows it: "mm:ss", "h:mm:ss" from the first
// hour on; a negative span is 00:00.
std::string ClockOf(std::chrono::seconds span);

}  // namespace torva
