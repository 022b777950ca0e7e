#include "platform/win32/win32_file_system.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/win32/owner_only_security.h"
#include "platform/win32/temp_file_cleanup.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {
namespace {

// Closes the handle on every path out of a scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes now and reports whether the close itself succeeded.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// Calls `get(buffer, size)`, which gives the length written or the size
// needed, with a buffer grown until the text fits.
template <typename Getter>
std::wstring GrowingBuffer(Getter get) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = get(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(static_cast<std::size_t>(length) * 2);
  }
  return {};
}

}  // namespace

std::u16string Win32FileSystem::CurrentFolder() {
  return FromWide(GrowingBuffer([](wchar_t* buffer, DWORD size) {
    return GetCurrentDirectoryW(size, buffer);
  }));
}

std::u16string Win32FileSystem::ProgramFileName() {
  return FromWide(GrowingBuffer([](wchar_t* buffer, DWORD size) {
    // A name cut to the buffer gives the buffer's size back.
    return GetModuleFileNameW(nullptr, buffer, size);
  }));
}

std::u16string Win32FileSystem::LongPath(const std::u16string& path) {
  if (path.empty()) return path;
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop)) || desktop == nullptr) return path;
  std::wstring display = Wide(path);
  PIDLIST_RELATIVE items = nullptr;
  std::u16string result = path;
  if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, display.data(), nullptr, &items,
                                          nullptr)) &&
      items != nullptr) {
    // The shell's path limit, terminator included: a longer path is refused.
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(items), buffer)) {
      result = FromWide(buffer);
    }
    CoTaskMemFree(items);
  }
  desktop->Release();
  return result;
}

bool Win32FileSystem::FileExists(const std::u16string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::RemoveFile(const std::u16string& path) {
  if (path.empty()) return false;
  const std::wstring name = Wide(path);
  const bool removed = DeleteFileW(name.c_str()) != 0;
  // Only now: an event in between still finds the file registered.
  ForgetTempFile(name);
  return removed;
}

std::string Win32FileSystem::ReadFile(const std::u16string& path, std::size_t max_bytes) {
  // Others may read the file meanwhile, but not write it.
  FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    throw FileError(FillText(texts::kCannotOpenFile, {ToUtf8(path), ErrorText(GetLastError())}));
  }
  const auto too_large = [&](const std::string& size) {
    return FileError(FillText(texts::kFileTooLarge, {ToUtf8(path), size, std::to_string(max_bytes)}));
  };
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) == FILE_TYPE_DISK && GetFileSizeEx(file.get(), &size) &&
      static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    throw too_large(std::to_string(size.QuadPart));
  }
  // A device or a pipe has no size to test first: one byte beyond the bound
  // is enough to know it is too much.
  const std::size_t read_limit = max_bytes == kNoSizeLimit ? max_bytes : max_bytes + 1;
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < read_limit) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, read_limit - bytes.size()));
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, wanted, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // the writer of a pipe is done
      throw FileError(FillText(texts::kCannotReadFile, {ToUtf8(path), ErrorText(error)}));
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  if (bytes.size() > max_bytes) throw too_large(FillText(texts::kMoreThan, {std::to_string(max_bytes)}));
  return bytes;
}

void Win32FileSystem::WriteFile(const std::u16string& path, const std::string& bytes) {
  Write(Wide(path), path, bytes, true, false);
}

bool Win32FileSystem::PublishFile(const std::u16string& path, const std::string& bytes, bool replace) {
  const std::wstring name = Wide(path);
  // In the same folder (a move never crosses volumes) and this process's
  // own; deleted also when a console event ends the program meanwhile.
  const std::wstring partial = name + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  DeleteFileW(partial.c_str());
  const bool covered = RememberTempFile(partial);
  const auto forget = [&] {
    if (covered) ForgetTempFile(partial);
  };
  try {
    if (!Write(partial, path, bytes, false, true)) {
      throw FileError(FillText(texts::kCannotCreateFile, {ToUtf8(path), ErrorText(ERROR_FILE_EXISTS)}));
    }
  } catch (const FileError&) {
    forget();
    throw;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(partial.c_str(), name.c_str(), flags)) {
    const DWORD error = GetLastError();
    DeleteFileW(partial.c_str());
    forget();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return false;
    throw FileError(FillText(texts::kCannotCreateFile, {ToUtf8(path), ErrorText(error)}));
  }
  forget();
  return true;
}

