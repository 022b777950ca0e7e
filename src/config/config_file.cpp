#include "config/config_file.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/program_texts.h"
#include "common/string_list.h"
#include "common/text_utils.h"
#include "config/sys_path.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {

std::u16string ConfigTempFileName;

namespace {

// The profile functions fill a buffer of 2048 characters, the terminator
// included.
constexpr std::size_t kMaxValueLength = 2047;

constexpr char16_t kPathNotDefined[] =
    u"El path de ubicaci\u00F3n del enterprise\r"
    u"no ha sido definido.\r"
    u"Ej: SetSysPath('C:\\TORVA')";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds ASCII and Latin-1 letters to capitals, enough for the names an INI
// file of the suite holds.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// The plain copy of a configuration within the bound: a byte of the file
// becomes at most two characters (a lone line break gains its partner) and a
// character at most three bytes of UTF-8.
constexpr std::size_t kMaxPlainCopyBytes = 8 * kMaxConfigFileBytes;

// The lines of a plain INI file as the text-file rule reads them. A file that
// cannot be read has no keys, as the profile functions treat it.
std::vector<std::u16string> ReadIniLines(const std::u16string& file_name) {
  std::string bytes;
  try {
    bytes = platform::Files().ReadFile(file_name, kMaxPlainCopyBytes);
  } catch (const platform::FileError&) {
    return {};
  }
  return SplitLines(DecodeText(bytes, nullptr));
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != u'[') return std::nullopt;
  const std::size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(1, close - 1));
}

std::u16string CleanValue(std::u16string_view value) {
  value = TrimBlanks(value);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value.substr(0, kMaxValueLength));
}

std::optional<std::uint32_t> HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return std::nullopt;
}

// Hexadecimal digits as a 32-bit pattern: "FFFFFFFF" is -1, as a 32-bit
// integer written in hexadecimal reads.
std::optional<std::int32_t> ParseHex(std::u16string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : digits) {
    const std::optional<std::uint32_t> digit = HexDigit(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::u16string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::u16string ConfigFileName() { return SysPath + kConfigBaseName; }

std::u16string ScrambleText(const std::u16string& text) {
  const platform::CodePage& code_page = platform::AnsiCodePage();
  std::string bytes = code_page.Encode(text);
  for (char& byte : bytes) byte = static_cast<char>(static_cast<std::uint8_t>(byte) ^ kScrambleKey);
  return code_page.Decode(bytes);
}

IniView::IniView(std::u16string file_name)
    : file_name_(std::move(file_name)), lines_(ReadIniLines(file_name_)) {}

std::optional<std::u16string_view> IniView::FindValue(std::u16string_view section, std::u16string_view key) const {
  const std::u16string_view wanted_section = TrimBlanks(section);
  const std::u16string_view wanted_key = TrimBlanks(key);
  bool inside = false;
  for (const std::u16string& line : lines_) {
    if (const std::optional<std::u16string_view> name = SectionName(line)) {
      inside = SameName(*name, wanted_section);
      continue;
    }
    if (!inside) continue;
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) continue;
    const std::u16string_view line_view(line);
    if (SameName(TrimBlanks(line_view.substr(0, equals)), wanted_key)) return line_view.substr(equals + 1);
  }
  return std::nullopt;
}

std::u16string IniView::ReadString(const std::u16string& section, const std::u16string& key,
                                   const std::u16string& default_value) const {
  const std::optional<std::u16string_view> value = FindValue(section, key);
  return value ? CleanValue(*value) : default_value;
}

bool IniView::HasSection(const std::u16string& section) const {
  const std::u16string_view wanted = TrimBlanks(section);
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::u16string& line) {
    const std::optional<std::u16string_view> name = SectionName(line);
    return name && SameName(*name, wanted);
  });
}

bool IniView::HasKey(const std::u16string& section, const std::u16string& key) const {
  return FindValue(section, key).has_value();
}

std::int32_t IniView::ReadInteger(const std::u16string& section, const std::u16string& key,
                                  std::int32_t default_value) const {
  const std::u16string value = ReadString(section, key, u"");
  std::optional<std::int32_t> number;
  if (value.size() > 2 && value[0] == u'0' && (value[1] == u'x' || value[1] == u'X')) {
    number = ParseHex(std::u16string_view(value).substr(2));
  } else if (!value.empty() && value[0] == u'$') {
    number = ParseHex(std::u16string_view(value).substr(1));
  } else {
    number = ParseDecimal(value);
  }
  return number.value_or(default_value);
}

std::u16string MakeTempFileName(const std::u16string& prefix, std::string* reason) {
  platform::FileSystem& files = platform::Files();
  return files.CreateTempFile(files.TempFolder(), prefix, reason);
}

void ShowPathNotDefined() {
  platform::Interface().ShowMessage(platform::MessageKind::kPlain, kPathNotDefined,
                                    platform::MessageButtons::kOk);
}

std::unique_ptr<IniView> OpenConfigFile() {
  if (SysPath.empty()) {
    ShowPathNotDefined();
    return nullptr;
  }
  platform::FileSystem& files = platform::Files();
  // A missing, locked or oversized file raises here, before any copy exists.
  TextEncoding encoding = TextEncoding::kAnsi;
  StringList scrambled;
  scrambled.SetText(DecodeText(files.ReadFile(ConfigFileName(), kMaxConfigFileBytes), &encoding));
  StringList plain;
  plain.SetText(ScrambleText(scrambled.Text()));
  plain.set_encoding(encoding);

  std::string reason;
  ConfigTempFileName = MakeTempFileName(u"SDV", &reason);
  if (ConfigTempFileName.empty()) {
    throw TempFolderError(FillText(texts::kCannotCreateTempFile, {files.DisplayName(files.TempFolder()), reason}));
  }
  try {
    plain.SaveToFile(ConfigTempFileName);
  } catch (const platform::FileError& error) {
    // The copy may hold part of the password in clear: never leave it.
    files.RemoveFile(ConfigTempFileName);
    throw TempFolderError(error.what());
  } catch (...) {
    files.RemoveFile(ConfigTempFileName);
    throw;
  }
  return std::make_unique<IniView>(ConfigTempFileName);
}

void CloseConfigFile(std::unique_ptr<IniView> view) {
  if (view == nullptr) return;
  // The view's own copy, which is the last one OpenConfigFile named: deleting
  // by the view keeps every copy from being left behind even if two views
  // were ever open at once.
  const std::u16string copy = view->file_name();
  view.reset();
  platform::Files().RemoveFile(copy);
}

}  // namespace torva
