#include "platform/posix/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"

namespace torva::platform::posix {
namespace {

// ---------------------------------------------------------------------------
// Names without regard to case

// Upper case for the letters a Spanish, Western or Eastern European install
// can hold (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic). Windows folds
// more, but registry names outside those ranges are not met in practice, and
// a name always compares equal to itself.
char16_t UpperCase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c < 0x180) {
    // Latin Extended-A pairs capital and small letters; which of the two
    // comes first changes at U+0139 and again at U+014A and U+0179.
    if ((c <= 0x137 || (c >= 0x14A && c <= 0x177)) && (c & 1) == 1) {
      return static_cast<char16_t>(c - 1);
    }
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1) == 0) {
      return static_cast<char16_t>(c - 1);
    }
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

std::u16string Folded(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = UpperCase(c);
  return folded;
}

// ---------------------------------------------------------------------------
// The loaded registry

enum class ValueKind { kString, kInteger, kBinary, kOther };

struct Value {
  ValueKind kind = ValueKind::kOther;
  std::vector<std::uint8_t> data;
};

struct Key {
  // By folded name.
  std::unordered_map<std::u16string, Value> values;
  std::unordered_map<std::u16string, std::unique_ptr<Key>> subkeys;
  // A Wine symbolic link stands for another key of the file (null when the
  // file does not hold that key, so that the link leads nowhere).
  bool is_link = false;
  const Key* link_target = nullptr;
  bool marked_as_link = false;
};

// The keys as a tree below HKEY_LOCAL_MACHINE, by folded name. A key holds
// only its own name, so memory grows with the file and not with the square
// of a key's depth. Every key on the way to a key in the file is present
// too, as in a real registry where a key cannot exist without its parent.
struct Store {
  Key root;
  bool has_wow64_view = false;

  Key& Add(const std::vector<std::u16string>& folded_components) {
    Key* key = &root;
    for (const std::u16string& component : folded_components) {
      std::unique_ptr<Key>& subkey = key->subkeys[component];
      if (!subkey) subkey = std::make_unique<Key>();
      key = subkey.get();
    }
    return *key;
  }

  // The key at exactly this path, links not followed.
  const Key* Find(const std::vector<std::u16string>& folded_components) const {
    const Key* key = &root;
    for (const std::u16string& component : folded_components) {
      auto found = key->subkeys.find(component);
      if (found == key->subkeys.end()) return nullptr;
      key = found->second.get();
    }
    return key;
  }
};

