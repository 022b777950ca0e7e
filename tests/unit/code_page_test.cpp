#include "platform/posix/posix_code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "platform/error.h"
#include "support/platform_scope.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace torva::platform::posix {
namespace {

constexpr int kWindowsAnsiCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

std::string AllBytes() {
  std::string bytes(256, '\0');
  for (std::size_t byte = 0; byte < 256; ++byte) bytes[byte] = static_cast<char>(byte);
  return bytes;
}

std::unique_ptr<PosixCodePage> Accepted(int id) {
  try {
    return std::make_unique<PosixCodePage>(id);
  } catch (const PlatformError&) {
    return nullptr;
  }
}

TEST(CodePageTest, EveryAcceptedSingleByteCodePageGivesEachByteItsOwnCharacter) {
  const std::string all = AllBytes();
  std::set<int> accepted;
  for (int id = 1; id <= 65535; ++id) {
    if (id == 65001) continue;
    const std::unique_ptr<PosixCodePage> code_page = Accepted(id);
    if (code_page == nullptr) continue;
    accepted.insert(id);
    const std::u16string text = code_page->Decode(all);
    ASSERT_EQ(text.size(), 256u) << "code page " << id;
    EXPECT_EQ(std::set<char16_t>(text.begin(), text.end()).size(), 256u)
        << "code page " << id << ": two bytes decode to the same character";
    EXPECT_EQ(code_page->Encode(text), all) << "code page " << id << ": a byte does not come back";
  }
  for (int id : kWindowsAnsiCodePages) EXPECT_TRUE(accepted.count(id) == 1) << "code page " << id;
}

// Code page 1252 is built into the program; iconv's table, taken byte by
// byte here, must give the same characters (the bytes it leaves undefined
// keep their own number).
TEST(CodePageTest, TheBuiltIn1252AgreesWithIconv) {
  iconv_t converter = iconv_open("UTF-16LE", "CP1252");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  std::u16string expected;
  for (int byte = 0; byte < 256; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char16_t out[2] = {};
    char* in_ptr = in;
    char* out_ptr = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool defined = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1);
    expected += defined ? out[0] : static_cast<char16_t>(byte);
  }
  iconv_close(converter);
  const std::u16string decoded = PosixCodePage(1252).Decode(AllBytes());
  ASSERT_EQ(decoded.size(), expected.size());
  for (std::size_t byte = 0; byte < expected.size(); ++byte) {
    EXPECT_EQ(int{decoded[byte]}, int{expected[byte]}) << "byte " << std::hex << byte;
  }
}

// Characters as Windows' own tables give them.
struct KnownByte {
  int code_page;
  unsigned char byte;
  char16_t character;
};

TEST(CodePageTest, BytesDecodeAsWindowsDefinesThem) {
  const KnownByte kKnown[] = {
      {1252, 0x80, 0x20AC}, {1252, 0x81, 0x0081}, {1252, 0x8D, 0x008D}, {1252, 0x9F, 0x0178},
      {1252, 0xF1, 0x00F1},
      {1250, 0x8A, 0x0160}, {1250, 0xA5, 0x0104}, {1250, 0xF8, 0x0159}, {1250, 0x98, 0x0098},
      {1251, 0xC0, 0x0410}, {1251, 0xFF, 0x044F}, {1251, 0x88, 0x20AC}, {1251, 0x98, 0x0098},
      {1253, 0xC1, 0x0391}, {1253, 0xA2, 0x0386}, {1253, 0xF2, 0x03C2}, {1253, 0xAA, 0xF8F9},
      {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB},
      {1254, 0xD0, 0x011E}, {1254, 0xFD, 0x0131},
      // Hebrew letters that may take a following point, the points, and the
      // division sign that the letter QOF used to be mistaken for.
      {1255, 0xF7, 0x05E7}, {1255, 0xBA, 0x00F7}, {1255, 0xE0, 0x05D0}, {1255, 0xE9, 0x05D9},
      {1255, 0xF9, 0x05E9}, {1255, 0xFA, 0x05EA}, {1255, 0xD4, 0x05F0}, {1255, 0xC0, 0x05B0},
      {1255, 0xCA, 0x05BA}, {1255, 0xA4, 0x20AA}, {1255, 0xFD, 0x200E}, {1255, 0xD9, 0xF88D},
      {1255, 0xFF, 0xF896},
      {1256, 0x81, 0x067E}, {1256, 0xC7, 0x0627}, {1256, 0xFF, 0x06D2},
      {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD}, {1257, 0x8D, 0x00A8}, {1257, 0xC0, 0x0104},
      {1257, 0xFF, 0x02D9},
      // Vietnamese letters that may take a following tone mark, and the marks.
      {1258, 0xC3, 0x0102}, {1258, 0xE3, 0x0103}, {1258, 0xD5, 0x01A0}, {1258, 0xDD, 0x01AF},
      {1258, 0xFD, 0x01B0}, {1258, 0xF0, 0x0111}, {1258, 0x41, 0x0041}, {1258, 0x61, 0x0061},
      {1258, 0xCC, 0x0300}, {1258, 0xEC, 0x0301}, {1258, 0xFE, 0x20AB},
      {874, 0x80, 0x20AC}, {874, 0xA1, 0x0E01}, {874, 0xDB, 0xF8C1}, {874, 0xFF, 0xF8C8},
  };
  for (const KnownByte& known : kKnown) {
    const PosixCodePage code_page(known.code_page);
    const std::string byte(1, static_cast<char>(known.byte));
    EXPECT_EQ(code_page.Decode(byte), std::u16string(1, known.character))
        << "code page " << known.code_page << " byte " << std::hex << int{known.byte};
    EXPECT_EQ(code_page.Encode(std::u16string(1, known.character)), byte)
        << "code page " << known.code_page << " character " << std::hex << int{known.character};
  }
}

