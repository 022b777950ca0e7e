// The registry copy of the configuration. The input gives the six registry
// values ("Init Offset", the cipher's three words, the mask, the blob); they
// are written as a registry file and read back through the restore, whose
// text must equal the one computed here a second, simpler way: straight from
// the byte stream, one step of the format after the other. Values the
// restore refuses must be refused with the registry's error.
//
// Input: n (4 bytes, little-endian, signed), multiplier, increment, starting
// key, mask (2 bytes each), then the blob.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/registry_copy.h"
#include "config/sys_path.h"
#include "fuzz_support.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/posix/registry_file.h"

namespace torva::fuzz {
namespace {

struct Copy {
  std::int32_t n = 0;
  std::uint16_t multiplier = 0, increment = 0, key = 0, mask = 0;
  std::vector<std::uint8_t> blob;
};

Copy Parse(const std::uint8_t* data, std::size_t size) {
  Copy copy;
  std::size_t at = 0;
  const auto byte = [&]() -> std::uint32_t { return at < size ? data[at++] : 0u; };
  const auto word = [&]() { return static_cast<std::uint16_t>(byte() | byte() << 8); };
  std::uint32_t n = byte();
  n |= byte() << 8;
  n |= byte() << 16;
  n |= byte() << 24;
  copy.n = static_cast<std::int32_t>(n);
  // Accepted offsets beyond a few thousand add nothing but time (units of
  // the mask); the refused ones stay as they are.
  if (copy.n > 8192 && copy.n <= torva::kMaxInitOffset) copy.n %= 8192;
  copy.multiplier = word();
  copy.increment = word();
  copy.key = word();
  copy.mask = word();
  if (at < size) copy.blob.assign(data + at, data + size);
  return copy;
}

// The decoded text, computed as the format describes it, byte by byte.
std::u16string Reference(const Copy& copy) {
  const std::size_t units = static_cast<std::size_t>(copy.n) + 1;
  // The outer layer: the blob, zeros after it, read as units and masked.
  std::vector<std::uint8_t> area(2 * units, 0);
  for (std::size_t i = 0; i < copy.blob.size(); ++i) area[i] = copy.blob[i];
  const auto unit = [&](std::size_t index) {
    return static_cast<std::uint16_t>((area[2 * index] | area[2 * index + 1] << 8) ^ copy.mask);
  };
  // Every second unit from n - 56 down to index 2 or 3.
  std::vector<std::uint8_t> extracted;
  for (std::int64_t k = static_cast<std::int64_t>(copy.n) - 56; k >= 2; k -= 2) {
    const std::uint16_t u = unit(static_cast<std::size_t>(k));
    extracted.push_back(static_cast<std::uint8_t>(u & 0xFF));
    extracted.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  // The inner layer works on as many bytes as the text has units.
  const std::size_t length = extracted.size() / 2;
  std::vector<std::uint8_t> plain;
  std::uint16_t running = copy.key;
  for (std::size_t i = 0; i < length; ++i) {
    const auto y = static_cast<std::uint8_t>(extracted[i] ^ (running >> 8));
    running = static_cast<std::uint16_t>(((y + (running & 0xFF)) & 0xFF) * copy.multiplier + copy.increment);
    plain.push_back(y);
  }
  // Pairs of bytes become the text's units; it ends at its first NUL unit.
  std::u16string text;
  for (std::size_t i = 0; i < plain.size(); i += 2) {
    const std::uint16_t high = i + 1 < plain.size() ? plain[i + 1] : 0;
    const auto c = static_cast<char16_t>(plain[i] | high << 8);
    if (c == u'\0') break;
    text += c;
  }
  // Every line, the last one too, ends with CR LF; breaks are CR LF, CR or LF.
  std::u16string result;
  std::u16string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      result += line + u"\r\n";
      line.clear();
      open = false;
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += text[i];
      open = true;
    }
  }
  if (open) result += line + u"\r\n";
  return result;
}

std::u16string Hex(std::uint32_t number, int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(number >> shift) & 0xF];
  return text;
}

std::string RegistryFile(const Copy& copy) {
  const std::u16string base = u"[HKEY_LOCAL_MACHINE" + RegistryBaseKey;
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
  text += base + u"Channels]\r\n\"Init Offset\"=dword:" + Hex(static_cast<std::uint32_t>(copy.n), 8) +
          u"\r\n\"Out\"=dword:" + Hex(copy.multiplier, 8) + u"\r\n\r\n";
  text += base + u"Defaults]\r\n\"Data\"=dword:" + Hex(copy.increment, 8) + u"\r\n\r\n";
  text += base + u"Initialize]\r\n\"Buffer\"=dword:" + Hex(copy.key, 8) + u"\r\n\"USB Init\"=hex:";
  for (std::size_t i = 0; i < copy.blob.size(); ++i) {
    text += Hex(copy.blob[i], 2);
    if (i + 1 < copy.blob.size()) text += i % 24 == 23 ? u",\\\r\n  " : u",";
  }
  text += u"\r\n\r\n" + base + u"Midi]\r\n\"Recently\"=dword:" + Hex(copy.mask, 8) + u"\r\n";
  return ToUtf8(text);
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  static const bool ready = [] {
    InstallPlatform(*CodePage(1252));
    torva::SetSysPath(u"C:\\TORVA\\");
    return true;
  }();
  (void)ready;
  const Copy copy = Parse(data, size);
  const std::string path = ScratchFolder() + "/copy.reg";
  WriteNative(path, RegistryFile(copy));
  const std::unique_ptr<torva::platform::Registry> registry =
      torva::platform::posix::LoadRegistryFile(path, nullptr);
  torva::platform::Services services = torva::platform::Current();
  services.registry = registry.get();
  torva::platform::Install(services);

  const bool refused_offset = copy.n < 0 || copy.n > torva::kMaxInitOffset;
  const bool refused_blob = !refused_offset && copy.blob.size() > static_cast<std::size_t>(copy.n);
  std::u16string text;
  try {
    text = torva::ReadConfigCopy();
  } catch (const torva::platform::RegistryError& error) {
    Require(refused_offset || refused_blob, std::string("a good copy is refused: ") + error.what());
    if (refused_blob) {
      Require(std::string(error.what()) == "Invalid data type for 'USB Init'",
              std::string("a blob larger than n gives ") + error.what());
    }
    services.registry = nullptr;
    torva::platform::Install(services);
    return 0;
  }
  services.registry = nullptr;
  torva::platform::Install(services);
  Require(!refused_offset, "an \"Init Offset\" of " + std::to_string(copy.n) + " is accepted");
  Require(!refused_blob, "a blob larger than n is accepted");
  const std::u16string expected = Reference(copy);
  Require(text == expected, "the restore decodes " + Show(text) + ", the format gives " + Show(expected));
  return 0;
}
