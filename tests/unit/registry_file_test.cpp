/*
 * Checks LoadRegistryFile, which reads a text registry file into a Registry of the machine's keys,
 * and OpenMachineRegistry, which chooses the file to read. Three formats are covered: REGEDIT4,
 * decoded through the ANSI decoder the caller passes in; version 5 exports in UTF-8 or UTF-16; and
 * the system.reg a Wine prefix keeps, with its own escapes and links. Lookups through OpenKey,
 * KeyExists and the RegistryKey readers ignore case, include keys implied by deeper ones, and see
 * Software through Wow6432Node when the file has it. Missing or mistyped values raise
 * RegistryError. Malformed, oversized, too deep or non-regular files raise a PlatformError that
 * names the file and, where known, the line.
 */
#include "platform/posix/registry_file.h"

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "platform/error.h"
#include "support/deadline.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace torva::platform::posix {
namespace {

using test::ScopedEnvironment;
using test::TempFolder;
using test::WriteBytes;

// The key under which both fixture files hold the configuration. The trailing backslash lets a
// subkey name be appended directly.
const std::u16string kSecKey =
    u"Software\\Microsoft\\QOLM Script Language provider\\_SEC-665747331\\";

// "USB Init" as both fixture files hold it.
const std::vector<std::uint8_t> kUsbInit = {
    0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5,
    0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3,
    0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5,
    0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3,
    0x42, 0x73, 0xc5, 0xa3, 0xaf, 0x4d, 0xc5, 0xa3, 0x2b, 0xd9, 0xc5, 0xa3, 0x40,
    0x37, 0xc5, 0xa3, 0x0a, 0x3d, 0xc5, 0xa3, 0xa6, 0x54, 0xc5, 0xa3, 0x88, 0xdf,
    0xc5, 0xa3, 0x92, 0xb9, 0xc5, 0xa3, 0x62, 0x92, 0xc5, 0xa3, 0x1a, 0xfa, 0xc5,
    0xa3, 0x1c, 0xc0, 0xc5, 0xa3, 0x99, 0x38, 0xc5, 0xa3, 0xc5, 0xa3, 0xc5, 0xa3,
};

// Fixture files live in the registry folder under TORVA_FIXTURES_DIR.
std::string Fixture(const std::string& name) {
  return std::string(TORVA_FIXTURES_DIR) + "/registry/" + name;
}

// Windows-1252, as the ANSI code page of a Spanish Windows; only the bytes
// where it differs from ISO 8859-1 that the tests use need a table entry.
std::u16string DecodeWindows1252(const std::string& bytes) {
  // Every other byte maps to the code point of equal value, so 0xF1 becomes ñ. 0x80 becomes €,
  // which the REGEDIT4 test's key name needs.
  std::u16string text;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b == 0x80) {
      text += u'\u20AC';
    } else if (b == 0x9C) {
      text += u'\u0153';
    } else {
      text += static_cast<char16_t>(b);
    }
  }
  return text;
}

// For files that carry their own encoding: the ANSI code page must not be
// consulted for them.
std::u16string AnsiMustNotBeUsed(const std::string& bytes) {
  // Records a failure but still decodes as UTF-8, so the load finishes and later checks also
  // report.
  ADD_FAILURE() << "the ANSI decoder was asked to decode " << bytes.size() << " bytes";
  return FromUtf8(bytes);
}

std::string Utf16Le(const std::u16string& text, bool with_mark) {
  // Writes the mark FF FE when asked, then each unit low byte first. Passing false covers version
  // 5 text in UTF-16LE that must be recognised without a mark.
  std::string bytes = with_mark ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::string Utf16BeWithMark(const std::u16string& text) {
  // Writes the mark FE FF, then each unit high byte first.
  std::string bytes = "\xFE\xFF";
  for (char16_t c : text) {
    bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

// A Wine hex(6) line holding `target` as REG_LINK data (UTF-16LE, no NUL).
std::string WineLinkValue(const std::string& target) {
  // Each byte of the target becomes one UTF-16 unit with a zero high byte, so a backslash becomes
  // 5c,00. No terminating NUL is added.
  std::string line = "\"SymbolicLinkValue\"=hex(6):";
  const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i > 0) line += ",";
    const auto c = static_cast<unsigned char>(target[i]);
    line += digits[c >> 4];
    line += digits[c & 15];
    line += ",00";
  }
  return line + "\n";
}

// The message of the RegistryError that `action` raises, or a note that it
// raised none.
template <typename Action>
std::string RegistryErrorOf(Action action) {
  // Only RegistryError is caught, so a PlatformError or any other exception still ends the test. A
  // normal return gives a marker text.
  try {
    action();
  } catch (const RegistryError& error) {
    return error.what();
  }
  return "(no error)";
}

// Loads `bytes` as a registry file named `name` inside `folder`.
std::unique_ptr<Registry> LoadText(const TempFolder& folder, const std::string& bytes,
                                   const AnsiDecoder& decode = AnsiMustNotBeUsed,
                                   const std::string& name = "test.reg") {
  // The file is written afresh at each call, overwriting any file of the same name in the folder.
  // The default decoder makes the test fail if the load consults the ANSI code page.
  const std::string path = (folder / name).string();
  WriteBytes(path, bytes);
  return LoadRegistryFile(path, decode);
}

// ---------------------------------------------------------------------------
// The two files a real Wine wrote hold the same configuration.

class RegistryFixtureTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Both fixtures carry their own encoding, so the ANSI decoder must never be called.
    registry_ = LoadRegistryFile(Fixture(GetParam()), AnsiMustNotBeUsed);
    ASSERT_NE(registry_, nullptr);
  }
  std::unique_ptr<RegistryKey> Open(const std::u16string& subkey) const {
    return registry_->OpenKey(kSecKey + subkey);
  }
  std::unique_ptr<Registry> registry_;
};

