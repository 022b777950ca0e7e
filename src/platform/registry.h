#pragma once
// Read-only access to HKEY_LOCAL_MACHINE, as a 32-bit program sees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torva::platform {

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // True when the key holds a value of that name (names compare without
  // regard to case), whatever its type.
  virtual bool ValueExists(const std::u16string& name) const = 0;

  // A 32-bit integer value. Raises RegistryError "Failed to get data for '%s'"
  // when absent, "Invalid data type for '%s'" when not a 32-bit integer.
  virtual std::int32_t ReadInteger(const std::u16string& name) const = 0;

  // A binary value of at most `buffer_size` bytes. Raises RegistryError
  // "Invalid data type for '%s'" when it is absent, not binary, or larger.
  virtual std::vector<std::uint8_t> ReadBinary(const std::u16string& name,
                                               std::size_t buffer_size) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Key paths are relative to HKEY_LOCAL_MACHINE, with backslashes; a leading
  // or trailing backslash is allowed; names compare without regard to case.
  virtual bool KeyExists(const std::u16string& path) const = 0;

  // The key opened for reading, or nullptr when it does not exist.
  virtual std::unique_ptr<RegistryKey> OpenKey(const std::u16string& path) const = 0;
};

}  // namespace torva::platform
