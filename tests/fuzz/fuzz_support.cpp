/*
 * Supports the fuzz targets: failures that abort with a message, readable renderings of text and
 * bytes for those messages, a scratch folder for the whole process, and code pages plus the POSIX
 * file system installed as platform services. The scratch folder, the code-page cache, the
 * accepted list and the file system are all function-local statics, so each is built at its first
 * use and then reused. SingleByteCodePages builds every candidate through CodePage.
 * InstallPlatform puts one of those pages and the shared file system into the current services.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "common/unicode.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva::fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", what.c_str());
  // The flush comes before abort, which ends the process without unwinding, so the message reaches
  // stderr before the run stops.
  std::fflush(stderr);
  std::abort();
}

std::string Show(std::u16string_view text) {
  std::string shown;
  for (char16_t c : text) {
    // The backslash is escaped as well, so a literal backslash can never be mistaken for the start
    // of an escape.
    if (c >= 0x20 && c < 0x7F && c != u'\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      shown += escape;
    }
  }
  return shown;
}

std::string ShowBytes(std::string_view bytes) {
  std::string shown;
  for (char byte : bytes) {
    char hex[4];
    // The cast through unsigned char stops bytes above 0x7F from sign-extending, so a char of -1
    // prints as FF, not FFFFFFFF. Every byte is followed by a space.
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    shown += hex;
  }
  return shown;
}

namespace {

// Owns the folder that mkdtemp made. The destructor removes the folder and everything in it, and
// ignores any error.
struct Scratch {
  std::string path;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/torva-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the pattern is handed over writable through data()
    // and only copied into path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder in " + pattern);
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // Errors are swallowed, so a missing or unreadable folder gives an empty list. Only bare names
  // are returned, in the iterator's unspecified order.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void WriteNative(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failure to open and a failure to write both
  // end the run.
  if (!out) Fail("cannot write " + path);
}

const platform::posix::PosixCodePage* CodePage(int id) {
  // Refusals are cached too: an id whose constructor threw is stored with a null pointer. The
  // constructor is therefore tried once per id, and later calls return nullptr at once.
  static std::map<int, std::unique_ptr<platform::posix::PosixCodePage>> built;
  auto found = built.find(id);
  if (found == built.end()) {
    std::unique_ptr<platform::posix::PosixCodePage> code_page;
    try {
      code_page = std::make_unique<platform::posix::PosixCodePage>(id);
    } catch (const platform::PlatformError&) {
    }
    found = built.emplace(id, std::move(code_page)).first;
  }
  return found->second.get();
}

const std::vector<int>& SingleByteCodePages() {
  // The filter runs once, at the first call, and keeps the candidates in their listed order.
  static const std::vector<int> accepted = [] {
    // The ANSI code pages of Windows, then its OEM ones.
    static const int kCandidates[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874,
                                      437,  737,  775,  850,  852,  855,  857,  858,  860,  861,
                                      862,  863,  864,  865,  866,  869};
    std::vector<int> ids;
    for (int id : kCandidates) {
      if (CodePage(id) != nullptr) ids.push_back(id);
    }
    return ids;
  }();
  return accepted;
}

platform::posix::PosixFileSystem& Files() {
  static platform::posix::PosixFileSystem files;
  return files;
}

void InstallPlatform(const platform::posix::PosixCodePage& code_page) {
  // Starts from the current services, so that only the file system and the code page change when
  // they are installed again.
  platform::Services services = platform::Current();
  services.files = &Files();
  // The services hold a mutable code page; the tables never change once built.
  services.code_page = const_cast<platform::posix::PosixCodePage*>(&code_page);
  platform::Install(services);
}

}  // namespace torva::fuzz
