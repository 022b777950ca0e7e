// Program entry: installs the Linux platform services, then runs the window
// or the headless mode the command line asks for.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/posix/display.h"
#include "app/headless.h"
#include "app/run_mode.h"
#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/odbc/odbc_database.h"
#include "platform/platform.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/core_dumps.h"
#include "platform/posix/file_size_limit.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_code_page.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/system_reasons.h"
#include "platform/posix/window_module.h"

namespace {

// A file name typed on this command line is a Linux path and names exactly
// one file: a relative one is made absolute here, so that the Windows view
// of the file system (which finds names without regard to case, as Wine
// does) never replaces small.sql when SMALL.SQL was asked for. Standard
// output ("-") and names already in the Windows form stay as they are.
std::u16string AsLinuxPath(const std::u16string& name) {
  const bool windows_form = name.size() >= 2 && name[1] == u':';
  if (name == u"-" || name.empty() || name[0] == u'/' || name[0] == u'\\' || windows_form) return name;
  char current[4096];
  if (getcwd(current, sizeof current) == nullptr) return name;
  std::u16string folder = torva::FromUtf8(current);
  if (folder.back() != u'/') folder += u'/';
  return folder + name;
}

using namespace torva;

// The window layer is a module of its own, loaded only now: the console
// modes never map Qt and the libraries it brings.
int RunWindow(char* program_name, const platform::Services& services) {
  const platform::posix::WindowModule module = platform::posix::LoadWindowModule(
      platform::posix::WindowModuleCandidates(platform::posix::ProgramFolder(), TORVA_WINDOW_MODULE_FOLDER));
  if (module.run == nullptr) {
    std::fprintf(stderr, "%s\n", module.error.c_str());
    return kExitUsage;
  }
  return module.run(program_name, &services);
}

int RunWithoutWindow(const CommandLine& command_line, platform::Services services) {
  platform::posix::ConsoleUi ui(command_line.assume_yes);
  services.ui = &ui;
  platform::Install(services);
  int exit_code = kExitBatchFailed;
  try {
    exit_code = RunHeadless(command_line);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything formats a reason ("No existe el fichero o el directorio").
  platform::posix::UseUsersLanguageForSystemReasons();
  // The password is read into this process: it must never reach a core file.
  platform::posix::DisableCoreDumps();
  platform::posix::IgnoreFileSizeLimitSignal();
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8(argv[i]));

  ProgramStart start;
  // What --help says of this build: its interrupted runs, the window's
  // display, and what the Linux layers read in place of Windows' facilities.
  start.usage_paragraphs = texts::kLinuxUsage;
  start.change_folder = [](const std::u16string& folder) -> std::optional<std::string> {
    if (chdir(ToUtf8(folder).c_str()) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
  };
  start.prepare = [](CommandLine& command_line) -> std::optional<int> {
    command_line.script_file = AsLinuxPath(command_line.script_file);
    // Without a display Qt would abort the process; the console modes still work.
    if (command_line.mode == Mode::kWindow && !platform::posix::DisplayAvailable()) {
      std::fprintf(stderr, "%s\n", texts::kNoDisplay);
      return kExitUsage;
    }
    return std::nullopt;
  };
  start.run = [&](const CommandLine& command_line, std::vector<std::u16string> window_arguments) {
    platform::posix::PosixFileSystem files;
    platform::posix::PosixClock clock;
    std::unique_ptr<platform::posix::PosixCodePage> code_page;
    try {
      code_page = platform::posix::PosixCodePage::FromEnvironment();
    } catch (const platform::PlatformError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return kExitUsage;
    }
    // Read only by a run that restores a missing TORVA.CFG from it.
    platform::posix::LazyMachineRegistry registry(
        [&](const std::string& bytes) { return code_page->Decode(bytes); });
    platform::odbc::OdbcDatabase database;
    platform::Services services;
    services.files = &files;
    services.clock = &clock;
    services.code_page = code_page.get();
    services.registry = &registry;
    services.database = &database;
    services.arguments = std::move(window_arguments);
    return RunChosenMode(command_line, services,
                         {RunWithoutWindow, [&](const platform::Services& window_services) {
                            return RunWindow(argv[0], window_services);
                          }});
  };
  return StartProgram(arguments, start);
}
