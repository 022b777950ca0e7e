#pragma once
// Whether the Linux window can be shown at all. Qt aborts the whole process when
// it finds no display, so the program looks first and says what to do.

#include <string_view>

namespace torva::platform::posix {

// True when one of the places Qt shows windows on is there: an X display, a
// Wayland display, or a Qt platform that needs neither (offscreen, vnc, ...).
// Each value is that environment variable, empty when unset.
bool DisplayAvailable(std::string_view display, std::string_view wayland_display, std::string_view qt_platform);

// The same, read from this process's environment.
bool DisplayAvailable();

}  // namespace torva::platform::posix
