/*
 * Opens keys under HKEY_LOCAL_MACHINE for reading, through the 32-bit view, and wraps each open
 * handle in a RegistryKey that closes it when destroyed. KeyExists opens a key and closes it at
 * once. OpenKey passes the handle to a Win32RegistryKey, or returns null when the open fails. The
 * value reads first query only the type and size, then read into a buffer. They throw
 * RegistryError, filled with the value's name, when a query fails or the type does not match.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {
namespace {

// RegOpenKeyExW takes no leading backslash; a trailing one is harmless but
// dropped as well.
std::wstring SubKey(const std::u16string& path) {
  // Strips every leading and trailing backslash, so "\SOFTWARE\X\" becomes "SOFTWARE\X"; a path
  // made only of backslashes becomes empty.
  std::size_t begin = 0;
  std::size_t end = path.size();
  while (begin < end && path[begin] == u'\\') ++begin;
  while (end > begin && path[end - 1] == u'\\') --end;
  return Wide(std::u16string_view(path).substr(begin, end - begin));
}

HKEY Open(const std::u16string& path) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SubKey(path).c_str(), 0,
                                       KEY_READ | KEY_WOW64_32KEY, &key);
  // Any failing status, including a missing key, becomes nullptr, and the status itself is
  // dropped.
  return status == ERROR_SUCCESS ? key : nullptr;
}

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  // Each object owns its handle; copying is deleted so the handle is closed exactly once.
  ~Win32RegistryKey() override { RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  bool ValueExists(const std::u16string& name) const override {
    return RegQueryValueExW(key_, Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }

  std::int32_t ReadInteger(const std::u16string& name) const override {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const std::wstring wide = Wide(name);
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      throw RegistryError(FillText(texts::kFailedToGetData, {ToUtf8(name)}));
    }
    // Only a REG_DWORD of exactly four bytes is accepted.
    if (type != REG_DWORD || size != sizeof(DWORD)) {
      throw RegistryError(FillText(texts::kInvalidDataType, {ToUtf8(name)}));
    }
    DWORD value = 0;
    // The type and size are checked again because the value may change between the two queries.
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD)) {
      throw RegistryError(FillText(texts::kFailedToGetData, {ToUtf8(name)}));
    }
    // The unsigned value is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(value);
  }

  std::vector<std::uint8_t> ReadBinary(const std::u16string& name,
                                       std::size_t buffer_size) const override {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const std::wstring wide = Wide(name);
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size > buffer_size) {
      throw RegistryError(FillText(texts::kInvalidDataType, {ToUtf8(name)}));
    }
    std::vector<std::uint8_t> data(size);
    // A zero-length value skips the second read and yields an empty vector.
    if (size > 0 && (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, data.data(), &size) !=
                         ERROR_SUCCESS ||
                     type != REG_BINARY)) {
      throw RegistryError(FillText(texts::kInvalidDataType, {ToUtf8(name)}));
    }
    // Shrinks to the size the second query reported.
    data.resize(size);
    return data;
  }

 private:
  HKEY key_;
};

}  // namespace

bool Win32Registry::KeyExists(const std::u16string& path) const {
  HKEY key = Open(path);
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

std::unique_ptr<RegistryKey> Win32Registry::OpenKey(const std::u16string& path) const {
  HKEY key = Open(path);
  if (key == nullptr) return nullptr;
  return std::make_unique<Win32RegistryKey>(key);
}

}  // namespace torva::platform::win32