// Splits a key path given by the caller; a leading or trailing backslash is
// allowed, an empty name in the middle is not (no key has one).
std::optional<std::vector<std::u16string>> SplitLookupPath(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  std::vector<std::u16string> components;
  if (path.empty()) return components;
  for (;;) {
    const std::size_t end = path.find(u'\\');
    const std::u16string_view component = path.substr(0, end);
    if (component.empty()) return std::nullopt;
    components.push_back(Folded(component));
    if (end == std::u16string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return components;
}

// Wine's links chain at most once or twice; the cap only guards against a
// file whose links go round in a circle.
constexpr int kMaxLinkHops = 16;

const Key* Resolve(const Store& store, std::u16string_view path) {
  std::optional<std::vector<std::u16string>> components = SplitLookupPath(path);
  if (!components) return nullptr;
  if (store.has_wow64_view && components->size() >= 2 && (*components)[0] == u"SOFTWARE" &&
      (*components)[1] != u"WOW6432NODE") {
    components->insert(components->begin() + 1, u"WOW6432NODE");
  }

  const Key* key = &store.root;
  int hops = 0;
  for (const std::u16string& component : *components) {
    auto found = key->subkeys.find(component);
    if (found == key->subkeys.end()) return nullptr;
    key = found->second.get();
    while (key->is_link) {
      if (++hops > kMaxLinkHops) return nullptr;
      key = key->link_target;
      if (key == nullptr) return nullptr;
    }
  }
  return key;
}

class FileRegistryKey : public RegistryKey {
 public:
  FileRegistryKey(std::shared_ptr<const Store> store, const Key* key)
      : store_(std::move(store)), key_(key) {}

  bool ValueExists(const std::u16string& name) const override {
    return Find(name) != nullptr;
  }

  std::int32_t ReadInteger(const std::u16string& name) const override {
    const Value* value = Find(name);
    if (value == nullptr) throw RegistryError(FillText(texts::kFailedToGetData, {ToUtf8(name)}));
    if (value->kind != ValueKind::kInteger || value->data.size() != 4) {
      throw RegistryError(FillText(texts::kInvalidDataType, {ToUtf8(name)}));
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(value->data[0]) |
                               static_cast<std::uint32_t>(value->data[1]) << 8 |
                               static_cast<std::uint32_t>(value->data[2]) << 16 |
                               static_cast<std::uint32_t>(value->data[3]) << 24;
    return static_cast<std::int32_t>(bits);
  }

  std::vector<std::uint8_t> ReadBinary(const std::u16string& name,
                                       std::size_t buffer_size) const override {
    const Value* value = Find(name);
    if (value == nullptr || value->kind != ValueKind::kBinary ||
        value->data.size() > buffer_size) {
      throw RegistryError(FillText(texts::kInvalidDataType, {ToUtf8(name)}));
    }
    return value->data;
  }

 private:
  const Value* Find(const std::u16string& name) const {
    auto found = key_->values.find(Folded(name));
    return found == key_->values.end() ? nullptr : &found->second;
  }

  // Keeps the loaded file alive for as long as a key opened in it.
  std::shared_ptr<const Store> store_;
  const Key* key_;
};

class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::shared_ptr<const Store> store) : store_(std::move(store)) {}

  bool KeyExists(const std::u16string& path) const override {
    return Resolve(*store_, path) != nullptr;
  }

  std::unique_ptr<RegistryKey> OpenKey(const std::u16string& path) const override {
    const Key* key = Resolve(*store_, path);
    if (key == nullptr) return nullptr;
    return std::make_unique<FileRegistryKey>(store_, key);
  }

 private:
  std::shared_ptr<const Store> store_;
};

// ---------------------------------------------------------------------------
// Reading the file

struct ParseError {
  std::size_t line;
  std::string message;
};

[[noreturn]] void FailToRead(const std::string& native_path, int error) {
  throw PlatformError(FillText(texts::kCannotReadRegistryFile, {native_path, std::strerror(error)}));
}

[[noreturn]] void FailTooLarge(const std::string& native_path, const std::string& size,
                               std::size_t max_bytes) {
  throw PlatformError(FillText(texts::kRegistryFileTooLarge, {native_path, size, std::to_string(max_bytes)}));
}

// The whole file, refused when it holds more than `max_bytes`. Whatever the
// file is (a device such as /dev/zero, a pipe, a file that grows while it is
// read), no more than max_bytes + 1 bytes are read.
std::string ReadWholeFile(const std::string& native_path, std::size_t max_bytes) {
  // Not waiting: a named pipe would hold the open for ever.
  const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) FailToRead(native_path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    FailToRead(native_path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw PlatformError(FillText(texts::kRegistryFileNotRegular, {native_path}));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    ::close(fd);
    FailTooLarge(native_path, FillText(texts::kByteCount, {std::to_string(info.st_size)}), max_bytes);
  }
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() <= max_bytes) {
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer, wanted);
    if (got == 0) break;
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      ::close(fd);
      FailToRead(native_path, error);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > max_bytes) {
    FailTooLarge(native_path,
                 FillText(texts::kMoreThan, {FillText(texts::kByteCount, {std::to_string(max_bytes)})}), max_bytes);
  }
  return bytes;
}

std::u16string FromUtf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) throw ParseError{0, texts::kRegistryHalfCharacter};
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = big_endian ? static_cast<char16_t>(first << 8 | second)
                         : static_cast<char16_t>(second << 8 | first);
  }
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The file's text, whatever encoding the tool that wrote it used.
std::u16string DecodeFile(const std::string& bytes, const AnsiDecoder& decode_ansi) {
  const std::string_view all(bytes);
  if (StartsWith(all, "\xFF\xFE")) return FromUtf16(all.substr(2), false);
  if (StartsWith(all, "\xFE\xFF")) return FromUtf16(all.substr(2), true);
  if (StartsWith(all, "\xEF\xBB\xBF")) return FromUtf8(all.substr(3));
  // A UTF-16LE export that lost its byte-order mark still starts with an
  // ASCII letter followed by a zero byte.
  if (all.size() >= 2 && all[0] != '\0' && all[1] == '\0') return FromUtf16(all, false);
  if (StartsWith(all, "REGEDIT4")) {
    if (decode_ansi) return decode_ansi(bytes);
    // Without a decoder each byte stands for itself (ISO 8859-1).
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      text[i] = static_cast<unsigned char>(bytes[i]);
    }
    return text;
  }
  // Wine writes plain ASCII (anything else escaped); a version 5 export saved
  // as UTF-8 without a mark reads the same way.
  return FromUtf8(all);
}

