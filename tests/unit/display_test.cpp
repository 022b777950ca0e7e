/*
 * Tests DisplayAvailable, which decides from DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM whether
 * the window can open.
 */
#include "platform/posix/display.h"

#include <gtest/gtest.h>

#include <string>

namespace torva::platform::posix {
namespace {

TEST(Display, TheWindowNeedsADisplayOrAPlatformWithoutOne) {
  struct Case {
    std::string display;
    std::string wayland_display;
    std::string qt_platform;
    bool available;
  };
  // A non-empty DISPLAY or WAYLAND_DISPLAY is enough; without one, some entry of the ';'-separated
  // list must name, before any ':' options, a platform that needs no display, so "offscreenx" and
  // a bare "wayland" fail.
  const Case cases[] = {
      {"", "", "", false},
      {":0", "", "", true},
      {"", "wayland-0", "", true},
      {"", "", "offscreen", true},
      {"", "", "minimal", true},
      {"", "", "vnc:size=800x600", true},
      {"", "", "wayland;offscreen", true},  // Qt tries each in turn
      {"", "", "xcb", false},
      {"", "", "wayland", false},
      {"", "", "wayland;xcb", false},
      {"", "", "offscreenx", false},
      {"", "", ";", false},
      {":0", "", "xcb", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayAvailable(c.display, c.wayland_display, c.qt_platform), c.available)
        << "DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland_display << " QT_QPA_PLATFORM=" << c.qt_platform;
  }
}

}  // namespace
}  // namespace torva::platform::posix
