#pragma once
// Installs the real platform services of the build (Linux or Win32) for one
// test and puts back what was installed before when it goes away.
// Individual services can be replaced by the test's own (a clock that stands
// still, a database double, ...).

#include <memory>
#include <string>

#include "platform/platform.h"
#ifdef _WIN32
#include "platform/win32/win32_code_page.h"
#include "platform/win32/win32_file_system.h"
#else
#include "platform/posix/posix_code_page.h"
#include "platform/posix/posix_file_system.h"
#endif

namespace torva::test {

#ifdef _WIN32
using NativeFileSystem = platform::win32::Win32FileSystem;
using NativeCodePage = platform::win32::Win32CodePage;
#else
using NativeFileSystem = platform::posix::PosixFileSystem;
using NativeCodePage = platform::posix::PosixCodePage;
#endif

// The real file system, with the current folder and the program file name
// reported as the test says (empty: as they really are).
class ScriptedFileSystem : public NativeFileSystem {
 public:
  std::u16string current_folder;
  std::u16string program_file;

  std::u16string CurrentFolder() override {
    return current_folder.empty() ? NativeFileSystem::CurrentFolder() : current_folder;
  }
  std::u16string ProgramFileName() override {
    return program_file.empty() ? NativeFileSystem::ProgramFileName() : program_file;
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

  // Installs the services as they are now (after a test replaced some).
  void Apply();

  platform::Services services;
  ScriptedFileSystem files;
  NativeCodePage code_page;
  FixedClock clock;

 private:
  platform::Services previous_;
};

}  // namespace torva::test