enum class Format { kRegedit, kWine };

// Windows keeps a registry tree at most 512 levels deep below its root key;
// the bound also keeps the recursion that frees the tree of keys short.
constexpr std::size_t kMaxKeyDepth = 512;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::u16string_view text, Store& store) : store_(store) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = start;
      while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
      lines_.push_back(text.substr(start, end - start));
      if (end == text.size()) break;
      if (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
      start = end + 1;
    }
  }

  void Run() {
    std::size_t first = 0;
    while (first < lines_.size() && Trimmed(lines_[first]).empty()) ++first;
    if (first == lines_.size()) throw ParseError{0, texts::kRegistryEmpty};
    const std::u16string_view header = Trimmed(lines_[first]);
    if (header == u"Windows Registry Editor Version 5.00" || header == u"REGEDIT4") {
      format_ = Format::kRegedit;
    } else if (header == u"WINE REGISTRY Version 2") {
      format_ = Format::kWine;
    } else {
      throw ParseError{first + 1, texts::kRegistryNoHeader};
    }
    for (index_ = first + 1; index_ < lines_.size(); ++index_) ParseLine();
  }

 private:
  [[noreturn]] void Fail(std::string message) const {
    throw ParseError{index_ + 1, std::move(message)};
  }

  void ParseLine() {
    const std::u16string_view line = Trimmed(lines_[index_]);
    if (line.empty() || line.front() == u';') return;
    if (format_ == Format::kWine && line.front() == u'#') {
      // Options of the key before them: only #link matters here; #time,
      // #class and the file's #arch carry nothing a reader needs.
      if (line == u"#link" && current_ != nullptr) current_->marked_as_link = true;
      return;
    }
    if (line.front() == u'[') {
      if (format_ == Format::kWine) {
        WineKey(line);
      } else {
        RegeditKey(line);
      }
      return;
    }
    if (line.front() == u'"' || line.front() == u'@') {
      ValueLine(line);
      return;
    }
    Fail(texts::kRegistryStrayLine);
  }

  // [HKEY_LOCAL_MACHINE\Path\To\Key], names written as they are.
  void RegeditKey(std::u16string_view line) {
    const std::size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos || !Trimmed(line.substr(close + 1)).empty()) {
      Fail(texts::kRegistryKeyNotClosed);
    }
    std::u16string_view path = line.substr(1, close - 1);
    in_key_ = true;
    current_ = nullptr;
    // Removing a key is something an import does; this file only describes
    // what is there, so such a section and its lines are passed over.
    if (!path.empty() && path.front() == u'-') return;

    const std::size_t slash = path.find(u'\\');
    const std::u16string root = Folded(path.substr(0, slash));
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    std::vector<std::u16string> components = SplitFilePath(path);
    if (root != u"HKEY_LOCAL_MACHINE" && root != u"HKLM") return;
    current_ = &store_.Add(components);
  }

  // [Software\\Classes\\.txt] 1797079980: a name escaped as Wine escapes
  // strings, relative to HKEY_LOCAL_MACHINE, then the time it was written.
  void WineKey(std::u16string_view line) {
    std::size_t position = 1;
    std::u16string path;
    for (;;) {
      if (position >= line.size()) Fail(texts::kRegistryKeyNotClosed);
      const char16_t c = line[position];
      if (c == u']') break;
      if (c == u'\\') {
        path += Escaped(line, position);
      } else {
        path += c;
        ++position;
      }
    }
    const std::u16string_view rest = Trimmed(line.substr(position + 1));
    for (char16_t c : rest) {
      if (c < u'0' || c > u'9') Fail(texts::kRegistryKeyNoTime);
    }
    in_key_ = true;
    current_ = &store_.Add(SplitFilePath(path));
  }

  // Splits a key path as the file writes it; doubled or stray backslashes
  // give no empty names.
  std::vector<std::u16string> SplitFilePath(std::u16string_view path) const {
    std::vector<std::u16string> components;
    while (!path.empty()) {
      const std::size_t end = path.find(u'\\');
      const std::u16string_view component = path.substr(0, end);
      if (!component.empty()) {
        if (components.size() == kMaxKeyDepth) {
          Fail(FillText(texts::kRegistryKeyTooDeep, {std::to_string(kMaxKeyDepth)}));
        }
        components.push_back(Folded(component));
      }
      if (end == std::u16string_view::npos) break;
      path.remove_prefix(end + 1);
    }
    return components;
  }

  // One escape sequence starting at the backslash at `position`; leaves
  // `position` after it. Wine writes \\ \" \xHHHH (up to four hex digits),
  // \a \b \e \f \n \r \t \v and octal \NNN; regedit only \\ and \".
  char16_t Escaped(std::u16string_view line, std::size_t& position) const {
    ++position;
    if (position >= line.size()) Fail(texts::kRegistryBackslashEndsLine);
    const char16_t c = line[position++];
    switch (c) {
      case u'a': return 0x07;
      case u'b': return 0x08;
      case u'e': return 0x1B;
      case u'f': return 0x0C;
      case u'n': return 0x0A;
      case u'r': return 0x0D;
      case u't': return 0x09;
      case u'v': return 0x0B;
      case u'x': {
        unsigned value = 0;
        int digits = 0;
        while (digits < 4 && position < line.size() && HexDigit(line[position]) >= 0) {
          value = value * 16 + static_cast<unsigned>(HexDigit(line[position]));
          ++position;
          ++digits;
        }
        if (digits == 0) Fail(texts::kRegistryBadEscape);
        return static_cast<char16_t>(value);
      }
      default:
        break;
    }
    if (c >= u'0' && c <= u'7') {
      unsigned value = static_cast<unsigned>(c - u'0');
      for (int digits = 1; digits < 3 && position < line.size() && line[position] >= u'0' &&
                           line[position] <= u'7';
           ++digits) {
        value = value * 8 + static_cast<unsigned>(line[position] - u'0');
        ++position;
      }
      return static_cast<char16_t>(value);
    }
    return c;  // \\, \", \[, \] and anything else stand for themselves
  }

  // A quoted string starting at `position`; leaves `position` after the
  // closing quote.
  std::u16string QuotedString(std::u16string_view line, std::size_t& position) const {
    ++position;
    std::u16string text;
    for (;;) {
      if (position >= line.size()) Fail(texts::kRegistryStringNotClosed);
      const char16_t c = line[position];
      if (c == u'"') break;
      if (c == u'\\') {
        text += Escaped(line, position);
      } else {
        text += c;
        ++position;
      }
    }
    ++position;
    return text;
  }

  void ValueLine(std::u16string_view line) {
    if (!in_key_) Fail(texts::kRegistryValueBeforeKey);
    std::size_t position = 0;
    std::u16string name;
    if (line.front() == u'@') {
      position = 1;
    } else {
      name = QuotedString(line, position);
    }
    while (position < line.size() && IsBlank(line[position])) ++position;
    if (position >= line.size() || line[position] != u'=') Fail(texts::kRegistryNoEquals);
    ++position;
    while (position < line.size() && IsBlank(line[position])) ++position;
    const std::u16string_view data = line.substr(position);

    // Parse even when the key is one that is not kept (another root, or a
    // section that removes a key), so that a broken line is still reported
    // and continuation lines are consumed.
    std::optional<Value> value = ParseData(data);
    if (current_ == nullptr) return;
    if (!value) {
      current_->values.erase(Folded(name));  // "Name"=- removes the value
    } else {
      current_->values.insert_or_assign(Folded(name), std::move(*value));
    }
  }

  std::optional<Value> ParseData(std::u16string_view data) {
    if (data == u"-") return std::nullopt;
    Value value;
    if (!data.empty() && data.front() == u'"') {
      value.kind = ValueKind::kString;
      std::size_t position = 0;
      value.data = Utf16Bytes(QuotedString(data, position));
      if (!Trimmed(data.substr(position)).empty()) Fail(texts::kRegistryTextAfterString);
      return value;
    }
    if (StartsWithAscii(data, "dword:")) {
      const std::u16string_view digits = data.substr(6);
      if (digits.empty() || digits.size() > 8) Fail(texts::kRegistryBadDword);
      std::uint32_t number = 0;
      for (char16_t c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) Fail(texts::kRegistryBadDword);
        number = number << 4 | static_cast<std::uint32_t>(digit);
      }
      value.kind = ValueKind::kInteger;
      value.data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                    static_cast<std::uint8_t>(number >> 16),
                    static_cast<std::uint8_t>(number >> 24)};
      return value;
    }
    if (StartsWithAscii(data, "hex:")) {
      value.kind = ValueKind::kBinary;
      value.data = HexBytes(data.substr(4));
      return value;
    }
    if (StartsWithAscii(data, "hex(")) {
      std::size_t position = 4;
      const unsigned type = TypeNumber(data, position);
      if (position >= data.size() || data[position] != u':') Fail(texts::kRegistryNoColonAfterHex);
      value.data = HexBytes(data.substr(position + 1));
      value.kind = KindOf(type, value.data.size());
      return value;
    }
    if (StartsWithAscii(data, "str(")) {
      // Wine's form for string types other than REG_SZ: str(2):"..." for
      // REG_EXPAND_SZ, str(7):"a\0b\0" for REG_MULTI_SZ.
      std::size_t position = 4;
      const unsigned type = TypeNumber(data, position);
      if (position + 1 >= data.size() || data[position] != u':' || data[position + 1] != u'"') {
        Fail(texts::kRegistryNoStringAfterStr);
      }
      ++position;
      value.data = Utf16Bytes(QuotedString(data, position));
      if (!Trimmed(data.substr(position)).empty()) Fail(texts::kRegistryTextAfterString);
      value.kind = type == 1 ? ValueKind::kString : ValueKind::kOther;
      return value;
    }
    Fail(texts::kRegistryUnknownData);
  }

  // The type number in hex(N) or str(N), hexadecimal as both tools write it
  // (hex(b) is REG_QWORD); leaves `position` after the ")".
  unsigned TypeNumber(std::u16string_view data, std::size_t& position) const {
    unsigned type = 0;
    int digits = 0;
    while (position < data.size() && HexDigit(data[position]) >= 0) {
      if (++digits > 8) Fail(texts::kRegistryTypeTooLong);
      type = type * 16 + static_cast<unsigned>(HexDigit(data[position]));
      ++position;
    }
    if (digits == 0 || position >= data.size() || data[position] != u')') {
      Fail(texts::kRegistryTypeNotHex);
    }
    ++position;
    return type;
  }

  static ValueKind KindOf(unsigned type, std::size_t size) {
    switch (type) {
      case 1: return ValueKind::kString;                                         // REG_SZ
      case 3: return ValueKind::kBinary;                                         // REG_BINARY
      case 4: return size == 4 ? ValueKind::kInteger : ValueKind::kOther;        // REG_DWORD
      default: return ValueKind::kOther;  // REG_NONE, REG_EXPAND_SZ, big-endian, link, multi, qword...
    }
  }

  // aa,bb,cc with a backslash at the end of a line continuing on the next.
  std::vector<std::uint8_t> HexBytes(std::u16string_view first_part) {
    std::u16string text(Trimmed(first_part));
    while (!text.empty() && text.back() == u'\\') {
      text.pop_back();
      if (index_ + 1 >= lines_.size()) Fail(texts::kRegistryHexPastEnd);
      ++index_;
      text += Trimmed(lines_[index_]);
    }
    std::vector<std::uint8_t> bytes;
    const std::u16string_view all = Trimmed(text);
    if (all.empty()) return bytes;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = all.find(u',', start);
      const std::u16string_view token = Trimmed(all.substr(start, comma - start));
      if (token.empty() || token.size() > 2) Fail(texts::kRegistryHexNotByte);
      int byte = 0;
      for (char16_t c : token) {
        const int digit = HexDigit(c);
        if (digit < 0) Fail(texts::kRegistryHexNotByte);
        byte = byte * 16 + digit;
      }
      bytes.push_back(static_cast<std::uint8_t>(byte));
      if (comma == std::u16string_view::npos) break;
      start = comma + 1;
    }
    return bytes;
  }

  static bool StartsWithAscii(std::u16string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (UpperCase(text[i]) != UpperCase(static_cast<char16_t>(prefix[i]))) return false;
    }
    return true;
  }

  static std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }

  Store& store_;
  std::vector<std::u16string_view> lines_;
  std::size_t index_ = 0;
  Format format_ = Format::kRegedit;
  bool in_key_ = false;
  Key* current_ = nullptr;  // null inside a section that is not kept
};