TEST_P(RegistryFixtureTest, ReadsTheConfigurationIntegers) {
  struct Case {
    std::u16string subkey;
    std::u16string name;
    std::int32_t value;
  };
  // Values are read as signed 32-bit integers. All of these are below 0x80000000, so they read
  // back positive.
  const Case cases[] = {
      {u"Channels", u"Init Offset", 104}, {u"Channels", u"Out", 0x3C6F},
      {u"Defaults", u"Data", 0x2B41},     {u"Initialize", u"Buffer", 0x0715},
      {u"Midi", u"Recently", 0xA3C5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.subkey + u"\\" + c.name));
    std::unique_ptr<RegistryKey> key = Open(c.subkey);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->ValueExists(c.name));
    EXPECT_EQ(key->ReadInteger(c.name), c.value);
  }
}

TEST_P(RegistryFixtureTest, ReadsTheBinaryValueContinuedOverLines) {
  std::unique_ptr<RegistryKey> key = Open(u"Initialize");
  ASSERT_NE(key, nullptr);
  // The second argument of ReadBinary is the largest size accepted. Limits of 104 and 4096 both
  // return the whole 104-byte value, while 103 raises the same error as a wrong type.
  EXPECT_EQ(key->ReadBinary(u"USB Init", 104), kUsbInit);
  EXPECT_EQ(key->ReadBinary(u"USB Init", 4096), kUsbInit);
  EXPECT_EQ(RegistryErrorOf([&] { key->ReadBinary(u"USB Init", 103); }),
            "Invalid data type for 'USB Init'");
}

TEST_P(RegistryFixtureTest, NamesCompareWithoutRegardToCase) {
  // Every path part and each value name are given in mixed case, and each must still match.
  std::unique_ptr<RegistryKey> key = registry_->OpenKey(
      u"SOFTWARE\\microsoft\\qolm SCRIPT language PROVIDER\\_sec-665747331\\cHaNnElS");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadInteger(u"INIT OFFSET"), 104);
  EXPECT_EQ(key->ReadInteger(u"out"), 0x3C6F);
  EXPECT_TRUE(key->ValueExists(u"iNiT oFfSeT"));
  std::unique_ptr<RegistryKey> initialize = Open(u"INITIALIZE");
  ASSERT_NE(initialize, nullptr);
  EXPECT_EQ(initialize->ReadBinary(u"usb init", 104).size(), 104u);
}

TEST_P(RegistryFixtureTest, PathsMayStartAndEndWithABackslash) {
  const std::u16string bare =
      u"Software\\Microsoft\\QOLM Script Language provider\\_SEC-665747331\\Channels";
  // Four spellings of the same key: with and without a leading and a trailing backslash.
  for (const std::u16string& path : {bare, u"\\" + bare, bare + u"\\", u"\\" + bare + u"\\"}) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_TRUE(registry_->KeyExists(path));
    std::unique_ptr<RegistryKey> key = registry_->OpenKey(path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ReadInteger(u"Out"), 0x3C6F);
  }
}

TEST_P(RegistryFixtureTest, KeysAboveAKeyExist) {
  // The Wine file has no section of its own for these: they exist because
  // the keys below them do.
  for (const std::u16string path :
       {u"Software", u"Software\\Microsoft", u"Software\\Microsoft\\QOLM Script Language provider",
        u"\\Software\\Microsoft\\QOLM Script Language provider\\_SEC-665747331\\"}) {
    // Each of these keys exists but holds no values of its own: "Out" is only in Channels.
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_TRUE(registry_->KeyExists(path));
    std::unique_ptr<RegistryKey> key = registry_->OpenKey(path);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->ValueExists(u"Out"));
  }
}

TEST_P(RegistryFixtureTest, AbsentKeysAreNotFound) {
  // Absent cases: a name that is only a prefix of a real key's name, a deeper key below an
  // existing one, and a path with an empty part from a doubled backslash. For each, KeyExists is
  // false and OpenKey returns null.
  for (const std::u16string& path : std::vector<std::u16string>{
           kSecKey + u"Nothing", u"Software\\Microsoft\\QOLM Script Language provider\\_SEC-1",
        kSecKey + u"Channels\\Deeper", u"Software\\Microsoft\\QOLM Script Language",
        u"Software\\\\Microsoft\\QOLM Script Language provider", u"Nowhere"}) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_FALSE(registry_->KeyExists(path));
    EXPECT_EQ(registry_->OpenKey(path), nullptr);
  }
}

TEST_P(RegistryFixtureTest, ReportsAbsentAndWrongTypeValues) {
  std::unique_ptr<RegistryKey> initialize = Open(u"Initialize");
  ASSERT_NE(initialize, nullptr);
  EXPECT_FALSE(initialize->ValueExists(u"Missing"));
  EXPECT_EQ(RegistryErrorOf([&] { initialize->ReadInteger(u"Missing"); }),
            "Failed to get data for 'Missing'");
  EXPECT_EQ(RegistryErrorOf([&] { initialize->ReadInteger(u"USB Init"); }),
            "Invalid data type for 'USB Init'");
  // A missing value reads as "Failed to get data" through ReadInteger but as "Invalid data type"
  // through ReadBinary. Both messages are pinned here.
  EXPECT_EQ(RegistryErrorOf([&] { initialize->ReadBinary(u"Missing", 1000); }),
            "Invalid data type for 'Missing'");
  EXPECT_EQ(RegistryErrorOf([&] { initialize->ReadBinary(u"Buffer", 1000); }),
            "Invalid data type for 'Buffer'");
}

