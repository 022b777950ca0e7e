// The window tests share one application object, made before the first test
// and destroyed before the process ends (a static one would outlive the
// toolkit's own data).

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qt/qt_application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The widgets are real, the screen is not: no display is needed, also when
  // the build lists the tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  torva::platform::qt::GuardedApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
