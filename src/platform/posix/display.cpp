#include "platform/posix/display.h"

#include <array>
#include <cstdlib>

namespace torva::platform::posix {
namespace {

// Qt's platforms that draw without an X or Wayland display.
constexpr std::array<std::string_view, 7> kPlatformsWithoutDisplay = {
    "offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"};

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// QT_QPA_PLATFORM is a list tried in order ("wayland;xcb"), each entry a
// name with options after a colon ("vnc:size=800x600").
bool NamesPlatformWithoutDisplay(std::string_view qt_platform) {
  while (!qt_platform.empty()) {
    const std::size_t end = qt_platform.find(';');
    const std::string_view entry = qt_platform.substr(0, end);
    const std::string_view name = entry.substr(0, entry.find(':'));
    for (std::string_view known : kPlatformsWithoutDisplay) {
      if (name == known) return true;
    }
    qt_platform = end == std::string_view::npos ? std::string_view() : qt_platform.substr(end + 1);
  }
  return false;
}

}  // namespace

bool DisplayAvailable(std::string_view display, std::string_view wayland_display, std::string_view qt_platform) {
  return !display.empty() || !wayland_display.empty() || NamesPlatformWithoutDisplay(qt_platform);
}

bool DisplayAvailable() {
  return DisplayAvailable(Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("QT_QPA_PLATFORM"));
}

}  // namespace torva::platform::posix
