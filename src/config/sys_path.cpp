#include "config/sys_path.h"

#include <array>
#include <string>

#include "platform/platform.h"

namespace torva {

std::u16string SysPath;
std::u16string RegistryBaseKey;

namespace {

constexpr char16_t kRegistryKeyPrefix[] = u"\\Software\\Microsoft\\QOLM Script Language provider\\";

struct CrcTable {
  std::array<std::uint32_t, 256> entries{};
  bool built = false;
};

CrcTable& Table() {
  static CrcTable table;
  return table;
}

}  // namespace

void BuildCrcTable() {
  CrcTable& table = Table();
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table.entries[n] = c;
  }
  table.built = true;
}

std::uint32_t NameCrc(std::u16string_view text) {
  // Process initialisation builds the table first; building it here as well
  // keeps a caller that comes earlier (a test, a tool) from reading zeros.
  if (!Table().built) BuildCrcTable();
  const std::array<std::uint32_t, 256>& entries = Table().entries;
  std::uint32_t r = 0;
  for (char16_t unit : text) {
    // Only a-z are folded: the suite derives the key from this exact rule, so
    // accented letters must keep their case or the key would not be found.
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit ^ 0x20);
    const std::uint32_t i = (r ^ unit) & 0xFFu;
    r = entries[i] ^ (r >> 8);
  }
  return r;
}

std::u16string SecName(std::u16string_view text) {
  const auto value = static_cast<std::int32_t>(NameCrc(text));
  std::u16string name = u"_SEC";
  for (char c : std::to_string(value)) name += static_cast<char16_t>(c);
  return name;
}

void SetSysPath(const std::u16string& path) {
  SysPath = path;
  RegistryBaseKey = kRegistryKeyPrefix + SecName(path) + u"\\";
}

std::u16string ShellLongPath(const std::u16string& path) {
  if (path.empty()) return path;
  return platform::Files().LongPath(path);
}

void InitSysPath() {
  std::u16string path = ShellLongPath(platform::Files().CurrentFolder());
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  SetSysPath(path);
}

void FinalizeSysPath() {
  std::u16string().swap(SysPath);
  std::u16string().swap(RegistryBaseKey);
}

}  // namespace torva