// A character the code page cannot hold becomes its best fit: a Latin
// letter without its accent, else one '?' per character, a surrogate pair
// (one character) included, and never a byte of its own (a NUL in a file).
TEST(CodePageTest, WhatTheCodePageCannotHoldBecomesItsBestFit) {
  struct Case {
    const char* what;
    int code_page;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"A with grave, held", 1252, u"\u00C0", "\xC0"},
      {"A with grave, without its accent", 1255, u"\u00C0", "A"},
      {"the last of the Latin letters: long s", 1252, u"\u017F", "s"},
      {"the last of the Latin letters, Hebrew", 1255, u"\u017F", "s"},
      {"the first letter after them", 1252, u"\u0180", "?"},
      {"the first letter after them, Hebrew", 1255, u"\u0180", "?"},
      {"a surrogate pair is one character", 1252, u"\U0001F600", "?"},
      {"a surrogate pair, Hebrew", 1255, u"\U0001F600", "?"},
      {"in a column's name", 1252, u"Monto\u0180\U0001F600x", "Monto??x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosixCodePage(c.code_page).Encode(c.text), c.bytes) << c.what;
  }
}

TEST(CodePageTest, ALetterBeforeAMarkStaysTwoCharacters) {
  // Hebrew BET with DAGESH, Vietnamese A with a grave tone mark: one
  // character for each byte, not a composed one.
  EXPECT_EQ(PosixCodePage(1255).Decode("\xE1\xCC"), u"\u05D1\u05BC");
  EXPECT_EQ(PosixCodePage(1258).Decode("A\xCC"), u"A\u0300");
}

TEST(CodePageTest, RefusesCodePagesThatCannotHoldTheFiles) {
  struct Refused {
    int id;
    const char* why;
  };
  const Refused kRefused[] = {
      {932, "multi-byte"}, {936, "multi-byte"}, {949, "multi-byte"}, {950, "multi-byte"},
      {500, "EBCDIC, no ASCII"}, {0, "no code page"}, {-1252, "no code page"},
      {4, "unknown"},
  };
  for (const Refused& refused : kRefused) {
    try {
      PosixCodePage code_page(refused.id);
      ADD_FAILURE() << "code page " << refused.id << " (" << refused.why << ") was accepted";
    } catch (const PlatformError& error) {
      EXPECT_NE(std::string(error.what()).find(std::to_string(refused.id)), std::string::npos)
          << error.what();
    }
  }
}

// TORVA.CFG as the suite writes it on a Hebrew Windows: the INI bytes XORed
// with the key, then CR LF. The "P" of PASSWORD scrambles to F7, QOF.
TEST(CodePageTest, AConfigurationScrambledUnderHebrewGivesItsPasswordBack) {
  test::PlatformScope scope(1255);
  test::TempFolder install;
  test::TempFolder temp;
  test::ScopedEnvironment tmpdir("TMPDIR", temp.path().string());
  const std::u16string saved_path = SysPath;
  const std::u16string saved_key = RegistryBaseKey;
  std::u16string folder = scope.files.LongPath(FromUtf8(install.path().string()));
  if (folder.back() != u'\\') folder += u'\\';
  SetSysPath(folder);

  // "Clave" followed by ALEF, QOF and the division sign, in 1255 bytes.
  const std::string plain = "[ADMIN]\r\nUSER=sa\r\nPASSWORD=Clave\xE0\xF7\xBA\r\n";
  std::string scrambled;
  for (char byte : plain) {
    scrambled += static_cast<char>(static_cast<unsigned char>(byte) ^ kScrambleKey);
  }
  test::WriteBytes(install / "TORVA.CFG", scrambled + "\r\n");

  std::u16string password;
  std::u16string user;
  {
    ConfigFileGuard config(OpenConfigFile());
    ASSERT_TRUE(config);
    password = config->ReadString(u"ADMIN", u"PASSWORD", u"(absent)");
    user = config->ReadString(u"ADMIN", u"USER", u"(absent)");
  }
  SysPath = saved_path;
  RegistryBaseKey = saved_key;
  EXPECT_EQ(user, u"sa");
  EXPECT_EQ(password, u"Clave\u05D0\u05E7\u00F7");
}

}  // namespace
}  // namespace torva::platform::posix