// Tests are named by parameter index: 0 is the Wine system.reg and 1 the version 5 export.
INSTANTIATE_TEST_SUITE_P(BothFormats, RegistryFixtureTest,
                         ::testing::Values("wine-system.reg", "regedit5-export.reg"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "WineSystemReg" : "RegeditExport");
                         });

// ---------------------------------------------------------------------------
// What only the Wine prefix's file shows: a 64-bit registry seen by a 32-bit
// program.

class WinePrefixRegistryTest : public ::testing::Test {
 protected:
  // The large fixture is read once for the whole suite. release hands the registry to a raw static
  // pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    registry_ = LoadRegistryFile(Fixture("wine-system.reg"), AnsiMustNotBeUsed).release();
  }
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }
  static Registry* registry_;
};
Registry* WinePrefixRegistryTest::registry_ = nullptr;

// The file holds a 64-bit registry, so a 32-bit program's Software\X is the file's
// Software\Wow6432Node\X. Opening the Wow6432Node path directly reaches the same key.
TEST_F(WinePrefixRegistryTest, SoftwareKeysComeFromTheWow6432NodeCopy) {
  // The values exist in the file only below Software\Wow6432Node.
  ASSERT_TRUE(registry_->KeyExists(kSecKey + u"Midi"));
  std::unique_ptr<RegistryKey> direct =
      registry_->OpenKey(u"Software\\Wow6432Node\\Microsoft\\QOLM Script Language provider"
                         u"\\_SEC-665747331\\Midi");
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->ReadInteger(u"Recently"), 0xA3C5);

  // A key that only the 64-bit view holds is out of a 32-bit program's sight.
  EXPECT_FALSE(registry_->KeyExists(u"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT"));
  // Keys outside Software are shared by both views.
  EXPECT_TRUE(registry_->KeyExists(u"System\\CurrentControlSet\\Control"));
}

TEST_F(WinePrefixRegistryTest, FollowsWineLinksToSharedKeys) {
  // Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\Time Zones is a
  // Wine link to the 64-bit key, which holds the zones.
  std::unique_ptr<RegistryKey> zone = registry_->OpenKey(
      u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Romance Standard Time");
  ASSERT_NE(zone, nullptr);
  EXPECT_TRUE(zone->ValueExists(u"Std"));
  // The limit is exactly the value's 44 bytes.
  const std::vector<std::uint8_t> tzi = zone->ReadBinary(u"TZI", 44);
  ASSERT_EQ(tzi.size(), 44u);
  // Bias of -60 minutes, little-endian.
  EXPECT_EQ(tzi[0], 0xc4);
  EXPECT_EQ(tzi[1], 0xff);
  EXPECT_EQ(tzi[3], 0xff);
}

// ---------------------------------------------------------------------------
// Files written by the tests

TEST(RegistryFileTest, Regedit4UsesTheAnsiCodePageAndContinuesHexLines) {
  // A REGEDIT4 file carries no encoding of its own, so its bytes go through the decoder passed in,
  // Windows-1252 here. So \xF1 reads as ñ and \x80 as €. Quoted strings undo \" and \\.
  TempFolder folder;
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Compa\xF1ia\\Precio \x80]\r\n"
      "\"Se\xF1" "al\"=dword:0000002a\r\n"
      "\"Bloque\"=hex:01,02,03,\\\r\n"
      "  04,05,\\\r\n"
      "  ff\r\n"
      "@=\"Dice \\\"hola\\\" en C:\\\\dir\\\\\"\r\n";
  std::unique_ptr<Registry> registry = LoadText(folder, text, DecodeWindows1252);

  // The section says SOFTWARE and the key is opened as Software. KeyExists is then asked in upper
  // case, including Ñ, so the case folding goes beyond ASCII.
  std::unique_ptr<RegistryKey> key = registry->OpenKey(u"Software\\Compañia\\Precio €");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(registry->KeyExists(u"SOFTWARE\\COMPAÑIA\\PRECIO €"));
  EXPECT_EQ(key->ReadInteger(u"Señal"), 42);
  EXPECT_EQ(key->ReadInteger(u"SEÑAL"), 42);
  // Three lines, each but the last ending in a backslash, join into one value of six bytes. A
  // limit of five refuses it.
  EXPECT_EQ(key->ReadBinary(u"Bloque", 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xff}));
  EXPECT_EQ(RegistryErrorOf([&] { key->ReadBinary(u"Bloque", 5); }),
            "Invalid data type for 'Bloque'");
  // The default value is a string: present, but neither integer nor binary.
  EXPECT_TRUE(key->ValueExists(u""));
  EXPECT_EQ(RegistryErrorOf([&] { key->ReadInteger(u""); }), "Invalid data type for ''");
  EXPECT_EQ(RegistryErrorOf([&] { key->ReadBinary(u"", 100); }), "Invalid data type for ''");
}

TEST(RegistryFileTest, ReadsVersion5TextInEveryUnicodeEncoding) {
  // The same version 5 text in five encodings. None may go through the ANSI decoder, because
  // LoadText's default would fail the test.
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\n"
      u"\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Año]\n"
      u"\"Número\"=dword:ffffffff\n"
      u"\"Clave \\\"citada\\\"\"=hex:0a,0b\n";
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8", ToUtf8(text)},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + ToUtf8(text)},
      {"UTF-16LE with mark", Utf16Le(text, true)},
      {"UTF-16LE without mark", Utf16Le(text, false)},
      {"UTF-16BE with mark", Utf16BeWithMark(text)},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Registry> registry = LoadText(folder, c.bytes);
    std::unique_ptr<RegistryKey> key = registry->OpenKey(u"software\\AÑO");
    ASSERT_NE(key, nullptr);
    // dword:ffffffff reads as -1, because the 32 bits are taken as signed.
    EXPECT_EQ(key->ReadInteger(u"número"), -1);
    // The escaped quotes in the name are undone, so the value is found under Clave "citada".
    EXPECT_EQ(key->ReadBinary(u"Clave \"citada\"", 2), (std::vector<std::uint8_t>{0x0a, 0x0b}));
  }
}

