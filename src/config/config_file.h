#pragma once
// The suite's shared connection configuration "TORVA.CFG": an INI text whose
// bytes are scrambled with one key byte, read through a short-lived plain
// copy in the temporary folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace torva {

inline constexpr char16_t kConfigBaseName[] = u"TORVA.CFG";

// The key byte stays above 127 so that no ASCII character, and neither CR
// nor LF, scrambles to NUL, CR or LF.
inline constexpr std::uint8_t kScrambleKey = 0xA7;

// TORVA.CFG is a few hundred bytes; a larger file is refused unread, so
// that a wrong file (or a device without end) cannot exhaust memory.
inline constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// SysPath followed by "TORVA.CFG".
std::u16string ConfigFileName();
// The plain copy made by the last OpenConfigFile.
extern std::u16string ConfigTempFileName;

// The text in the ANSI code page with every byte XORed with the key; the same
// operation scrambles and unscrambles.
std::u16string ScrambleText(const std::u16string& text);

// A read-only view of a plain INI file, by the reading rules of the Windows
// profile functions: names without regard to case, blanks around names and
// values ignored, one pair of enclosing quotes removed, at most 2047
// characters, the default when the section or key is absent. The file is
// read once, when the view is made: a plain copy with a password in it must
// live no longer than it takes to read it.
class IniView {
 public:
  explicit IniView(std::u16string file_name);
  std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                            const std::u16string& default_value) const;
  // Decimal, or hexadecimal after "0x"/"0X" (more than two characters) or
  // "$"; the default for an empty or invalid value.
  std::int32_t ReadInteger(const std::u16string& section, const std::u16string& key,
                           std::int32_t default_value) const;
  // Whether the file has the section, and the key in it (with any value).
  bool HasSection(const std::u16string& section) const;
  bool HasKey(const std::u16string& section, const std::u16string& key) const;
  const std::u16string& file_name() const { return file_name_; }

 private:
  // The raw value of the key's first line in the section; nothing when the
  // section or the key is absent.
  std::optional<std::u16string_view> FindValue(std::u16string_view section, std::u16string_view key) const;

  std::u16string file_name_;
  std::vector<std::u16string> lines_;
};

// The temporary folder could not take the plain copy: it is missing, not
// writable, full, or the copy passes a file-size limit. What is wrong is the
// machine's environment, not the configuration.
class TempFolderError : public platform::FileError {
 public:
  using platform::FileError::FileError;
};

// The configuration unscrambled into a new plain copy (owner-only) and a view
// on it; nullptr after the "path not defined" message when SysPath is empty.
// Raises platform::FileError when the file cannot be read or is larger than
// kMaxConfigFileBytes, and TempFolderError when the copy cannot be made
// (naming the temporary folder and the reason) or written; no copy is left
// behind then.
std::unique_ptr<IniView> OpenConfigFile();
// Releases the view and deletes the plain copy.
void CloseConfigFile(std::unique_ptr<IniView> view);

// Closes the configuration when it goes out of scope, whatever path leaves
// the reading: the plain copy holds the database password in clear.
class ConfigFileGuard {
 public:
  explicit ConfigFileGuard(std::unique_ptr<IniView> view) : view_(std::move(view)) {}
  ~ConfigFileGuard() { CloseConfigFile(std::move(view_)); }
  ConfigFileGuard(const ConfigFileGuard&) = delete;
  ConfigFileGuard& operator=(const ConfigFileGuard&) = delete;
  const IniView* operator->() const { return view_.get(); }
  const IniView& operator*() const { return *view_; }
  explicit operator bool() const { return view_ != nullptr; }

 private:
  std::unique_ptr<IniView> view_;
};

// A new, empty file in the temporary folder named prefix + hexadecimal digits
// + ".TMP"; empty text when none could be made, with the system's reason in
// `*reason` when given.
std::u16string MakeTempFileName(const std::u16string& prefix, std::string* reason = nullptr);

// The plain message box saying that the installation folder is not defined.
void ShowPathNotDefined();

}  // namespace torva
