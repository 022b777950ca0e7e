// The window tests share one application object, made before the first test
// and destroyed before the process ends (a static one would outlive the
// toolkit's own data).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/qt/qt_application.h"
#include "support/temp_folder.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The widgets are real, the screen is not: no display is needed, also when
  // the build lists the tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A home of their own, so that the tests neither read nor change the
  // user's settings, and can see what the windows would leave there.
  torva::test::TempFolder home;
  std::filesystem::create_directories(home / "config");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  torva::platform::qt::GuardedApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
