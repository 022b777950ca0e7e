#pragma once
// Conversions between the system's UTF-16 text and UTF-8, which file names
// on Linux, Qt and the database driver use.

#include <string>
#include <string_view>

namespace torva {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

}  // namespace torva