TEST(RegistryFileTest, KeepsOnlyLocalMachineAndSkipsRemovals) {
  TempFolder folder;
  // Lines starting with ';' are comments. HKEY_CURRENT_USER sections are dropped, and the short
  // root HKLM is accepted. A section starting with '-' removes a key and creates nothing, and its
  // values are ignored. "D"=- removes a value. A second section for the same key adds to it, with
  // later values replacing earlier ones.
  std::unique_ptr<Registry> registry = LoadText(folder,
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\UserOnly]\r\n"
      "\"A\"=dword:00000001\r\n"
      "\r\n"
      "[HKLM\\Software\\Short]\r\n"
      "\"B\"=dword:00000002\r\n"
      "\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n"
      "\"C\"=dword:00000003\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n"
      "\"D\"=dword:00000004\r\n"
      "\"E\"=dword:00000005\r\n"
      "\"D\"=-\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n"
      "\"F\"=\"added by a later section\"\r\n"
      "\"E\"=dword:00000006\r\n");

  EXPECT_FALSE(registry->KeyExists(u"Software\\UserOnly"));
  EXPECT_FALSE(registry->KeyExists(u"Software\\Gone"));
  std::unique_ptr<RegistryKey> short_root = registry->OpenKey(u"Software\\Short");
  ASSERT_NE(short_root, nullptr);
  EXPECT_EQ(short_root->ReadInteger(u"B"), 2);

  std::unique_ptr<RegistryKey> kept = registry->OpenKey(u"Software\\Kept");
  ASSERT_NE(kept, nullptr);
  // D was removed, so it is absent and reads with the missing-value message. E takes the 6 from
  // the later section.
  EXPECT_FALSE(kept->ValueExists(u"D"));
  EXPECT_EQ(RegistryErrorOf([&] { kept->ReadInteger(u"D"); }), "Failed to get data for 'D'");
  EXPECT_EQ(kept->ReadInteger(u"E"), 6);
  EXPECT_TRUE(kept->ValueExists(u"F"));
}

TEST(RegistryFileTest, ClassifiesTypedHexValues) {
  TempFolder folder;
  // hex(n) carries registry type n. Each line tests one way a value can or cannot be read as an
  // integer or as binary.
  std::unique_ptr<Registry> registry = LoadText(folder,
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Types]\n"
      "\"Dword\"=hex(4):2a,01,00,80\n"
      "\"ShortDword\"=hex(4):2a,01,00\n"
      "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"BigEndian\"=hex(5):00,00,00,2a\n"
      "\"Binary\"=hex(3):01,02\n"
      "\"None\"=hex(0):01,02\n"
      "\"Expand\"=hex(2):25,00,00,00\n"
      "\"Empty\"=hex:\n"
      "\"Number\"=\"12\"\n"
      "\"UpperDword\"=DWORD:0000000C\n");
  std::unique_ptr<RegistryKey> key = registry->OpenKey(u"Software\\Types");
  ASSERT_NE(key, nullptr);

  // hex(4) bytes read little-endian, so 2a,01,00,80 gives 0x8000012A, which is negative as a
  // signed value. The dword prefix is also accepted in upper case.
  EXPECT_EQ(key->ReadInteger(u"Dword"), static_cast<std::int32_t>(0x8000012Au));
  EXPECT_EQ(key->ReadInteger(u"UpperDword"), 12);
  EXPECT_EQ(key->ReadBinary(u"Binary", 2), (std::vector<std::uint8_t>{1, 2}));
  // An empty hex: is binary of length 0, accepted with a limit of 0.
  EXPECT_EQ(key->ReadBinary(u"Empty", 0), std::vector<std::uint8_t>{});

  // All present, but none is an integer: three bytes are too few for hex(4), and QWORD, big-endian
  // DWORD, binary, none, expand-string, empty binary and string values are not read as integers.
  for (const std::u16string name :
       {u"ShortDword", u"Qword", u"BigEndian", u"Binary", u"None", u"Expand", u"Empty", u"Number"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_TRUE(key->ValueExists(name));
    EXPECT_EQ(RegistryErrorOf([&] { key->ReadInteger(name); }),
              "Invalid data type for '" + ToUtf8(name) + "'");
  }
  // Only hex and hex(3) count as binary. hex(4) and the other types are refused by ReadBinary
  // however large the limit.
  for (const std::u16string name :
       {u"Dword", u"ShortDword", u"Qword", u"BigEndian", u"None", u"Expand", u"Number"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_EQ(RegistryErrorOf([&] { key->ReadBinary(name, 1000); }),
              "Invalid data type for '" + ToUtf8(name) + "'");
  }
}

TEST(RegistryFileTest, SeesSoftwareThroughWow6432NodeOnlyWhenTheFileHasIt) {
  // The same keys go into two files, and only the second also has Software\Wow6432Node. In that
  // file Software is then seen through it.
  const std::string keys =
      "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\App]\n"
      "\"Level\"=dword:00000064\n"
      "[HKEY_LOCAL_MACHINE\\System\\Setup]\n"
      "\"X\"=dword:00000003\n";
  TempFolder folder;

  std::unique_ptr<Registry> from_32_bit = LoadText(folder,
      "Windows Registry Editor Version 5.00\n" + keys, AnsiMustNotBeUsed, "32.reg");
  std::unique_ptr<RegistryKey> app = from_32_bit->OpenKey(u"Software\\Vendor\\App");
  ASSERT_NE(app, nullptr);
  // Without Wow6432Node in the file, Software is read as written: 0x64 is 100.
  EXPECT_EQ(app->ReadInteger(u"Level"), 100);

  std::unique_ptr<Registry> from_64_bit = LoadText(folder,
      "Windows Registry Editor Version 5.00\n" + keys +
          "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Vendor\\App]\n"
          "\"Level\"=dword:00000020\n",
      AnsiMustNotBeUsed, "64.reg");
  // With Wow6432Node present, the plain path, a respelled path and the Wow6432Node path all give
  // its 0x20, which is 32. The 64-bit value of 100 is out of sight.
  for (const std::u16string path :
       {u"Software\\Vendor\\App", u"\\SOFTWARE\\vendor\\app\\", u"Software\\Wow6432Node\\Vendor\\App"}) {
    SCOPED_TRACE(ToUtf8(path));
    std::unique_ptr<RegistryKey> seen = from_64_bit->OpenKey(path);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->ReadInteger(u"Level"), 32);
  }
  EXPECT_TRUE(from_64_bit->KeyExists(u"Software"));
  // System lies outside Software and reads the same either way.
  std::unique_ptr<RegistryKey> setup = from_64_bit->OpenKey(u"System\\Setup");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->ReadInteger(u"X"), 3);
}

