#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/posix/temp_file_registry.h"

namespace torva::platform::posix {
namespace {

std::string CurrentNative() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::string Reason(int error) { return std::strerror(error); }

// Blocking again once open: only the open itself must not wait (a pipe
// without a writer or reader would hold it for ever).
void BlockingAgain(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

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
  const std::string native = Native(path);
  const bool removed = unlink(native.c_str()) == 0;
  // Only now: a signal in between still finds the file registered.
  ForgetTempFile(native);
  return removed;
}

std::string PosixFileSystem::ReadFile(const std::u16string& path, std::size_t max_bytes) {
  const std::string native = Native(path);
  auto fail = [&](int error) {
    return FileError(FillText(texts::kCannotOpenFile, {native, Reason(error)}));
  };
  auto too_large = [&](const std::string& size) {
    return FileError(FillText(texts::kFileTooLarge, {native, size, std::to_string(max_bytes)}));
  };
  Descriptor file(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) throw fail(errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw fail(errno);
  if (S_ISDIR(info.st_mode)) throw fail(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    // A pipe, a device or a socket is no file to read a configuration from.
    throw FileError(FillText(texts::kCannotOpenFile, {native, texts::kNotRegularFile}));
  }
  BlockingAgain(file.get());
  // Others may read the file meanwhile, but not write it.
  if (flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw fail(errno);
  if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    throw too_large(std::to_string(info.st_size));
  }
  // A device or a pipe has no size to test first: one byte beyond the bound
  // is enough to know it is too much.
  const std::size_t read_limit = max_bytes == kNoSizeLimit ? max_bytes : max_bytes + 1;
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < read_limit) {
    const std::size_t wanted = std::min(sizeof chunk, read_limit - bytes.size());
    const ssize_t got = read(file.get(), chunk, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError(FillText(texts::kCannotReadFile, {native, Reason(errno)}));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.size() > max_bytes) throw too_large(FillText(texts::kMoreThan, {std::to_string(max_bytes)}));
  return bytes;
}

void PosixFileSystem::WriteFile(const std::u16string& path, const std::string& bytes) {
  const std::string native = Native(path);
  // A temporary file is read back from the cache and deleted soon after, so
  // flushing it would only wait for the disk; NFS still reports a refused
  // write at the close, which is checked.
  Write(native, native, bytes, true, !IsRegisteredTempFile(native));
}

bool PosixFileSystem::PublishFile(const std::u16string& path, const std::string& bytes, bool replace) {
  const std::string native = Native(path);
  const std::size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  // Hidden, in the same folder (a rename never crosses file systems), and
  // this process's own; deleted also when a signal ends the program while
  // it is written.
  const std::string partial = folder + "." + base + "." + std::to_string(getpid()) + ".tmp";
  unlink(partial.c_str());
  const bool covered = RegisterTempFile(partial);
  const auto forget = [&] {
    if (covered) ForgetTempFile(partial);
  };
  try {
    if (!Write(partial, native, bytes, false, true)) {
      throw FileError(FillText(texts::kCannotCreateFile, {native, Reason(EEXIST)}));
    }
  } catch (const FileError&) {
    forget();
    throw;
  }
  int published = replace ? rename(partial.c_str(), native.c_str())
                          : renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, native.c_str(), RENAME_NOREPLACE);
  if (published != 0 && !replace && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // A file system that cannot rename without replacing: a second name,
    // which never replaces either, then the partial one goes.
    published = link(partial.c_str(), native.c_str());
    if (published == 0) unlink(partial.c_str());
  }
  const int error = errno;
  if (published != 0) {
    unlink(partial.c_str());
    forget();
    if (!replace && error == EEXIST) return false;
    if (error == EPERM || error == ENOTSUP) {
      // Nor links (a FAT disk): the file is written under its name directly.
      return Write(native, native, bytes, replace, true);
    }
    throw FileError(FillText(texts::kCannotCreateFile, {native, Reason(error)}));
  }
  forget();
  return true;
}

bool PosixFileSystem::Write(const std::string& native, const std::string& shown, const std::string& bytes,
                            bool replace, bool flush) {
  auto fail_create = [&](int error) {
    return FileError(FillText(texts::kCannotCreateFile, {shown, Reason(error)}));
  };
  auto fail_write = [&](int error) {
    return FileError(FillText(texts::kCannotWriteFile, {shown, Reason(error)}));
  };
  // Whether this call made the file, so that a failure takes it away again.
  bool created = true;
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && !replace) return false;
  if (fd < 0 && errno == EEXIST) {
    created = false;
    // Not truncated yet: a file another process is writing must not be cut
    // short under it, and a device or pipe cannot be truncated at all. Not
    // waiting either: a named pipe nobody reads fails (ENXIO) instead of
    // holding the program; one that is read (standard output) is written.
    fd = open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  }
  Descriptor file(fd);
  if (file.get() < 0) throw fail_create(errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw fail_create(errno);
  if (S_ISDIR(info.st_mode)) throw fail_create(EISDIR);
  if (S_ISSOCK(info.st_mode)) throw FileError(FillText(texts::kCannotCreateFile, {shown, texts::kNotRegularFile}));
  BlockingAgain(file.get());
  const bool regular = S_ISREG(info.st_mode);
  // Once this file was emptied (or made) here, a failure must not leave it
  // empty or cut short: it goes. Only the very file opened is unlinked, never
  // a device, and never the file a link leads to (that one is emptied).
  bool emptied = created;
  auto discard = [&] {
    if (!emptied) return;
    struct stat named {};
    if (lstat(native.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
        named.st_ino == info.st_ino) {
      unlink(native.c_str());
      ForgetTempFile(native);
    } else if (file.get() >= 0 && ftruncate(file.get(), 0) != 0) {
      // Nothing more can be done for it; the write error is what counts.
    }
  };
  if (regular) {
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      discard();
      throw fail_create(error);
    }
    // An empty file is left as it is: on ext4 truncating a file makes its
    // close start writing the new data to the disk at once, which a
    // temporary copy of a secret must never be, and which costs the wait.
    if (info.st_size != 0 && ftruncate(file.get(), 0) != 0) {
      const int error = errno;
      discard();
      throw fail_create(error);
    }
    emptied = true;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      discard();
      throw fail_write(error);
    }
    done += static_cast<std::size_t>(put);
  }
  if (!regular) {
    if (!file.Close()) throw fail_write(errno);
    return true;
  }
  // The disk may refuse the data only when it is flushed (a full disk on
  // NFS, a quota): ask now, while the file can still be taken away.
  if (flush && fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) {
    const int error = errno;
    discard();
    throw fail_write(error);
  }
  if (!file.Close()) {
    const int error = errno;
    discard();
    throw fail_write(error);
  }
  return true;
}

std::u16string PosixFileSystem::TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string native = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::u16string folder = drives_.ToWindows(native);
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

std::u16string PosixFileSystem::CreateTempFile(const std::u16string& folder,
                                               const std::u16string& prefix,
                                               std::string* reason) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  const auto failed = [&](const std::string& why) {
    if (reason != nullptr) *reason = why;
    return std::u16string();
  };
  std::u16string base = folder;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  // No signal may come between the making of the file and its registration:
  // it would find a file it does not know to delete.
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int signal_number : TempFileSignals()) sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  struct Unblock {
    const sigset_t* previous;
    ~Unblock() { pthread_sigmask(SIG_SETMASK, previous, nullptr); }
  } unblock{&previous};

  // The kernel's generator: std::random_device first asks the processor what
  // it offers, and each such question stops a virtual machine for microseconds.
  unsigned number = 0;
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof number)) {
    number = static_cast<unsigned>(getpid());
  }
  number &= 0xFFFF;
  // The name space holds 65535 numbers; try each at most once.
  for (int attempt = 0; attempt < 0xFFFF; ++attempt, number = (number + 1) & 0xFFFF) {
    if (number == 0) number = 1;
    std::u16string digits;
    for (unsigned rest = number; rest != 0; rest >>= 4) digits.insert(digits.begin(), kHex[rest & 0xF]);
    const std::u16string name = base + prefix + digits + u".TMP";
    const std::string native = Native(name);
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      if (!RegisterTempFile(native)) {
        unlink(native.c_str());
        return failed(texts::kTooManyTempFiles);
      }
      return name;
    }
    if (errno != EEXIST) return failed(Reason(errno));
  }
  return failed(Reason(EEXIST));
}

std::string PosixFileSystem::DisplayName(const std::u16string& path) { return Native(path); }

}  // namespace torva::platform::posix
