#include "platform/win32/console_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/unicode.h"

namespace torva::platform::win32 {
namespace {

// Never part of UTF-8 text: the byte the relay takes as "everything before
// me is on the console".
constexpr char kMark = '\xFF';

HANDLE HandleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

void WriteWide(HANDLE console, const wchar_t* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, text + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the next
// read completes.
std::size_t UnfinishedTail(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 3); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The pipe that stands in for the console on the streams, and the thread
// that empties it onto the console.
class Relay {
 public:
  Relay(HANDLE console, HANDLE read_end) : console_(console), read_end_(read_end) {
    thread_ = std::thread(&Relay::Run, this);
  }
  ~Relay() {
    thread_.join();
    CloseHandle(read_end_);
    CloseHandle(console_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  HANDLE console() const { return console_; }

  // Sends a mark behind what the streams wrote and waits for the thread to
  // reach it.
  void Drain(HANDLE write_end) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t mark = ++marks_sent_;
    DWORD written = 0;
    if (!WriteFile(write_end, &kMark, 1, &written, nullptr) || written != 1) {
      --marks_sent_;
      return;
    }
    reached_.wait(lock, [&] { return marks_seen_ >= mark || finished_; });
  }

 private:
  void Run() {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::uint64_t marks = 0;
      for (DWORD i = 0; i < got; ++i) {
        if (buffer[i] != kMark) {
          pending += buffer[i];
          continue;
        }
        Show(&pending, false);
        ++marks;
      }
      Show(&pending, true);
      if (marks > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_seen_ += marks;
        reached_.notify_all();
      }
    }
    Show(&pending, false);
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    reached_.notify_all();
  }

  // Writes the pending bytes as text, but for a sequence cut short at the
  // end when more may follow.
  void Show(std::string* pending, bool more_may_follow) {
    const std::size_t keep = more_may_follow ? UnfinishedTail(*pending) : 0;
    if (pending->size() == keep) return;
    const std::string bytes = pending->substr(0, pending->size() - keep);
    pending->erase(0, pending->size() - keep);
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) return;
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    WriteWide(console_, text.data(), text.size());
  }

  HANDLE console_;
  HANDLE read_end_;
  std::mutex mutex_;
  std::condition_variable reached_;
  std::uint64_t marks_sent_ = 0;
  std::uint64_t marks_seen_ = 0;
  bool finished_ = false;
  std::thread thread_;
};

// The process's relay while a ConsoleLines lives, and the streams it serves
// with the descriptors they had.
struct Relayed {
  Relay* relay = nullptr;
  int saved[3] = {-1, -1, -1};  // by descriptor: 1 and 2
};
Relayed relayed;

bool IsRelayed(std::FILE* stream) {
  const int fd = _fileno(stream);
  return relayed.relay != nullptr && (fd == 1 || fd == 2) && relayed.saved[fd] >= 0;
}

HANDLE ConsoleOf(std::FILE* stream) {
  if (IsRelayed(stream)) return relayed.relay->console();
  const HANDLE handle = HandleOf(stream);
  return IsConsoleHandle(handle) ? handle : INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsConsole(std::FILE* stream) { return ConsoleOf(stream) != INVALID_HANDLE_VALUE; }

void WriteText(std::FILE* stream, const std::u16string& text) {
  const HANDLE console = ConsoleOf(stream);
  if (console != INVALID_HANDLE_VALUE) {
    // What was written before must come first.
    FlushConsoleLines();
    std::fflush(stream);
    WriteWide(console, reinterpret_cast<const wchar_t*>(text.data()), text.size());
    return;
  }
  const std::string bytes = ToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void FlushConsoleLines() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (relayed.relay == nullptr) return;
  for (std::FILE* stream : {stdout, stderr}) {
    if (IsRelayed(stream)) {
      relayed.relay->Drain(HandleOf(stream));
      return;  // one pipe serves both
    }
  }
}

ConsoleLines::ConsoleLines() {
  const HANDLE out = HandleOf(stdout);
  const HANDLE err = HandleOf(stderr);
  const bool out_console = IsConsoleHandle(out);
  const bool err_console = IsConsoleHandle(err);
  if (!out_console && !err_console) return;
  // A handle of the relay's own: moving the pipe onto a descriptor closes
  // the handle the descriptor had.
  HANDLE console = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), out_console ? out : err, GetCurrentProcess(), &console, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    CloseHandle(console);
    return;
  }
  const int pipe_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_TEXT);
  if (pipe_fd < 0) {
    CloseHandle(console);
    CloseHandle(read_end);
    CloseHandle(write_end);
    return;
  }
  // Both streams on the one pipe: their lines keep the order they were
  // written in.
  relayed.relay = new Relay(console, read_end);
  for (std::FILE* stream : {stdout, stderr}) {
    const int fd = _fileno(stream);
    if (!(fd == 1 ? out_console : err_console)) continue;
    std::fflush(stream);
    const int saved = _dup(fd);
    if (saved < 0 || _dup2(pipe_fd, fd) != 0) {
      if (saved >= 0) _close(saved);
      continue;
    }
    relayed.saved[fd] = saved;
    std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  _close(pipe_fd);
}

ConsoleLines::~ConsoleLines() {
  if (relayed.relay == nullptr) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Putting the console back closes the pipe's last write end: the thread
  // writes what is left and ends.
  for (int fd : {1, 2}) {
    if (relayed.saved[fd] < 0) continue;
    _dup2(relayed.saved[fd], fd);
    _close(relayed.saved[fd]);
    relayed.saved[fd] = -1;
  }
  delete relayed.relay;
  relayed.relay = nullptr;
}

}  // namespace torva::platform::win32
