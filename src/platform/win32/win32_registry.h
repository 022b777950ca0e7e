#pragma once
// HKEY_LOCAL_MACHINE of the real registry, read only, through its 32-bit
// view (KEY_WOW64_32KEY): the suite's 32-bit programs write their keys
// there, and a 64-bit program would otherwise look under another key.

#include "platform/registry.h"

namespace torva::platform::win32 {

class Win32Registry : public Registry {
 public:
  bool KeyExists(const std::u16string& path) const override;
  std::unique_ptr<RegistryKey> OpenKey(const std::u16string& path) const override;
};

}  // namespace torva::platform::win32
