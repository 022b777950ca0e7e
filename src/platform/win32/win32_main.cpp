// Program entry of torva-convertidor.exe: installs the Win32 platform
// services, then opens the windows or runs the console mode the command line
// asks for.
// Arguments arrive as UTF-16 (wmain), never through the ANSI code page.

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/run_mode.h"
#include "app/startup.h"
#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/odbc/odbc_database.h"
#include "platform/platform.h"
#include "platform/win32/console_output.h"
#include "platform/win32/console_ui.h"
#include "platform/win32/message_box_ui.h"
#include "platform/win32/win32_application.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_code_page.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_text.h"

namespace {

using namespace torva;
namespace win32 = torva::platform::win32;

// COM for the user-interface thread (single-threaded apartment), which the
// shell's parsing of the installation folder uses.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};



int RunWithoutWindow(const CommandLine& command_line, platform::Services services) {
  win32::ConsoleUi ui(command_line.assume_yes);
  services.ui = &ui;
  platform::Install(services);
  int exit_code = kExitBatchFailed;
  try {
    exit_code = RunHeadless(command_line);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::fflush(stderr);
  }
  return exit_code;
}

int RunWindow(platform::Services services) {
  // Started from Explorer, the console that Windows opened for the program
  // holds nothing worth seeing behind the windows.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  win32::MessageBoxUi ui(kApplicationTitle);
  win32::Win32Application application;
  services.ui = &ui;
  services.application = &application;
  platform::Install(services);
  // The boxes of a missing configuration or a refused login end the
  // sequence, and the program, with 0 as well.
  return RunStartupSequence();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  win32::ConsoleLines console_lines;
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(win32::FromWide(argv[i]));

  ProgramStart start;
  // What --help says of this build: its interrupted runs, the window, and
  // what the program reads of Windows.
  start.usage_paragraphs = texts::kWindowsUsage;
  start.change_folder = [](const std::u16string& folder) -> std::optional<std::string> {
    if (SetCurrentDirectoryW(win32::Wide(folder).c_str())) return std::nullopt;
    return win32::ErrorText(GetLastError());
  };
  start.prepare = [](CommandLine& command_line) -> std::optional<int> {
    // The script's bytes as they are, with the file's line ends: text mode
    // would put a CR before every LF, a second one before the script's own.
    if (command_line.mode == Mode::kScript && command_line.script_file == kStandardOutputName) {
      std::fflush(stdout);
      _setmode(_fileno(stdout), _O_BINARY);
    }
    return std::nullopt;
  };
  start.run = [](const CommandLine& command_line, std::vector<std::u16string> window_arguments) {
    ComApartment com;
    win32::Win32FileSystem files;
    win32::Win32Clock clock;
    win32::Win32CodePage code_page;
    win32::Win32Registry registry;
    // The script needs no server: the driver manager is not even loaded.
    std::optional<platform::odbc::OdbcDatabase> database;
    if (command_line.mode != Mode::kScript) database.emplace();
    platform::Services services;
    services.files = &files;
    services.clock = &clock;
    services.code_page = &code_page;
    services.registry = &registry;
    services.database = database ? &*database : nullptr;
    services.arguments = std::move(window_arguments);
    return RunChosenMode(command_line, services, {RunWithoutWindow, RunWindow});
  };
  return StartProgram(arguments, start);
}
