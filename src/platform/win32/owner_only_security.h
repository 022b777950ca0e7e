#pragma once
// A security descriptor that lets only the current user (and nobody by
// inheritance from the folder) open a file: for the plain copy of the
// configuration, which holds the server password while it exists.

#include <windows.h>

#include <vector>

namespace torva::platform::win32 {

class OwnerOnlySecurity {
 public:
  // Raises PlatformError when the current user's identity cannot be read.
  OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // For CreateFileW; valid while this object lives.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // The current user's security identifier.
  PSID user() { return user_.data(); }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace torva::platform::win32