TEST(RegistryFileTest, ReadsWineEscapesInKeyNamesValueNamesAndStrings) {
  TempFolder folder;
  // A Wine file has a header line, ';;' comments and '#' lines. Key paths are relative to the
  // machine key, with doubled backslashes between parts and a number after the bracket. \x takes
  // four hex digits here, so \x00f1 followed by a plain 'a' reads ña, and \x20ac reads €.
  std::unique_ptr<Registry> registry = LoadText(folder,
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to REGISTRY\\\\Machine\n"
      "\n"
      "#arch=win32\n"
      "\n"
      "[Software\\\\Espa\\x00f1a\\\\Clave \\\"rara\\\" \\x20ac] 1797080012\n"
      "#time=1dd8a37cb41e224\n"
      "\"Se\\x00f1al\"=dword:0000002a\n"
      "\"Ruta\"=\"C:\\\\dir\\\\\"\n"
      "\"Expand\"=str(2):\"%SystemRoot%\\\\x\"\n"
      "\"Multi\"=str(7):\"a\\0b\\0\"\n"
      "\"Tab\\tName\"=hex:01,\\\n"
      "  02\n"
      "@=dword:00000007\n");

  std::unique_ptr<RegistryKey> key =
      registry->OpenKey(u"Software\\España\\Clave \"rara\" €");
  ASSERT_NE(key, nullptr);
  // Case folding also covers the decoded characters, so ESPAÑA and SEÑAL match.
  EXPECT_TRUE(registry->KeyExists(u"SOFTWARE\\ESPAÑA"));
  EXPECT_EQ(key->ReadInteger(u"SEÑAL"), 42);
  EXPECT_EQ(key->ReadInteger(u""), 7);
  // \t in a value name is a tab, and continuation lines work as in regedit files.
  EXPECT_EQ(key->ReadBinary(u"Tab\tName", 2), (std::vector<std::uint8_t>{1, 2}));
  // A plain string, str(2) and str(7) (whose parts are separated by \0) all exist, but none is an
  // integer.
  for (const std::u16string name : {u"Ruta", u"Expand", u"Multi"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_TRUE(key->ValueExists(name));
    EXPECT_EQ(RegistryErrorOf([&] { key->ReadInteger(name); }),
              "Invalid data type for '" + ToUtf8(name) + "'");
  }
}

TEST(RegistryFileTest, FollowsWineLinksAndSurvivesBrokenOnes) {
  TempFolder folder;
  // Keys marked '#link' hold their target in SymbolicLinkValue, a path below \Registry\Machine.
  // The 32-bit view reaches them through Software\Wow6432Node.
  std::unique_ptr<Registry> registry = LoadText(folder,
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Shared\\\\Inner] 1\n"
      "\"V\"=dword:00000007\n"
      "[Software\\\\Wow6432Node\\\\Shared] 1\n"
      "#time=1\n"
      "#link\n" +
          WineLinkValue("\\Registry\\Machine\\Software\\Shared") +
          "[Software\\\\Wow6432Node\\\\Dangling] 1\n"
          "#link\n" +
          WineLinkValue("\\Registry\\Machine\\Software\\Nowhere") +
          "[Software\\\\Wow6432Node\\\\Ping] 1\n"
          "#link\n" +
          WineLinkValue("\\Registry\\Machine\\Software\\Wow6432Node\\Pong") +
          "[Software\\\\Wow6432Node\\\\Pong] 1\n"
          "#link\n" +
          WineLinkValue("\\Registry\\Machine\\Software\\Wow6432Node\\Ping") +
          "[Software\\\\Wow6432Node\\\\UserLink] 1\n"
          "#link\n" +
          WineLinkValue("\\Registry\\User\\S-1-5-21\\Software") +
          "[Software\\\\Wow6432Node\\\\NotALink] 1\n" +
          WineLinkValue("\\Registry\\Machine\\Software\\Shared"));

  // Software\Shared is seen through its Wow6432Node key, a link to the 64-bit Software\Shared,
  // where Inner is then found.
  std::unique_ptr<RegistryKey> inner = registry->OpenKey(u"Software\\Shared\\Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->ReadInteger(u"V"), 7);
  // A link to a missing key, and two links pointing at each other, leave the key absent instead of
  // raising an error or looping. Keys below a cyclic link are absent too.
  EXPECT_FALSE(registry->KeyExists(u"Software\\Dangling"));
  EXPECT_FALSE(registry->KeyExists(u"Software\\Ping"));
  EXPECT_FALSE(registry->KeyExists(u"Software\\Ping\\Below"));
  // A link out of this hive cannot be followed; the key stays as written.
  EXPECT_TRUE(registry->KeyExists(u"Software\\UserLink"));
  // Without "#link" a value of that name is just a value.
  EXPECT_FALSE(registry->KeyExists(u"Software\\NotALink\\Inner"));
  std::unique_ptr<RegistryKey> not_a_link = registry->OpenKey(u"Software\\NotALink");
  ASSERT_NE(not_a_link, nullptr);
  EXPECT_TRUE(not_a_link->ValueExists(u"SymbolicLinkValue"));
}

TEST(RegistryFileTest, AnOpenedKeyOutlivesItsRegistry) {
  TempFolder folder;
  // The Registry is a temporary destroyed at the end of this statement, but the key must stay
  // readable afterwards.
  std::unique_ptr<RegistryKey> key =
      LoadText(folder,
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\A]\n\"N\"=dword:00000009\n",
               DecodeWindows1252)
          ->OpenKey(u"Software\\A");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadInteger(u"N"), 9);
}