// Makes each key Wine marked "#link" stand for the key its SymbolicLinkValue
// names, when that is a key of this same hive (\Registry\Machine\...).
void ResolveLinks(Store& store) {
  static const std::u16string kMachine = u"\\REGISTRY\\MACHINE";
  std::vector<Key*> pending{&store.root};
  while (!pending.empty()) {
    Key& key = *pending.back();
    pending.pop_back();
    for (auto& [name, subkey] : key.subkeys) pending.push_back(subkey.get());
    if (!key.marked_as_link) continue;
    auto found = key.values.find(u"SYMBOLICLINKVALUE");
    if (found == key.values.end()) continue;
    const std::vector<std::uint8_t>& data = found->second.data;
    std::u16string target;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      if (c == u'\0') break;
      target += UpperCase(c);
    }
    if (target.compare(0, kMachine.size(), kMachine) != 0) continue;
    target.erase(0, kMachine.size());
    if (!target.empty() && target.front() != u'\\') continue;
    std::optional<std::vector<std::u16string>> components = SplitLookupPath(target);
    if (!components) continue;
    const Key* target_key = store.Find(*components);
    if (target_key == &key) continue;  // a link to itself is an ordinary key
    key.is_link = true;
    key.link_target = target_key;
  }
}

}  // namespace

