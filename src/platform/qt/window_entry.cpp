#include "platform/window_entry.h"

#include <fontconfig/fontconfig.h>

#include <exception>
#include <thread>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ui.h"

extern "C" int torva_run_window(char* program_name, const torva::platform::Services* services) {
  using namespace torva;
  // Qt takes options of its own from the arguments it is given ("-platform
  // xcb" even after "--"); the command line is the program's alone, so Qt
  // gets only the program's name.
  int qt_argc = 1;
  char* qt_argv[] = {program_name, nullptr};
  // Fontconfig reads its configuration and every font cache the first time a
  // window asks for a font, which held up the first picture by several
  // milliseconds. Started now, that runs on another core while Qt connects
  // to the display, and is done before the first window is made.
  std::jthread font_setup([] { FcInit(); });
  platform::qt::GuardedApplication qt_application(qt_argc, qt_argv);
  font_setup.join();
  platform::qt::QtApplication application;
  platform::qt::QtUi ui;
  platform::Services with_window = *services;
  with_window.application = &application;
  with_window.ui = &ui;
  platform::Install(with_window);
  int exit_code = kExitDone;
  try {
    exit_code = RunStartupSequence();
  } catch (const std::exception& error) {
    // An error that escaped start-up (reading or restoring the
    // configuration) ends the program through the error box.
    application.ShowException(error.what());
    exit_code = kExitBatchFailed;
  }
  // The application object and the interface end with this function.
  platform::Install(*services);
  return exit_code;
}
