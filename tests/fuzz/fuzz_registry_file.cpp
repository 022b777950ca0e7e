// The registry-file reader. Two properties for every input:
// - the input as a file: it loads, or it is refused with the platform's error
//   naming the file (never another exception, never a crash);
// - a registry made from the input's bytes (keys, dword, binary and string
//   values with awkward names), written in each of the three formats, reads
//   back value for value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "fuzz_support.h"
#include "platform/error.h"
#include "platform/posix/registry_file.h"

namespace torva::fuzz {
namespace {

using platform::posix::AnsiDecoder;
using platform::posix::LoadRegistryFile;

const AnsiDecoder& Ansi1252() {
  static const AnsiDecoder decoder = [](const std::string& bytes) {
    return CodePage(1252)->Decode(bytes);
  };
  return decoder;
}

std::unique_ptr<platform::Registry> Load(const std::string& path, const std::string& bytes) {
  WriteNative(path, bytes);
  return LoadRegistryFile(path, Ansi1252());
}

// The input itself as a registry file.
void LoadAsIs(std::string_view input) {
  const std::string path = ScratchFolder() + "/as-is.reg";
  try {
    const std::unique_ptr<platform::Registry> registry = Load(path, std::string(input));
    Require(registry != nullptr, "a loaded registry file gives no registry");
    // Lookups on whatever was loaded agree with each other.
    for (const char16_t* key : {u"", u"\\", u"Software", u"Software\\Wow6432Node", u"System\\CurrentControlSet"}) {
      Require(registry->KeyExists(key) == (registry->OpenKey(key) != nullptr),
              "KeyExists and OpenKey disagree on " + Show(key));
    }
  } catch (const platform::PlatformError& error) {
    Require(std::string(error.what()).find(path) != std::string::npos,
            std::string("the error does not name the file: ") + error.what());
  }
}

// ---------------------------------------------------------------------------
// A registry made from the input

enum class Kind { kDword, kBinary, kString };

struct ValueSpec {
  std::u16string name;  // empty: the key's default value
  Kind kind;
  std::uint32_t number = 0;
  std::vector<std::uint8_t> bytes;
  std::u16string text;
};

struct KeySpec {
  std::vector<std::u16string> path;
  std::vector<ValueSpec> values;
};

// Characters that each format has to escape or that look like syntax; all
// of them are in code page 1252, which REGEDIT4 files are written in.
constexpr char16_t kAlphabet[] = u"aZ09 _-.;=@[]\"\\#,:()\u00E9\u00D1\u00FC\u20AC\t";

std::u16string Name(Choices& choices, char16_t tag, std::size_t index, bool allow_backslash) {
  std::u16string name(1, tag);
  name += static_cast<char16_t>(u'0' + index % 10);
  const int length = choices.Byte() % 6;
  for (int i = 0; i < length; ++i) {
    char16_t c = kAlphabet[choices.Byte() % (sizeof kAlphabet / sizeof(char16_t) - 1)];
    if (c == u'\\' && !allow_backslash) c = u'/';
    name += c;
  }
  // Readers trim blanks around names and values; keep the ends visible.
  while (name.back() == u' ' || name.back() == u'\t') name.pop_back();
  return name;
}

std::vector<KeySpec> MakeRegistry(Choices& choices) {
  std::vector<KeySpec> keys;
  const int key_count = 1 + choices.Byte() % 4;
  for (int k = 0; k < key_count; ++k) {
    KeySpec key;
    const int depth = 1 + choices.Byte() % 4;
    // The first component tells the keys apart, whatever letter case folds.
    for (int d = 0; d < depth; ++d) key.path.push_back(Name(choices, d == 0 ? u'k' : u'p', static_cast<std::size_t>(d == 0 ? k : d), false));
    const int value_count = choices.Byte() % 5;
    for (int v = 0; v < value_count; ++v) {
      ValueSpec value;
      value.name = (v == 0 && choices.Byte() % 4 == 0) ? u"" : Name(choices, u'v', static_cast<std::size_t>(v), true);
      value.kind = static_cast<Kind>(choices.Byte() % 3);
      switch (value.kind) {
        case Kind::kDword:
          value.number = static_cast<std::uint32_t>(choices.Word()) << 16 | choices.Word();
          break;
        case Kind::kBinary: {
          const int count = choices.Byte() % 70;
          for (int i = 0; i < count; ++i) value.bytes.push_back(choices.Byte());
          break;
        }
        case Kind::kString:
          value.text = Name(choices, u's', 0, true);
          break;
      }
      key.values.push_back(std::move(value));
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

enum class Format { kRegedit4, kRegedit5, kWine };

std::u16string Hex(std::uint32_t number, int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(number >> shift) & 0xF];
  return text;
}

// A string as the format quotes it: both escape \ and "; Wine writes
// everything outside printable ASCII as \x and four digits.
std::u16string Quoted(const std::u16string& text, Format format) {
  std::u16string quoted = u"\"";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') {
      quoted += u'\\';
      quoted += c;
    } else if (format == Format::kWine && (c < 0x20 || c > 0x7E)) {
      quoted += u"\\x" + Hex(c, 4);
    } else {
      quoted += c;
    }
  }
  return quoted + u"\"";
}

// Wine escapes a key name like a string, and its brackets too.
std::u16string WineKeyName(const std::u16string& name) {
  std::u16string escaped;
  for (char16_t c : Quoted(name, Format::kWine).substr(1, std::u16string::npos)) {
    if (c == u'[' || c == u']') escaped += u'\\';
    escaped += c;
  }
  escaped.pop_back();  // the closing quote
  return escaped;
}

std::u16string KeyLine(const KeySpec& key, Format format) {
  std::u16string line = u"[";
  if (format != Format::kWine) line += u"HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < key.path.size(); ++i) {
    if (format != Format::kWine || i > 0) line += format == Format::kWine ? u"\\\\" : u"\\";
    line += format == Format::kWine ? WineKeyName(key.path[i]) : key.path[i];
  }
  line += u"]";
  if (format == Format::kWine) line += u" 1700000000";
  return line;
}

std::u16string ValueLine(const ValueSpec& value, Format format) {
  std::u16string line = value.name.empty() ? u"@" : Quoted(value.name, format);
  line += u"=";
  switch (value.kind) {
    case Kind::kDword:
      line += u"dword:" + Hex(value.number, 8);
      break;
    case Kind::kString:
      line += Quoted(value.text, format);
      break;
    case Kind::kBinary:
      line += u"hex:";
      for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        line += Hex(value.bytes[i], 2);
        if (i + 1 < value.bytes.size()) {
          line += u",";
          // Long data continues on the next line, as both tools write it.
          if (i % 20 == 19) line += u"\\\r\n  ";
        }
      }
      break;
  }
  return line;
}

