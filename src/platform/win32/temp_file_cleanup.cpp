#include "platform/win32/temp_file_cleanup.h"

#include <windows.h>

#include <mutex>
#include <set>

namespace torva::platform::win32 {
namespace {

// The console handler runs on a thread of its own.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::set<std::wstring>& Files() {
  static std::set<std::wstring> files;
  return files;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  DeleteRememberedTempFiles();
  // Not handled: the process then ends as it would have without us.
  return FALSE;
}

}  // namespace

bool RememberTempFile(const std::wstring& path) {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  if (!installed) return false;
  std::lock_guard<std::mutex> guard(Lock());
  Files().insert(path);
  return true;
}

void ForgetTempFile(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(Lock());
  Files().erase(path);
}

void DeleteRememberedTempFiles() {
  std::lock_guard<std::mutex> guard(Lock());
  for (const std::wstring& path : Files()) DeleteFileW(path.c_str());
  Files().clear();
}

}  // namespace torva::platform::win32