bool Win32FileSystem::Write(const std::wstring& name, const std::u16string& shown, const std::string& bytes,
                            bool replace, bool flush) {
  // No sharing: the file is held exclusively while it is written; a file
  // another program has open is not touched. An existing file keeps its
  // security (the owner-only temporary files).
  FileHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                              replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (!replace && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) return false;
    throw FileError(FillText(texts::kCannotCreateFile, {ToUtf8(shown), ErrorText(error)}));
  }
  // A file emptied (or made) here must not stay empty or cut short when the
  // writing fails: it goes. A device or a pipe just receives the bytes.
  const bool on_disk = GetFileType(file.get()) == FILE_TYPE_DISK;
  const auto fail_write = [&](DWORD error) {
    if (on_disk) {
      file.Close();
      DeleteFileW(name.c_str());
      ForgetTempFile(name);
    }
    return FileError(FillText(texts::kCannotWriteFile, {ToUtf8(shown), ErrorText(error)}));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD put = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &put, nullptr) || put == 0) {
      throw fail_write(GetLastError());
    }
    done += put;
  }
  // The disk may refuse the data only when it is flushed: ask while the
  // file can still be taken away.
  if (flush && on_disk && !FlushFileBuffers(file.get())) throw fail_write(GetLastError());
  if (!file.Close()) throw fail_write(GetLastError());
  return true;
}

std::u16string Win32FileSystem::TempFolder() {
  std::u16string folder = FromWide(GrowingBuffer([](wchar_t* buffer, DWORD size) {
    return GetTempPathW(size, buffer);
  }));
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder;
}

std::u16string Win32FileSystem::CreateTempFile(const std::u16string& folder,
                                               const std::u16string& prefix,
                                               std::string* reason) {
  // The names GetTempFileNameW makes (up to three letters of the prefix, up
  // to four hexadecimal digits, ".TMP"), but the file is created here, with
  // its owner-only security from the first moment: GetTempFileNameW would
  // create it with the folder's inherited entries, and a handle opened in
  // that moment would keep its access after the entries were narrowed.
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string base = folder;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  base += prefix.substr(0, 3);
  std::unique_ptr<OwnerOnlySecurity> security;
  try {
    security = std::make_unique<OwnerOnlySecurity>();
  } catch (const PlatformError& error) {
    if (reason != nullptr) *reason = error.what();
    return {};
  }
  unsigned number = GetTickCount() & 0xFFFF;
  for (int attempt = 0; attempt < 0xFFFF; ++attempt, number = (number + 1) & 0xFFFF) {
    if (number == 0) number = 1;
    std::u16string digits;
    for (unsigned rest = number; rest != 0; rest >>= 4) digits.insert(digits.begin(), kHex[rest & 0xF]);
    const std::u16string name = base + digits + u".TMP";
    FileHandle file(CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, security->attributes(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
      file.Close();
      if (RememberTempFile(Wide(name))) return name;
      DeleteFileW(Wide(name).c_str());
      if (reason != nullptr) *reason = texts::kCannotWatchConsole;
      return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      if (reason != nullptr) *reason = ErrorText(error);
      return {};
    }
  }
  if (reason != nullptr) *reason = ErrorText(ERROR_FILE_EXISTS);
  return {};
}

std::string Win32FileSystem::DisplayName(const std::u16string& path) { return ToUtf8(path); }

}  // namespace torva::platform::win32