TEST(RegistryFileTest, MalformedFilesRaiseAnErrorNamingTheFileAndLine) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* fragment;  // expected in the message besides the file name
  };
  const std::string v5 = "Windows Registry Editor Version 5.00\n";
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\A]\n";
  // Each case must raise a PlatformError naming the file in quotes. Most messages give the line,
  // counted from 1 and across continuation lines. Others note an empty file, a continuation past
  // the end, or a UTF-16 text with an odd byte count. Values under a skipped HKEY_CURRENT_USER key
  // are still checked.
  const Case cases[] = {
      {"empty file", "", "está vacío"},
      {"blank lines only", "\r\n\r\n", "está vacío"},
      {"no header", "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"N\"=dword:1\n", "línea 1"},
      {"another kind of file", "\x7f" "ELF\x02\x01\x01", "línea 1"},
      {"value before any key", v5 + "\"N\"=dword:00000001\n", "línea 2"},
      {"dword with a letter", v5 + key + "\"N\"=dword:0000000g\n", "línea 3"},
      {"dword too long", v5 + key + "\"N\"=dword:000000001\n", "línea 3"},
      {"dword without digits", v5 + key + "\"N\"=dword:\n", "línea 3"},
      {"unterminated string", v5 + key + "\"N\"=\"abc\n", "línea 3"},
      {"unterminated name", v5 + key + "\"N=dword:00000001\n", "línea 3"},
      {"no equals sign", v5 + key + "\"N\" dword:00000001\n", "línea 3"},
      {"bad hex byte", v5 + key + "\"N\"=hex:01,zz\n", "línea 3"},
      {"hex byte too long", v5 + key + "\"N\"=hex:01,234\n", "línea 3"},
      {"empty hex byte", v5 + key + "\"N\"=hex:01,,02\n", "línea 3"},
      {"bad hex type", v5 + key + "\"N\"=hex(q):01\n", "línea 3"},
      {"continuation past the end", v5 + key + "\"N\"=hex:01,\\", "más allá del final"},
      {"bad byte on a continuation line", v5 + key + "\"N\"=hex:01,\\\n  0x\n", "línea 4"},
      {"unknown data", v5 + key + "\"N\"=qword:1\n", "línea 3"},
      {"text after a string", v5 + key + "\"N\"=\"a\" b\n", "línea 3"},
      {"key without bracket", v5 + "[HKEY_LOCAL_MACHINE\\Software\\A\n", "línea 2"},
      {"stray line", v5 + key + "just some words\n", "línea 3"},
      {"bad value under a skipped key",
       v5 + "[HKEY_CURRENT_USER\\X]\n\"N\"=dword:zz\n", "línea 3"},
      {"Wine key followed by junk", "WINE REGISTRY Version 2\n[Software\\\\A] x1\n", "línea 2"},
      {"Wine key without bracket", "WINE REGISTRY Version 2\n[Software\\\\A\n", "línea 2"},
      {"Wine bad escape", "WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"\\xg\"=dword:1\n",
       "línea 3"},
      {"half a UTF-16 character", Utf16Le(u"Windows Registry Editor Version 5.00\r\n", true) + "x",
       "medio carácter"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same file name is overwritten for each case.
    const std::string path = (folder / "broken.reg").string();
    WriteBytes(path, c.bytes);
    try {
      LoadRegistryFile(path, DecodeWindows1252);
      ADD_FAILURE() << "the file was accepted";
    } catch (const PlatformError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

TEST(RegistryFileTest, UnreadableFilesRaiseAnErrorNamingTheFile) {
  TempFolder folder;
  // A missing file and a folder are both unreadable, and the message must name the path in quotes.
  for (const std::string& path : {(folder / "missing.reg").string(), folder.path().string()}) {
    SCOPED_TRACE(path);
    try {
      LoadRegistryFile(path, DecodeWindows1252);
      ADD_FAILURE() << "no error";
    } catch (const PlatformError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos)
          << error.what();
    }
  }
}

// ---------------------------------------------------------------------------
// Bounds: key depth and file size

// A file whose third line is one key `depth` levels deep below
// HKEY_LOCAL_MACHINE (the first level "Software", then "k1", "k2", ...),
// holding the value N.
std::string DeepKeyFile(bool wine, std::size_t depth) {
  const std::string separator = wine ? "\\\\" : "\\";
  std::string path = "Software";
  for (std::size_t level = 2; level <= depth; ++level) {
    path += separator + "k" + std::to_string(level);
  }
  return wine ? "WINE REGISTRY Version 2\n\n[" + path + "] 1\n\"N\"=dword:00000007\n"
              : "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + path + "]\n\"N\"=dword:00000007\n";
}

TEST(RegistryFileTest, KeysUpToTheRegistrysDepthAreRead) {
  std::u16string path = u"Software";
  // 512 levels: Software, then k2 to k512, matching DeepKeyFile at depth 512.
  for (int level = 2; level <= 512; ++level) path += u"\\k" + FromUtf8(std::to_string(level));
  TempFolder folder;
  for (bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine" : "regedit");
    const std::unique_ptr<Registry> registry =
        LoadText(folder, DeepKeyFile(wine, 512), DecodeWindows1252);
    const std::unique_ptr<RegistryKey> key = registry->OpenKey(path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ReadInteger(u"N"), 7);
    // The key one level up, at depth 511, is implied by the deep one.
    EXPECT_TRUE(registry->KeyExists(path.substr(0, path.rfind(u'\\'))));
  }
}

TEST(RegistryFileTest, KeysDeeperThanTheRegistryAllowsAreRefusedWithTheirLine) {
  // 30000 levels once took gigabytes, growing with the square of the depth.
  TempFolder folder;
  for (bool wine : {false, true}) {
    // 513 is one level past the limit. 30000 must be refused the same way, at the key's line, with
    // the limit in the message.
    for (std::size_t depth : {std::size_t{513}, std::size_t{30000}}) {
      SCOPED_TRACE(std::string(wine ? "Wine" : "regedit") + ", depth " + std::to_string(depth));
      const std::string path = (folder / "deep.reg").string();
      WriteBytes(path, DeepKeyFile(wine, depth));
      try {
        LoadRegistryFile(path, DecodeWindows1252);
        ADD_FAILURE() << "the file was accepted";
      } catch (const PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("(línea 3)"), std::string::npos) << message;
        EXPECT_NE(message.find("512 niveles"), std::string::npos) << message;
      }
    }
  }
  // A key of another root is no registry key either.
  const std::string path = (folder / "deep-user.reg").string();
  std::string file = DeepKeyFile(false, 513);
  // HKEY_CURRENT_USER sections are otherwise dropped, yet this one's depth is still refused.
  file.replace(file.find("HKEY_LOCAL_MACHINE"), 18, "HKEY_CURRENT_USER");
  WriteBytes(path, file);
  EXPECT_THROW(LoadRegistryFile(path, DecodeWindows1252), PlatformError);
}

