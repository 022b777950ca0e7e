#pragma once
// Errors that the platform raises and the system lets through to the general
// error handler at the top of the event loop, which shows their message.

#include <stdexcept>
#include <string>

namespace torva::platform {

// A failure of a platform facility; what() is the UTF-8 text shown to the
// operator in the error box (for example: Cannot create file "/x/y.sql". ...).
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be created, opened, read or written.
class FileError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// A registry value that is absent or of the wrong kind.
class RegistryError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// Any failure reported by the database driver; what() carries its diagnostics.
class DatabaseError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

}  // namespace torva::platform
