#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/unicode.h"
#include "platform/error.h"

namespace torva::platform::posix {
namespace {

std::string CurrentNative() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::string Reason(int error) { return std::strerror(error); }

// Closes the descriptor when the scope ends, whatever path leaves it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close itself succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

PosixFileSystem::PosixFileSystem(DriveMap drives) : drives_(std::move(drives)) {}

std::string PosixFileSystem::Native(const std::u16string& path) const {
  return drives_.ToNative(path, CurrentNative());
}

std::u16string PosixFileSystem::CurrentFolder() {
  const std::string current = CurrentNative();
  if (current.empty()) return {};
  return drives_.ToWindows(current);
}

std::u16string PosixFileSystem::ProgramFileName() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return drives_.ToWindows(std::string(buffer, static_cast<std::size_t>(length)));
}

std::u16string PosixFileSystem::LongPath(const std::u16string& path) {
  if (path.empty()) return path;
  char buffer[PATH_MAX];
  if (realpath(Native(path).c_str(), buffer) == nullptr) return path;
  return drives_.ToWindows(buffer);
}

bool PosixFileSystem::FileExists(const std::u16string& path) {
  if (path.empty()) return false;
  struct stat info {};
  return stat(Native(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool PosixFileSystem::RemoveFile(const std::u16string& path) {
  if (path.empty()) return false;
  return unlink(Native(path).c_str()) == 0;
}

std::string PosixFileSystem::ReadFile(const std::u16string& path) {
  const std::string native = Native(path);
  auto fail = [&](int error) {
    return FileError("Cannot open file \"" + native + "\". " + Reason(error));
  };
  Descriptor file(open(native.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw fail(errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw fail(errno);
  if (S_ISDIR(info.st_mode)) throw fail(EISDIR);
  // Others may read the file meanwhile, but not write it.
  if (flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw fail(errno);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot read file \"" + native + "\". " + Reason(errno));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

void PosixFileSystem::WriteFile(const std::u16string& path, const std::string& bytes) {
  const std::string native = Native(path);
  auto fail_create = [&](int error) {
    return FileError("Cannot create file \"" + native + "\". " + Reason(error));
  };
  // Truncate only once the lock is held, so that a file another process is
  // writing is never cut short under it.
  Descriptor file(open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) throw fail_create(errno);
  struct stat info {};
  if (fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) throw fail_create(EISDIR);
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw fail_create(errno);
  if (ftruncate(file.get(), 0) != 0) throw fail_create(errno);
  auto fail_write = [&](int error) {
    return FileError("Cannot write file \"" + native + "\". " + Reason(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw fail_write(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  if (!file.Close()) throw fail_write(errno);
}

std::u16string PosixFileSystem::TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string native = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::u16string folder = drives_.ToWindows(native);
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

std::u16string PosixFileSystem::CreateTempFile(const std::u16string& folder,
                                               const std::u16string& prefix) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string base = folder;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  std::random_device seed;
  unsigned number = seed() & 0xFFFF;
  // The name space holds 65535 numbers; try each at most once.
  for (int attempt = 0; attempt < 0xFFFF; ++attempt, number = (number + 1) & 0xFFFF) {
    if (number == 0) number = 1;
    std::u16string digits;
    for (unsigned rest = number; rest != 0; rest >>= 4) digits.insert(digits.begin(), kHex[rest & 0xF]);
    const std::u16string name = base + prefix + digits + u".TMP";
    const int fd = open(Native(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string PosixFileSystem::DisplayName(const std::u16string& path) { return Native(path); }

}  // namespace torva::platform::posix