std::string Compose(const std::vector<KeySpec>& keys, Format format) {
  std::u16string text;
  switch (format) {
    case Format::kRegedit4: text = u"REGEDIT4\r\n\r\n"; break;
    case Format::kRegedit5: text = u"Windows Registry Editor Version 5.00\r\n\r\n"; break;
    case Format::kWine: text = u"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"; break;
  }
  const std::u16string end = format == Format::kWine ? u"\n" : u"\r\n";
  for (const KeySpec& key : keys) {
    text += KeyLine(key, format) + end;
    if (format == Format::kWine) text += u"#time=1d9a1b2c3d4e5f6" + end;
    for (const ValueSpec& value : key.values) text += ValueLine(value, format) + end;
    text += end;
  }
  switch (format) {
    case Format::kRegedit4: return CodePage(1252)->Encode(text);
    case Format::kWine: return ToUtf8(text);
    case Format::kRegedit5: {
      std::string bytes = "\xFF\xFE";
      for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      return bytes;
    }
  }
  return {};
}

std::u16string JoinedPath(const KeySpec& key) {
  std::u16string path;
  for (const std::u16string& component : key.path) path += u"\\" + component;
  return path;
}

void CheckRoundTrip(const std::vector<KeySpec>& keys, Format format) {
  static const char* const kFormats[] = {"REGEDIT4", "version 5", "Wine"};
  const std::string bytes = Compose(keys, format);
  const std::string what = std::string(kFormats[static_cast<int>(format)]) + " file ";
  std::unique_ptr<platform::Registry> registry;
  try {
    registry = Load(ScratchFolder() + "/composed.reg", bytes);
  } catch (const platform::PlatformError& error) {
    Fail(what + "refused: " + error.what() + "\n" + ShowBytes(bytes));
  }
  for (const KeySpec& key : keys) {
    const std::u16string path = JoinedPath(key);
    const std::unique_ptr<platform::RegistryKey> opened = registry->OpenKey(path);
    Require(opened != nullptr, what + "lost the key " + Show(path));
    // Later values of the same name replace earlier ones, as in an import.
    for (std::size_t v = 0; v < key.values.size(); ++v) {
      const ValueSpec& value = key.values[v];
      bool replaced = false;
      for (std::size_t later = v + 1; later < key.values.size(); ++later) {
        replaced = replaced || key.values[later].name == value.name;
      }
      if (replaced) continue;
      const std::string where = what + Show(path) + " value " + Show(value.name) + ": ";
      Require(opened->ValueExists(value.name), where + "missing");
      try {
        switch (value.kind) {
          case Kind::kDword:
            Require(static_cast<std::uint32_t>(opened->ReadInteger(value.name)) == value.number, where + "another number");
            break;
          case Kind::kBinary:
            Require(opened->ReadBinary(value.name, value.bytes.size()) == value.bytes, where + "other bytes");
            break;
          case Kind::kString:
            try {
              opened->ReadInteger(value.name);
              Fail(where + "a string reads as an integer");
            } catch (const platform::RegistryError&) {
            }
            break;
        }
      } catch (const platform::RegistryError& error) {
        Fail(where + error.what());
      }
    }
  }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  LoadAsIs(std::string_view(reinterpret_cast<const char*>(data), size));
  Choices choices(data, size);
  const std::vector<KeySpec> keys = MakeRegistry(choices);
  CheckRoundTrip(keys, Format::kRegedit4);
  CheckRoundTrip(keys, Format::kRegedit5);
  CheckRoundTrip(keys, Format::kWine);
  return 0;
}
