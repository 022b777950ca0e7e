#include "config/registry_copy.h"

#include <memory>
#include <string>

#include "common/program_texts.h"
#include "common/string_list.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {
namespace {

constexpr char16_t kChannels[] = u"Channels";
constexpr char16_t kDefaults[] = u"Defaults";
constexpr char16_t kInitialize[] = u"Initialize";
constexpr char16_t kMidi[] = u"Midi";

constexpr char16_t kInitOffset[] = u"Init Offset";
constexpr char16_t kOut[] = u"Out";
constexpr char16_t kData[] = u"Data";
constexpr char16_t kBuffer[] = u"Buffer";
constexpr char16_t kRecently[] = u"Recently";
constexpr char16_t kUsbInit[] = u"USB Init";

// The last 56 units of the outer layer are filler; the inner text starts below.
constexpr std::int64_t kTailUnits = 56;

std::u16string KeyPath(const std::u16string& subkey) { return RegistryBaseKey + subkey; }
std::u16string KeyPathWithSlash(const std::u16string& subkey) { return KeyPath(subkey) + u"\\"; }

// True when the key exists, opens, and holds a value of that name.
bool HasValue(const std::u16string& subkey, const std::u16string& value) {
  const platform::Registry& registry = platform::LocalMachine();
  const std::u16string path = KeyPathWithSlash(subkey);
  if (!registry.KeyExists(path)) return false;
  const std::unique_ptr<platform::RegistryKey> key = registry.OpenKey(path);
  return key != nullptr && key->ValueExists(value);
}

// The low 16 bits of an integer value. A key that does not open has no value
// to give: the read fails as for an absent value.
std::uint16_t ReadWord(const std::u16string& key_path, const std::u16string& value) {
  const std::unique_ptr<platform::RegistryKey> key = platform::LocalMachine().OpenKey(key_path);
  if (key == nullptr) {
    throw platform::RegistryError(FillText(texts::kFailedToGetData, {ToUtf8(value)}));
  }
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(key->ReadInteger(value)) & 0xFFFFu);
}

}  // namespace

RegistryCopyState& CopyState() {
  static RegistryCopyState state;
  return state;
}

bool EnsureConfigFile() {
  if (SysPath.empty()) {
    ShowPathNotDefined();
    return false;
  }
  const std::u16string file_name = ConfigFileName();
  if (platform::Files().FileExists(file_name)) return true;

  // Only the presence of the values is tested here; their types and sizes
  // are checked when they are read.
  if (!HasValue(kChannels, kInitOffset)) return false;
  if (!HasValue(kMidi, kRecently)) return false;
  if (!HasValue(kInitialize, kUsbInit)) return false;

  // Read everything before the file is created, so that a registry error
  // leaves no file behind.
  StringList lines;
  lines.SetText(ScrambleText(ReadConfigCopy()));
  lines.SaveToFile(file_name);
  return true;
}

std::u16string ReadConfigCopy() {
  const platform::Registry& registry = platform::LocalMachine();
  RegistryCopyState& state = CopyState();

  const std::unique_ptr<platform::RegistryKey> channels =
      registry.OpenKey(KeyPathWithSlash(kChannels));
  if (channels == nullptr || !channels->ValueExists(kInitOffset)) return {};
  const std::int32_t n = channels->ReadInteger(kInitOffset);
  // Checked before the working area is sized from it: a damaged value must
  // not make the restore allocate gigabytes.
  if (n < 0 || n > kMaxInitOffset) {
    throw platform::RegistryError(
        FillText(texts::kInitOffsetOutOfRange, {std::to_string(n), std::to_string(kMaxInitOffset)}));
  }

  ReadCipherWords();

  const std::unique_ptr<platform::RegistryKey> midi = registry.OpenKey(KeyPathWithSlash(kMidi));
  if (midi == nullptr || !midi->ValueExists(kRecently)) return {};
  state.mask =
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(midi->ReadInteger(kRecently)) & 0xFFFFu);

  const std::unique_ptr<platform::RegistryKey> initialize =
      registry.OpenKey(KeyPathWithSlash(kInitialize));
  if (initialize == nullptr || !initialize->ValueExists(kUsbInit)) return {};
  const std::vector<std::uint8_t> blob =
      initialize->ReadBinary(kUsbInit, static_cast<std::size_t>(n));

  // The blob fills the units from the first, low byte first; every unit
  // after it stays zero.
  state.area.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    state.area[i / 2] = static_cast<std::uint16_t>(state.area[i / 2] | (blob[i] << (8 * (i % 2))));
  }

  const std::u16string decoded = DecipherCopy(UnmaskCopy(n), state.cipher);
  std::u16string text;
  for (const std::u16string& line : SplitLines(decoded)) {
    text += line;
    text += u"\r\n";
  }
  return text;
}

void ReadCipherWords() {
  CipherWords& cipher = CopyState().cipher;
  cipher.multiplier = ReadWord(KeyPath(kChannels), kOut);
  cipher.increment = ReadWord(KeyPath(kDefaults), kData);
  cipher.key = ReadWord(KeyPath(kInitialize), kBuffer);
}

std::u16string UnmaskCopy(std::int32_t n) {
  RegistryCopyState& state = CopyState();
  if (n >= 0) {
    const std::size_t units = static_cast<std::size_t>(n) + 1;
    if (state.area.size() < units) state.area.resize(units, 0);
    for (std::size_t i = 0; i < units; ++i) state.area[i] ^= state.mask;
  }
  std::u16string extracted;
  for (std::int64_t k = static_cast<std::int64_t>(n) - kTailUnits; k >= 2; k -= 2) {
    extracted += static_cast<char16_t>(state.area[static_cast<std::size_t>(k)]);
  }
  return extracted;
}

std::u16string DecipherCopy(const std::u16string& text, CipherWords& state) {
  // Only the first L bytes of the L units enter the cipher; the bytes of the
  // result after them stay zero, so the text ends right behind them.
  const std::size_t length = text.size();
  std::u16string result(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = text[i / 2];
    const auto x = static_cast<std::uint8_t>(i % 2 == 0 ? unit & 0xFF : unit >> 8);
    const auto y = static_cast<std::uint8_t>(x ^ (state.key >> 8));
    state.key = static_cast<std::uint16_t>(((y + (state.key & 0xFF)) & 0xFF) * state.multiplier +
                                           state.increment);
    result[i / 2] = static_cast<char16_t>(result[i / 2] | (y << (8 * (i % 2))));
  }
  const std::size_t nul = result.find(u'\0');
  if (nul != std::u16string::npos) result.resize(nul);
  return result;
}

}  // namespace torva
