#pragma once
// The file system on Linux, seen through the Windows drive map.

#include <string>

#include "platform/file_system.h"
#include "platform/posix/drive_map.h"

namespace torva::platform::posix {

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(DriveMap drives = DriveMap::FromEnvironment());

  std::u16string CurrentFolder() override;
  std::u16string ProgramFileName() override;
  std::u16string LongPath(const std::u16string& path) override;
  bool FileExists(const std::u16string& path) override;
  bool RemoveFile(const std::u16string& path) override;
  using FileSystem::ReadFile;
  std::string ReadFile(const std::u16string& path, std::size_t max_bytes) override;
  void WriteFile(const std::u16string& path, const std::string& bytes) override;
  bool PublishFile(const std::u16string& path, const std::string& bytes, bool replace) override;
  std::u16string TempFolder() override;
  std::u16string CreateTempFile(const std::u16string& folder, const std::u16string& prefix,
                                std::string* reason) override;
  std::string DisplayName(const std::u16string& path) override;

  // The native path for a Windows path, relative ones taken from the current folder.
  std::string Native(const std::u16string& path) const;

 private:
  // Writes the native file, naming `shown` in errors; false only when
  // `replace` is false and the file exists. `flush` waits for the disk.
  bool Write(const std::string& native, const std::string& shown, const std::string& bytes, bool replace,
             bool flush);

  DriveMap drives_;
};

}  // namespace torva::platform::posix