TEST(RegistryFileTest, FilesBeyondTheSizeBoundAreRefusedWithTheirSize) {
  TempFolder folder;
  const std::string path = (folder / "big.reg").string();
  const std::string file = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\A]\n\"N\"=dword:00000009\n";
  WriteBytes(path, file);
  // The third argument is the largest size accepted. The file's own size is enough; one byte less
  // refuses it, and the message gives the file's size followed by " bytes;".
  EXPECT_TRUE(LoadRegistryFile(path, DecodeWindows1252, file.size())
                  ->KeyExists(u"Software\\A"));
  try {
    LoadRegistryFile(path, DecodeWindows1252, file.size() - 1);
    ADD_FAILURE() << "the file was accepted";
  } catch (const PlatformError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    const std::string size = std::to_string(file.size());
    EXPECT_NE(message.find(size + " bytes;"), std::string::npos) << message;
  }
}

TEST(RegistryFileTest, ByDefaultFilesBeyond64MiBAreRefusedWithoutReadingThem) {
  TempFolder folder;
  const std::string path = (folder / "huge.reg").string();
  WriteBytes(path, "REGEDIT4\n");
  // The default limit kMaxRegistryFileBytes is 64 MiB, 67108864 bytes. One byte more must be
  // refused, with 67108865 in the message.
  std::filesystem::resize_file(path, kMaxRegistryFileBytes + 1);  // sparse: no disk space
  try {
    LoadRegistryFile(path, DecodeWindows1252);
    ADD_FAILURE() << "the file was accepted";
  } catch (const PlatformError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"" + path + "\" es demasiado grande (67108865 bytes"), std::string::npos)
        << message;
  }
}

// A device or a named pipe is no registry file: refused at once, never read
// (an endless one) nor waited for (a pipe nobody writes to).
TEST(RegistryFileTest, ADeviceOrAPipeIsRefusedAtOnce) {
  test::TempFolder folder;
  const std::string pipe = (folder / "system.reg").string();
  // A named pipe in the temporary folder, and /dev/zero, a device that never ends.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), pipe}) {
    SCOPED_TRACE(path);
    // A pipe nobody writes to would hold the open for ever.
    test::FifoOtherEnd writer(path);
    try {
      // The load runs under a deadline, with writer.Open passed to CallWithDeadline alongside it.
      // Either path must fail with exactly the not-a-regular-file message below.
      test::CallWithDeadline("reading the registry file " + path,
                             [&] { LoadRegistryFile(path, DecodeWindows1252, 1024 * 1024); }, [&] { writer.Open(); });
      ADD_FAILURE() << "accepted";
    } catch (const PlatformError& error) {
      EXPECT_EQ(std::string(error.what()), "No se puede leer el archivo del registro \"" + path +
                                               "\": no es un archivo normal (es una tubería, un dispositivo "
                                               "o un socket).");
    }
  }
}

// ---------------------------------------------------------------------------
// Where the machine's registry comes from


