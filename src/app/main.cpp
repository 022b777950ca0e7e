// Program entry: installs the Linux platform services, then either writes the
// conversion script (--script, no window) or runs the window.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_code_page.h"
#include "platform/posix/posix_file_system.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ui.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace torva;
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8(argv[i]));
  const CommandLine command_line = ParseCommandLine(arguments);
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "%s\n", command_line.error.c_str());
    return kUsageError;
  }

  platform::posix::PosixFileSystem files;
  platform::posix::PosixClock clock;
  std::unique_ptr<platform::posix::PosixCodePage> code_page;
  try {
    code_page = platform::posix::PosixCodePage::FromEnvironment();
  } catch (const platform::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kUsageError;
  }
  platform::Services services;
  services.files = &files;
  services.clock = &clock;
  services.code_page = code_page.get();
  services.arguments = arguments;
  platform::Install(services);

  InitializeProcess();
  int exit_code = 0;
  if (command_line.script_file) {
    exit_code = WriteScriptCommand(command_line);
  } else {
    platform::qt::GuardedApplication qt_application(argc, argv);
    platform::qt::QtApplication application;
    platform::qt::QtUi ui;
    services.application = &application;
    services.ui = &ui;
    platform::Install(services);
    exit_code = RunStartupSequence();
    platform::Install({});
  }
  FinalizeProcess();
  return exit_code;
}
