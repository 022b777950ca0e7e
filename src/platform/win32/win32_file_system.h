#pragma once
// The file system on Windows: native paths, the shell's long names, the
// user's temporary folder.

#include <string>

#include "platform/file_system.h"

namespace torva::platform::win32 {

class Win32FileSystem : public FileSystem {
 public:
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

 private:
  // Writes the file `name`, naming `shown` in errors; false only when
  // `replace` is false and the file exists. `flush` waits for the disk.
  bool Write(const std::wstring& name, const std::u16string& shown, const std::string& bytes, bool replace,
             bool flush);
};

}  // namespace torva::platform::win32