class MachineRegistryTest : public ::testing::Test {
 protected:
  // A registry file holding Software\<marker>.
  static std::string RegistryWith(const std::string& marker) {
    // A version 5 file whose only key, Software\<marker>, shows which source was read.
    return "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\" + marker +
           "]\n\"N\"=dword:00000001\n";
  }
  static std::string WineRegistryWith(const std::string& marker) {
    // The same marker in the Wine format, as a prefix's system.reg holds it.
    return "WINE REGISTRY Version 2\n[Software\\\\" + marker + "] 1\n\"N\"=dword:00000001\n";
  }
  static void MakePrefix(const std::filesystem::path& prefix, const std::string& marker) {
    // A prefix here is a folder holding a system.reg.
    std::filesystem::create_directories(prefix);
    WriteBytes(prefix / "system.reg", WineRegistryWith(marker));
  }
  static std::vector<std::string> Markers(const Registry& registry) {
    // Lists which of the three markers are present, always in the same order.
    std::vector<std::string> found;
    for (const char* marker : {"Named", "Prefix", "Home"}) {
      if (registry.KeyExists(u"Software\\" + FromUtf8(marker))) found.push_back(marker);
    }
    return found;
  }

  TempFolder folder_;
};

// With TORVA_REGISTRY, WINEPREFIX and HOME all set, only the named file is read, and the others
// are not merged in.
TEST_F(MachineRegistryTest, TorvaRegistryComesFirst) {
  WriteBytes(folder_ / "named.reg", RegistryWith("Named"));
  MakePrefix(folder_ / "prefix", "Prefix");
  MakePrefix(folder_ / "home" / ".wine", "Home");
  ScopedEnvironment named("TORVA_REGISTRY", (folder_ / "named.reg").string());
  ScopedEnvironment prefix("WINEPREFIX", (folder_ / "prefix").string());
  ScopedEnvironment home("HOME", (folder_ / "home").string());
  EXPECT_EQ(Markers(*OpenMachineRegistry(DecodeWindows1252)),
            std::vector<std::string>{"Named"});
}

// With TORVA_REGISTRY unset, the system.reg in WINEPREFIX wins over the one in HOME/.wine.
TEST_F(MachineRegistryTest, ThenTheWinePrefix) {
  MakePrefix(folder_ / "prefix", "Prefix");
  MakePrefix(folder_ / "home" / ".wine", "Home");
  ScopedEnvironment named("TORVA_REGISTRY", std::nullopt);
  ScopedEnvironment prefix("WINEPREFIX", (folder_ / "prefix").string());
  ScopedEnvironment home("HOME", (folder_ / "home").string());
  EXPECT_EQ(Markers(*OpenMachineRegistry(DecodeWindows1252)),
            std::vector<std::string>{"Prefix"});
}

// With neither variable set, HOME/.wine/system.reg is read.
TEST_F(MachineRegistryTest, ThenTheDefaultPrefixInHome) {
  MakePrefix(folder_ / "home" / ".wine", "Home");
  ScopedEnvironment named("TORVA_REGISTRY", std::nullopt);
  ScopedEnvironment prefix("WINEPREFIX", std::nullopt);
  ScopedEnvironment home("HOME", (folder_ / "home").string());
  EXPECT_EQ(Markers(*OpenMachineRegistry(DecodeWindows1252)), std::vector<std::string>{"Home"});
}

TEST_F(MachineRegistryTest, EmptyWhenNoFileExists) {
  // A prefix that was named but holds no system.reg does not fall back to
  // the one in the home folder.
  std::filesystem::create_directories(folder_ / "prefix");
  MakePrefix(folder_ / "home" / ".wine", "Home");
  std::unique_ptr<Registry> registry;
  {
    ScopedEnvironment named("TORVA_REGISTRY", std::nullopt);
    ScopedEnvironment prefix("WINEPREFIX", (folder_ / "prefix").string());
    ScopedEnvironment home("HOME", (folder_ / "home").string());
    // The registry is loaded inside the block, and the variables are put back when it ends. The
    // loaded registry is still used afterwards.
    registry = OpenMachineRegistry(DecodeWindows1252);
  }
  // A missing system.reg gives an empty registry, not null: no key exists, and OpenKey returns
  // null.
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(Markers(*registry), std::vector<std::string>{});
  EXPECT_FALSE(registry->KeyExists(u"Software"));
  EXPECT_EQ(registry->OpenKey(kSecKey + u"Channels"), nullptr);

  ScopedEnvironment named("TORVA_REGISTRY", std::nullopt);
  ScopedEnvironment prefix("WINEPREFIX", std::nullopt);
  // A HOME without a .wine folder, and no WINEPREFIX, also give an empty registry.
  ScopedEnvironment home("HOME", (folder_ / "empty-home").string());
  std::unique_ptr<Registry> without_prefix = OpenMachineRegistry(DecodeWindows1252);
  ASSERT_NE(without_prefix, nullptr);
  EXPECT_FALSE(without_prefix->KeyExists(u"Software"));
}

TEST_F(MachineRegistryTest, ADeviceNamedAsTheRegistryEndsWithAnError) {
  // A device named by TORVA_REGISTRY raises the not-a-regular-file error instead of being passed
  // over.
  ScopedEnvironment named("TORVA_REGISTRY", "/dev/zero");
  try {
    OpenMachineRegistry(DecodeWindows1252);
    ADD_FAILURE() << "/dev/zero was accepted";
  } catch (const PlatformError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"/dev/zero\": no es un archivo normal"), std::string::npos) << message;
  }
}

TEST_F(MachineRegistryTest, ANamedFileThatCannotBeReadIsAnError) {
  const std::string missing = (folder_ / "missing.reg").string();
  MakePrefix(folder_ / "prefix", "Prefix");
  // A named file that cannot be read is an error naming it, and the valid prefix is not used in
  // its place.
  ScopedEnvironment named("TORVA_REGISTRY", missing);
  ScopedEnvironment prefix("WINEPREFIX", (folder_ / "prefix").string());
  try {
    OpenMachineRegistry(DecodeWindows1252);
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace torva::platform::posix
