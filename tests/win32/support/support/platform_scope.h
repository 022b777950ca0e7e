#pragma once
// The Windows counterpart of the shared tests' platform set-up: installs the
// real Win32 services for one test and puts back what was installed before.
// It takes the place of tests/support/platform_scope.h in the Windows build.

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_code_page.h"
#include "platform/win32/win32_file_system.h"

namespace torva::test {

// The real file system, with the current folder and the program file name
// reported as the test says (empty: as they really are).
class ScriptedFileSystem : public platform::win32::Win32FileSystem {
 public:
  std::u16string current_folder;
  std::u16string program_file;

  std::u16string CurrentFolder() override {
    return current_folder.empty() ? Win32FileSystem::CurrentFolder() : current_folder;
  }
  std::u16string ProgramFileName() override {
    return program_file.empty() ? Win32FileSystem::ProgramFileName() : program_file;
  }
};

// A clock that gives the time it was set to.
class FixedClock : public platform::Clock {
 public:
  platform::LocalDateTime now{2026, 3, 7, 14, 5, 9};
  platform::LocalDateTime Now() override { return now; }
};

class PlatformScope {
 public:
  explicit PlatformScope(int code_page = 1252);
  ~PlatformScope();
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

  void Apply();

  platform::Services services;
  ScriptedFileSystem files;
  platform::win32::Win32CodePage code_page;
  FixedClock clock;

 private:
  platform::Services previous_;
};

}  // namespace torva::test
