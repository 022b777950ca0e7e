// The configuration file: its descrambling, the plain copy in the temporary
// folder and the INI view on it. For every input:
// - scrambling twice gives the text back (any text of a single-byte page);
// - the input as TORVA.CFG is read like the connection does it, or refused
//   with a file error, and either way no plain copy is left behind;
// - an INI text made from the input (sections, keys in other letter case,
//   quotes, blanks, values longer than the view's limit), scrambled and
//   written as the suite writes it, reads back key for key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "fuzz_support.h"
#include "platform/error.h"

namespace torva::fuzz {
namespace {

constexpr std::size_t kLongestValue = 2047;

struct Folders {
  std::string install;
  std::string temp;
  Folders() : install(ScratchFolder() + "/install"), temp(ScratchFolder() + "/temp") {
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(temp);
    // The plain copies go to a folder that nothing else writes to.
    setenv("TMPDIR", temp.c_str(), 1);
    std::u16string windows = Files().LongPath(FromUtf8(install));
    if (windows.empty() || windows.back() != u'\\') windows += u'\\';
    SetSysPath(windows);
  }
};

const Folders& TheFolders() {
  static const Folders folders;
  return folders;
}

void RequireNoPlainCopy(const std::string& when) {
  const std::vector<std::string> left = FilesIn(TheFolders().temp);
  Require(left.empty(), "a plain copy is left in the temporary folder " + when + ": " +
                            (left.empty() ? std::string() : left.front()));
}

// The characters of a page that survive the format: each is one byte that
// the page gives back, and whose scrambled form is not NUL, CR or LF.
std::u16string SafeAlphabet(const platform::posix::PosixCodePage& code_page) {
  static const std::u16string kCandidates =
      u"abcXYZ019 \t_-.,;:=[]\"'\\/#$%&()*+<>?@^`{|}~"
      u"\u00E1\u00E9\u00ED\u00F3\u00FA\u00F1\u00D1\u00FC\u00A7\u00AA\u00AD\u0430\u0416\u03A9\u20AC";
  std::u16string alphabet;
  for (char16_t c : kCandidates) {
    const std::string byte = code_page.Encode(std::u16string(1, c));
    if (byte.size() != 1 || code_page.Decode(byte) != std::u16string(1, c)) continue;
    const auto scrambled = static_cast<std::uint8_t>(static_cast<std::uint8_t>(byte[0]) ^ kScrambleKey);
    if (scrambled == 0 || scrambled == '\r' || scrambled == '\n') continue;
    alphabet += c;
  }
  return alphabet;
}

void CheckScrambleTwice(const platform::posix::PosixCodePage& code_page, std::string_view input) {
  const std::u16string text = code_page.Decode(std::string(input));
  Require(ScrambleText(ScrambleText(text)) == text,
          "code page " + std::to_string(code_page.Id()) + ": scrambling twice changes " + Show(text));
}

// The input as the configuration file, read key by key as the connection does.
void ReadAsIs(std::string_view input) {
  WriteNative(TheFolders().install + "/TORVA.CFG", input);
  try {
    ConfigFileGuard config(OpenConfigFile());
    Require(static_cast<bool>(config), "no view on an existing configuration");
    for (const char16_t* key : {u"SERVER", u"DATABASE", u"USER", u"PASSWORD", u"Tempo"}) {
      Require(config->ReadString(u"ADMIN", key, u"").size() <= kLongestValue,
              "a value longer than the view's limit");
    }
    config->ReadInteger(u"ADMIN", u"SSW", 0);
  } catch (const platform::FileError&) {
    // Refusing a file is allowed; leaving its plain copy is not.
  }
  RequireNoPlainCopy("after reading the file as it is");
}

struct Entry {
  std::u16string key;
  std::u16string value;  // as the view must give it
};

std::u16string Varied(const std::u16string& name, Choices& choices) {
  std::u16string varied;
  for (char16_t c : name) {
    const bool swap = choices.Byte() & 1;
    if (swap && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    else if (swap && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    varied += c;
  }
  return varied;
}

std::u16string Blanks(Choices& choices) {
  static const char16_t* const kBlanks[] = {u"", u"", u" ", u"\t", u"  "};
  return kBlanks[choices.Byte() % 5];
}

void CheckWrittenAndRead(const platform::posix::PosixCodePage& code_page, Choices& choices) {
  const std::u16string alphabet = SafeAlphabet(code_page);
  Require(alphabet.size() > 20, "code page " + std::to_string(code_page.Id()) + " holds too few characters");

  std::vector<Entry> entries;
  std::u16string plain;
  // A section of another name first, with the same keys, must not be read.
  plain += u"[ADMINX]\r\nK0=other\r\nK1=other\r\n";
  plain += u"[" + Blanks(choices) + Varied(u"admin", choices) + Blanks(choices) + u"]\r\n";
  const int count = 1 + choices.Byte() % 6;
  for (int k = 0; k < count; ++k) {
    Entry entry;
    entry.key = u"K" + std::u16string(1, static_cast<char16_t>(u'0' + k)) + u"key";
    std::u16string core;
    const int length = choices.Byte() % 24;
    for (int i = 0; i < length; ++i) core += alphabet[choices.Byte() % alphabet.size()];
    // Sometimes far longer than the view gives.
    if (choices.Byte() % 16 == 0) {
      const std::u16string piece = core.empty() ? u"x" : core;
      while (core.size() <= kLongestValue) core += piece;
    }
    const std::uint8_t quoting = choices.Byte() % 3;
    std::u16string written;
    if (quoting == 0) {
      // Unquoted: the view trims blanks and one pair of enclosing quotes.
      while (!core.empty() && (core.front() == u' ' || core.front() == u'\t' || core.front() == u'"' || core.front() == u'\'')) core.erase(0, 1);
      while (!core.empty() && (core.back() == u' ' || core.back() == u'\t')) core.pop_back();
      written = core;
    } else {
      const char16_t quote = quoting == 1 ? u'"' : u'\'';
      written = quote + core + quote;
    }
    entry.value = core.substr(0, kLongestValue);
    plain += Blanks(choices) + Varied(entry.key, choices) + Blanks(choices) + u"=" + Blanks(choices) +
             written + Blanks(choices) + u"\r\n";
    entries.push_back(std::move(entry));
  }
  plain += u"[Other]\r\nK0key=not this\r\n";

  // TORVA.CFG as the suite writes it: the scrambled text as one line.
  StringList file;
  file.Add(ScrambleText(plain));
  file.SaveToFile(ConfigFileName());
  {
    ConfigFileGuard config(OpenConfigFile());
    Require(static_cast<bool>(config), "no view on a written configuration");
    for (const Entry& entry : entries) {
      const std::u16string read = config->ReadString(u"Admin", entry.key, u"<default>");
      Require(read == entry.value, "code page " + std::to_string(code_page.Id()) + ": key " +
                                       Show(entry.key) + " reads " + Show(read) + " instead of " +
                                       Show(entry.value) + " from " + Show(plain));
    }
    Require(config->ReadString(u"ADMIN", u"absent", u"<default>") == u"<default>",
            "an absent key does not give the default");
  }
  RequireNoPlainCopy("after reading a written file");
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  TheFolders();
  Choices choices(data, size);
  const std::vector<int>& pages = SingleByteCodePages();
  const torva::platform::posix::PosixCodePage& code_page = *CodePage(pages[choices.Byte() % pages.size()]);
  InstallPlatform(code_page);
  CheckScrambleTwice(code_page, choices.Rest());
  ReadAsIs(choices.Rest());
  CheckWrittenAndRead(code_page, choices);
  return 0;
}