std::unique_ptr<Registry> LoadRegistryFile(const std::string& native_path,
                                           const AnsiDecoder& decode_ansi, std::size_t max_bytes) {
  const std::string bytes = ReadWholeFile(native_path, max_bytes);
  auto store = std::make_shared<Store>();
  try {
    const std::u16string text = DecodeFile(bytes, decode_ansi);
    Parser parser(text, *store);
    parser.Run();
  } catch (const ParseError& error) {
    const std::string where = error.line > 0 ? FillText(texts::kAtLine, {std::to_string(error.line)}) : "";
    throw PlatformError(FillText(texts::kRegistryFileUnreadable, {native_path, where, error.message}));
  }
  ResolveLinks(*store);
  store->has_wow64_view = store->Find({u"SOFTWARE", u"WOW6432NODE"}) != nullptr;
  return std::make_unique<FileRegistry>(std::move(store));
}

std::unique_ptr<Registry> OpenMachineRegistry(const AnsiDecoder& decode_ansi) {
  const char* named = std::getenv("TORVA_REGISTRY");
  if (named != nullptr && *named != '\0') return LoadRegistryFile(named, decode_ansi);

  std::filesystem::path prefix;
  const char* wine_prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  if (wine_prefix != nullptr && *wine_prefix != '\0') {
    prefix = wine_prefix;
  } else if (home != nullptr && *home != '\0') {
    prefix = std::filesystem::path(home) / ".wine";
  }
  if (!prefix.empty()) {
    const std::filesystem::path system_reg = prefix / "system.reg";
    std::error_code ignored;
    if (std::filesystem::is_regular_file(system_reg, ignored)) {
      return LoadRegistryFile(system_reg.string(), decode_ansi);
    }
  }
  return std::make_unique<FileRegistry>(std::make_shared<Store>());
}

LazyMachineRegistry::LazyMachineRegistry(AnsiDecoder decode_ansi) : decode_ansi_(std::move(decode_ansi)) {}

bool LazyMachineRegistry::KeyExists(const std::u16string& path) const { return Opened().KeyExists(path); }

std::unique_ptr<RegistryKey> LazyMachineRegistry::OpenKey(const std::u16string& path) const {
  return Opened().OpenKey(path);
}

const Registry& LazyMachineRegistry::Opened() const {
  if (opened_ == nullptr) opened_ = OpenMachineRegistry(decode_ansi_);
  return *opened_;
}

}  // namespace torva::platform::posix
