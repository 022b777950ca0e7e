/*
 * Checks how TORVA.CFG is restored from the copy kept in the registry. UnmaskCopy takes every
 * second unit out of a masked area, DecipherCopy undoes a byte cipher driven by a running key,
 * ReadConfigCopy joins the two and ends each line with CR LF, and EnsureConfigFile writes the
 * result only when the file is missing. The helpers build the registry side in reverse: Encipher
 * and MakeBlob produce a "USB Init" blob that decodes to a chosen text, CopyOf lays out the five
 * values, and UseRegistry writes them as a REGEDIT4 file and loads it. The fixture points SysPath
 * at a temporary install folder and resets CopyState before each test, then puts back the globals
 * it changed. WineRestoreTest runs the whole path against registry files from a Wine prefix.
 */
#include "config/registry_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "platform/error.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/registry_file.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using test::ScopedEnvironment;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;


// The message of the RegistryError that `action` raises, or a note that it
// raised none.
template <typename Action>
std::string RegistryErrorOf(Action action) {
  // Only RegistryError is caught, so any other exception still ends the test. A normal return
  // gives a marker text, which the tests compare as a plain string.
  try {
    action();
  } catch (const platform::RegistryError& error) {
    return error.what();
  }
  return "(no error)";
}

// The suite's side of the inner layer: the same running key, fed with the
// byte it consumes (the plain byte), so that deciphering gives it back.
std::vector<std::uint8_t> Encipher(const std::vector<std::uint8_t>& plain, CipherWords& words) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t p : plain) {
    // Each output byte is the plain byte XOR the high byte of the key. The key then advances on
    // the plain byte, so DecipherCopy, which gets the plain byte back first, can follow it. With
    // multiplier 1, increment 0 and key 0, the first byte p comes out unchanged and the key
    // becomes p. Since p is below 256, the next high byte is 0, so every byte passes through
    // unchanged.
    out.push_back(static_cast<std::uint8_t>(p ^ (words.key >> 8)));
    // The key is cut to 16 bits after each step. DecipherGivesBackWhatTheSuiteEnciphered requires
    // the reader's key to end on exactly this value.
    words.key = static_cast<std::uint16_t>(((p + (words.key & 0xFF)) & 0xFF) * words.multiplier +
                                           words.increment);
  }
  return out;
}

// Bytes as UTF-16 units, low byte first; an odd last byte fills a low byte.
std::u16string Units(const std::vector<std::uint8_t>& bytes) {
  // The count rounds up. Three bytes give two units: the third byte fills the low half of the
  // second unit, and its high half stays 0.
  std::u16string units((bytes.size() + 1) / 2, u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte i goes to unit i/2, shifted by 0 bits when i is even and by 8 when odd. This is the
    // little-endian order that Bytes undoes.
    units[i / 2] = static_cast<char16_t>(units[i / 2] | (bytes[i] << (8 * (i % 2))));
  }
  return units;
}

// The inverse of Units for whole units: each unit gives its low byte, then its high byte, so a
// text of k units gives 2k bytes.
std::vector<std::uint8_t> Bytes(const std::u16string& units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// The "USB Init" blob of n bytes from which the reader decodes `text`: the
// text's UTF-16LE bytes (zero after it) enciphered, placed in every second
// unit from n - 56 downward, all units masked. Only copies whose units all
// lie inside the blob can be made this way (n below 112).
std::vector<std::uint8_t> MakeBlob(const std::u16string& text, CipherWords words,
                                   std::uint16_t mask, int n) {
  // For n = 104 the indexes are 48, 46, down to 2, which is 24 in all. That count L is also the
  // number of plain bytes the reader deciphers.
  std::vector<int> indexes;
  for (int k = n - 56; k >= 2; k -= 2) indexes.push_back(k);
  const std::size_t length = indexes.size();
  std::vector<std::uint8_t> plain = Bytes(text);
  // The text's bytes must fit into those L bytes. At n = 104 that is 24 bytes, so a text of up to
  // 12 UTF-16 units.
  EXPECT_LE(plain.size(), length) << "the text does not fit a copy of " << n << " bytes";
  // The highest index, n - 56, must fall inside the n/2 units of the blob. This holds for n below
  // 112: at 112, 56 is not below 56.
  EXPECT_LT(n - 56, n / 2) << "the text would lie outside the blob";
  // The zero bytes after the text decipher to the NUL unit at which DecipherCopy stops, unless the
  // text fills all L bytes.
  plain.resize(length, 0);
  std::vector<std::uint8_t> cipher = Encipher(plain, words);
  // The second half of the extracted text is never deciphered: any filler.
  cipher.resize(2 * length, 0x5A);
  // The 2L bytes (enciphered bytes plus filler) make L units, one for each index.
  const std::u16string extracted = Units(cipher);

  // Units that are not at an index keep a filler value, so only the indexed units carry the copy.
  std::vector<std::uint16_t> area(static_cast<std::size_t>(n) / 2, 0x7E7E);
  // extracted[j] goes to indexes[j], so the first extracted unit sits at the highest index. This
  // matches the downward order in which UnmaskCopy reads the units.
  for (std::size_t j = 0; j < length; ++j) area[static_cast<std::size_t>(indexes[j])] = extracted[j];
  std::vector<std::uint8_t> blob;
  for (std::uint16_t unit : area) {
    // Every unit is XOR-ed with the mask, used or not, and UnmaskCopy removes it again.
    const auto masked = static_cast<std::uint16_t>(unit ^ mask);
    blob.push_back(static_cast<std::uint8_t>(masked & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(masked >> 8));
  }
  // For odd n the n/2 units give only n - 1 bytes, so one zero byte is appended to reach n. For
  // even n the size is already right.
  blob.resize(static_cast<std::size_t>(n), 0);
  return blob;
}

// The regedit text form of a DWORD, with eight lowercase hex digits: 104 becomes dword:00000068.
std::string Dword(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "dword:%08x", value);
  return text;
}

// The regedit text form of binary data: the bytes 1 and 0xAB become hex:01,ab. An empty vector
// gives the bare prefix hex:.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text = "hex:";
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : ",%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// XORs each byte with kScrambleKey, which is how the restored file is expected to hold its lines.
// Applying it twice gives the plain bytes back.
std::string Scrambled(const std::string& plain) {
  std::string bytes = plain;
  for (char& byte : bytes) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ kScrambleKey);
  return bytes;
}

// Values by subkey of the copy; a subkey with no values is a key that
// exists but is empty, a subkey left out is a missing key.
using CopyValues = std::map<std::string, std::map<std::string, std::string>>;

// Shared defaults of CopyOf. An offset of 104 leaves 24 indexes, so 24 deciphered bytes.
constexpr CipherWords kWords{0x3C6F, 0x2B41, 0x0715};
constexpr std::uint16_t kMask = 0xA3C5;
constexpr int kOffset = 104;

// Each cipher word and the mask fill the low 16 bits of a DWORD whose high 16 bits are nonzero. A
// reader that kept more than the low half would get a different word. The offset is stored whole.
CopyValues CopyOf(const std::u16string& text, int n = kOffset, CipherWords words = kWords,
                  std::uint16_t mask = kMask) {
  return {
      {"Channels", {{"Init Offset", Dword(static_cast<std::uint32_t>(n))},
                    {"Out", Dword(0xABCD0000u | words.multiplier)}}},
      {"Defaults", {{"Data", Dword(0x12340000u | words.increment)}}},
      {"Initialize", {{"Buffer", Dword(0xFFFF0000u | words.key)},
                      {"USB Init", Hex(MakeBlob(text, words, mask, n))}}},
      {"Midi", {{"Recently", Dword(0x00010000u | mask)}}},
  };
}

// Any use of the registry is a failure of the test.
class UntouchableRegistry : public platform::Registry {
 public:
  // Records a failure but still answers, as if the key were absent, so the code under test runs to
  // its end and any later check still reports.
  bool KeyExists(const std::u16string& path) const override {
    ADD_FAILURE() << "registry consulted: " << ToUtf8(path);
    return false;
  }
  std::unique_ptr<platform::RegistryKey> OpenKey(const std::u16string& path) const override {
    ADD_FAILURE() << "registry opened: " << ToUtf8(path);
    return nullptr;
  }
};

class RegistryCopyTest : public ::testing::Test {
 protected:
  // The UI fake is installed before the first Apply, so every message the code shows reaches
  // journal_. SysPath gets a trailing backslash so file names can be appended to it. CopyState is
  // reset so that a mask, words or area left by an earlier test cannot leak into this one.
  void SetUp() override {
    scope_.services.ui = &ui_;
    scope_.Apply();
    std::u16string folder = scope_.files.LongPath(FromUtf8(install_.path().string()));
    SetSysPath(folder + u"\\");
    CopyState() = RegistryCopyState{};
  }
  // The saved values were taken when the fixture was built, before SetUp changed anything, so each
  // test leaves the three globals as it found them.
  void TearDown() override {
    SysPath = saved_path_;
    RegistryBaseKey = saved_key_;
    ConfigTempFileName = saved_temp_name_;
  }

  // Loads the values as a REGEDIT4 file below RegistryBaseKey and installs it.
  void UseRegistry(const CopyValues& values) {
    // REGEDIT4 files are decoded through the code page. Lines end in CR LF, as regedit writes
    // them.
    std::string text = "REGEDIT4\r\n\r\n";
    for (const auto& [subkey, entries] : values) {
      // RegistryBaseKey begins and ends with a backslash. Placing it between the root and the
      // subkey therefore gives a well-formed section name.
      text += "[HKEY_LOCAL_MACHINE" + ToUtf8(RegistryBaseKey) + subkey + "]\r\n";
      for (const auto& [name, data] : entries) text += "\"" + name + "\"=" + data + "\r\n";
      text += "\r\n";
    }
    const std::filesystem::path file = registry_folder_ / "machine.reg";
    WriteBytes(file, text);
    // Replacing registry_ destroys the registry of any earlier call in the same test. The services
    // pointer is then set to the new one and applied again.
    registry_ = platform::posix::LoadRegistryFile(
        file.string(), [this](const std::string& bytes) { return scope_.code_page.Decode(bytes); });
    scope_.services.registry = registry_.get();
    scope_.Apply();
  }

  std::filesystem::path ConfigPath() const { return install_ / "TORVA.CFG"; }

  // Member initializers run at construction, before SetUp, which is what lets TearDown put back
  // the values from before the test.
  std::u16string saved_path_ = SysPath;
  std::u16string saved_key_ = RegistryBaseKey;
  std::u16string saved_temp_name_ = ConfigTempFileName;
  test::PlatformScope scope_;
  test::Journal journal_;
  test::FakeUi ui_{journal_};
  TempFolder install_;
  TempFolder registry_folder_;
  TempFolder temp_;
  // TMPDIR points to temp_, so temporary files made by the configuration code land there. Several
  // tests check that none is left behind.
  ScopedEnvironment tmpdir_{"TMPDIR", temp_.path().string()};
  std::unique_ptr<platform::Registry> registry_;
};

// ---------------------------------------------------------------------------
// The outer layer

TEST_F(RegistryCopyTest, UnmaskTakesEverySecondUnitFromNMinus56Down) {
  struct Case {
    std::int32_t n;
    std::vector<std::uint16_t> indexes;
  };
  // Units are taken from n - 56 downward in steps of 2 while the index is at least 2. For example,
  // n = 61 gives 5, then 3, and stops before 1. Any n below 58, including a negative n, gives
  // none.
  const Case cases[] = {
      {-1, {}}, {0, {}}, {57, {}}, {58, {2}}, {59, {3}}, {60, {4, 2}}, {61, {5, 3}},
      {66, {10, 8, 6, 4, 2}},
  };
  constexpr std::uint16_t kAreaMask = 0x5AA5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    RegistryCopyState& state = CopyState();
    state.mask = kAreaMask;
    // Two units more than the copy uses: they must stay masked.
    const std::size_t size = static_cast<std::size_t>(c.n < 0 ? 0 : c.n) + 3;
    state.area.assign(size, 0);
    // Unit i holds 0x0100 + i, masked, so an unmasked unit shows its own index. For n = 60 the
    // expected result is 0x0104, then 0x0102.
    for (std::size_t i = 0; i < size; ++i) state.area[i] = static_cast<std::uint16_t>((0x0100 + i) ^ kAreaMask);

    std::u16string expected;
    for (std::uint16_t k : c.indexes) expected += static_cast<char16_t>(0x0100 + k);
    EXPECT_EQ(UnmaskCopy(c.n), expected);

    for (std::size_t i = 0; i < size; ++i) {
      // UnmaskCopy must unmask units 0 to n in place (n + 1 units), whether or not it returns
      // them. The two units beyond that must keep the mask.
      const bool unmasked = c.n >= 0 && i <= static_cast<std::size_t>(c.n);
      EXPECT_EQ(state.area[i], unmasked ? 0x0100 + i : (0x0100 + i) ^ kAreaMask) << "unit " << i;
    }
  }
}

// With multiplier 1, increment 0 and start 0 the inner layer changes
// nothing, so what ReadConfigCopy gives shows the extracted units directly.
TEST_F(RegistryCopyTest, UnitsAfterAShortBlobAreZeroBeforeMasking) {
  // Here n = 60 and the mask is 0x0041, so the indexes are 4 and 2. A unit beyond a short blob is
  // zero and unmasks to 0x0041. The two units give four bytes; only the first half, 41 00, is
  // deciphered, which is 'A'. ReadConfigCopy then adds CR LF.
  const CipherWords identity{1, 0, 0};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
    std::u16string expected;
  };
  const Case cases[] = {
      // Units 2 and 4 lie after the blob: they unmask to the mask itself.
      {"blob of two units", {0x01, 0x02, 0x03, 0x04}, u"A\r\n"},
      // Unit 4 (the first one taken) lies inside: masked 'B' unmasks to 'B'.
      {"blob reaching unit 4", {0, 0, 0, 0, 0, 0, 0, 0, 'B' ^ 0x41, 0}, u"B\r\n"},
      {"empty blob", {}, u"A\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The blob CopyOf built is replaced, so only each case's bytes and length matter.
    CopyValues values = CopyOf(u"", 60, identity, 0x0041);
    values["Initialize"]["USB Init"] = Hex(c.blob);
    UseRegistry(values);
    EXPECT_EQ(ToUtf8(ReadConfigCopy()), ToUtf8(c.expected));
    // The area holds n + 1 units, here 61, whatever the length of the blob, short ones included.
    EXPECT_EQ(CopyState().area.size(), 61u);
  }
}

// ---------------------------------------------------------------------------
// The inner layer

TEST_F(RegistryCopyTest, DecipherGivesBackWhatTheSuiteEnciphered) {
  // Besides the defaults, the sets include all bits set, a zero multiplier (so each new key is
  // just the increment) and a zero increment.
  const CipherWords word_sets[] = {
      kWords, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0x1234}, {3, 7, 0}, {0x0101, 0x8000, 0x00FF}};
  // A fixed seed gives the same plain bytes on every run. The range starts at 1, so no zero byte
  // can end the text early.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(1, 255);
  for (const CipherWords& words : word_sets) {
    SCOPED_TRACE(testing::Message() << words.multiplier << "/" << words.increment << "/" << words.key);
    std::vector<std::uint8_t> plain(200);
    for (std::uint8_t& b : plain) b = static_cast<std::uint8_t>(byte(random));
    CipherWords encipher_state = words;
    std::vector<std::uint8_t> cipher = Encipher(plain, encipher_state);
    cipher.resize(2 * plain.size(), 0xEE);  // never deciphered

    CipherWords state = words;
    // The round trip must give the plain text back. The reader's running key must end where the
    // enciphering key ended, and multiplier and increment must stay as given.
    EXPECT_EQ(DecipherCopy(Units(cipher), state), Units(plain));
    EXPECT_EQ(state.key, encipher_state.key);
    EXPECT_EQ(state.multiplier, words.multiplier);
    EXPECT_EQ(state.increment, words.increment);
  }
}

TEST_F(RegistryCopyTest, MultiplierOneIncrementZeroStartZeroIsTheIdentity) {
  // Bytes 1 to 255 plus 0x80 make 256 bytes, or 128 units, none of them zero. The 0xFFFF units
  // added next make up the half that is not deciphered.
  std::vector<std::uint8_t> bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  bytes.push_back(0x80);  // an even count, so no byte of the last unit is left out
  std::u16string text = Units(bytes);
  const std::u16string expected = text;
  text += std::u16string(text.size(), u'\uFFFF');
  CipherWords state{1, 0, 0};
  EXPECT_EQ(DecipherCopy(text, state), expected);
  // Under the identity words the key is always the last plain byte, so it stays below 256.
  EXPECT_LT(state.key, 256);
}

TEST_F(RegistryCopyTest, OnlyTheFirstHalfOfTheBytesIsDecipheredAndTheTextEndsAtNul) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string expected;
  };
  // Deciphered bytes pair up into units, low byte first. A lone last byte becomes a unit with a
  // zero high byte, which is why 'C' stands alone.
  const Case cases[] = {
      // L = 3: bytes 41 42 43 enter; the 44 of unit 1 does not.
      {"odd length", u"\u4241\u4443\u4645", u"\u4241C"},
      {"even length", u"\u4241\u4443\u4645\u4847", u"\u4241\u4443"},
      {"one unit", u"\u4241", u"A"},
      {"a NUL unit ends it", std::u16string(u"\u0041\u0000\u4443\u4645\u4847\u4A49", 6), u"A"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CipherWords state{1, 0, 0};
    EXPECT_EQ(DecipherCopy(c.text, state), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Reading the copy

TEST_F(RegistryCopyTest, ReadConfigCopyEndsEveryLineWithCrLf) {
  struct Case {
    std::u16string decoded;
    std::u16string expected;
  };
  // A lone CR, a lone LF and a CR LF each become CR LF, and a last line without an ending gets
  // one. An empty text stays empty, with no line end added.
  const Case cases[] = {
      {u"[X]\r\nSSW=1", u"[X]\r\nSSW=1\r\n"},
      {u"a\rb\nc\r\n", u"a\r\nb\r\nc\r\n"},
      {u"\u00D1\n\n", u"\u00D1\r\n\r\n"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.decoded));
    UseRegistry(CopyOf(c.decoded));
    EXPECT_EQ(ToUtf8(ReadConfigCopy()), ToUtf8(c.expected));
    // The mask read from "Recently" is left in CopyState after reading.
    EXPECT_EQ(CopyState().mask, kMask);
  }
}

TEST_F(RegistryCopyTest, ReadCipherWordsTakesTheLow16BitsOfEachValue) {
  UseRegistry(CopyOf(u"x"));
  // The words are preset to other values, so equality below shows ReadCipherWords overwrote all
  // three, keeping only the low 16 bits.
  CopyState().cipher = CipherWords{1, 2, 3};
  ReadCipherWords();
  EXPECT_EQ(CopyState().cipher.multiplier, kWords.multiplier);
  EXPECT_EQ(CopyState().cipher.increment, kWords.increment);
  EXPECT_EQ(CopyState().cipher.key, kWords.key);
}

// ---------------------------------------------------------------------------
// The configuration check

TEST_F(RegistryCopyTest, AnExistingFileIsEnoughAndTheRegistryIsNotRead) {
  // With TORVA.CFG already present, EnsureConfigFile returns true and keeps the file's content,
  // whatever it is. The untouchable registry shows no key was looked at.
  WriteBytes(ConfigPath(), "whatever");
  UntouchableRegistry registry;
  scope_.services.registry = &registry;
  scope_.Apply();
  EXPECT_TRUE(EnsureConfigFile());
  EXPECT_EQ(ReadBytes(ConfigPath()), "whatever");
  EXPECT_TRUE(journal_.empty());
}

TEST_F(RegistryCopyTest, AnUndefinedFolderShowsTheMessage) {
  UntouchableRegistry registry;
  scope_.services.registry = &registry;
  scope_.Apply();
  // An empty SysPath is reported by exactly one plain message, checked by its Spanish opening, and
  // the registry is never consulted.
  SetSysPath(u"");
  EXPECT_FALSE(EnsureConfigFile());
  EXPECT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_.at(0).rfind("message plain ok: El path de ubicaci", 0), 0u);
}

TEST_F(RegistryCopyTest, AMissingPieceGivesFalseWithoutMessageOrFile) {
  struct Case {
    const char* what;
    const char* subkey;
    const char* value;       // nullptr: the whole key is missing
    const char* read_alone;  // what ReadConfigCopy gives on its own: the text or the error
  };
  // Each case removes one key or value from a complete copy. EnsureConfigFile must then return
  // false with no message and no file, and ReadConfigCopy on its own must give an empty text
  // except in the case noted below.
  const Case cases[] = {
      {"no Channels key", "Channels", nullptr, ""},
      {"no Init Offset", "Channels", "Init Offset", ""},
      {"no Midi key", "Midi", nullptr, ""},
      {"no Recently", "Midi", "Recently", ""},
      // The cipher words are read before "USB Init" is looked for, and
      // "Buffer" lives in the same key.
      {"no Initialize key", "Initialize", nullptr, "Failed to get data for 'Buffer'"},
      {"no USB Init", "Initialize", "USB Init", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyValues values = CopyOf(u"[A]\r\nK=1");
    if (c.value == nullptr) {
      values.erase(c.subkey);
    } else {
      values[c.subkey].erase(c.value);
    }
    UseRegistry(values);
    EXPECT_FALSE(EnsureConfigFile());
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));

    std::string read_alone;
    // ReadConfigCopy is called outside EnsureConfigFile to tell an empty result from a thrown
    // error. The expectation compares whichever of the two happened.
    const std::string error = RegistryErrorOf([&] { read_alone = ToUtf8(ReadConfigCopy()); });
    EXPECT_EQ(error == "(no error)" ? read_alone : error, c.read_alone);
  }
  // No case shows a message, so a missing piece always gives a silent false.
  EXPECT_TRUE(journal_.empty());
}

TEST_F(RegistryCopyTest, BadValuesRaiseTheNamedErrorAndWriteNoFile) {
  struct Case {
    const char* what;
    const char* subkey;
    const char* value;
    std::optional<std::string> data;  // nullopt: the value is missing
    const char* message;
  };
  // Wrong types, a missing cipher word, and a "USB Init" blob longer than the offset n (105 bytes
  // for n = 104) all raise a RegistryError naming the value, and no file is written.
  const Case cases[] = {
      {"Out missing", "Channels", "Out", std::nullopt, "Failed to get data for 'Out'"},
      {"Out a string", "Channels", "Out", "\"15471\"", "Invalid data type for 'Out'"},
      {"Out a qword", "Channels", "Out", "hex(b):6f,3c,00,00,00,00,00,00",
       "Invalid data type for 'Out'"},
      {"Data missing", "Defaults", "Data", std::nullopt, "Failed to get data for 'Data'"},
      {"Data binary", "Defaults", "Data", "hex:41,2b,00,00", "Invalid data type for 'Data'"},
      {"Buffer missing", "Initialize", "Buffer", std::nullopt, "Failed to get data for 'Buffer'"},
      {"Buffer a string", "Initialize", "Buffer", "\"x\"", "Invalid data type for 'Buffer'"},
      {"Init Offset a string", "Channels", "Init Offset", "\"104\"",
       "Invalid data type for 'Init Offset'"},
      {"Recently a string", "Midi", "Recently", "\"x\"", "Invalid data type for 'Recently'"},
      {"USB Init a string", "Initialize", "USB Init", "\"x\"", "Invalid data type for 'USB Init'"},
      {"USB Init a dword", "Initialize", "USB Init", "dword:00000001",
       "Invalid data type for 'USB Init'"},
      {"USB Init larger than n", "Initialize", "USB Init",
       Hex(std::vector<std::uint8_t>(kOffset + 1, 0xC5)), "Invalid data type for 'USB Init'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyValues values = CopyOf(u"[A]\r\nK=1");
    if (c.data) {
      values[c.subkey][c.value] = *c.data;
    } else {
      values[c.subkey].erase(c.value);
    }
    UseRegistry(values);
    EXPECT_EQ(RegistryErrorOf([] { EnsureConfigFile(); }), c.message);
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  }
  // The key "Defaults" missing altogether fails on its value, not elsewhere.
  CopyValues values = CopyOf(u"[A]\r\nK=1");
  values.erase("Defaults");
  // Data is placed under Channels to show that it is looked for only under Defaults.
  values["Channels"]["Data"] = Dword(0x2B41);
  UseRegistry(values);
  EXPECT_EQ(RegistryErrorOf([] { EnsureConfigFile(); }), "Failed to get data for 'Data'");
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  EXPECT_TRUE(journal_.empty());
}

TEST_F(RegistryCopyTest, AnUnreasonableInitOffsetIsRefusedBeforeAnythingIsAllocated) {
  // Offsets are written as unsigned DWORDs and read back as signed values, so 0xFFFFFFFF arrives
  // as -1 and the message must show -1. Negative values and values above kMaxInitOffset are all
  // refused.
  const std::int64_t offsets[] = {-1, -5, std::int64_t{INT32_MIN}, kMaxInitOffset + 1,
                                  std::int64_t{INT32_MAX}};
  for (std::int64_t n : offsets) {
    SCOPED_TRACE(n);
    CopyValues values = CopyOf(u"[A]\r\nK=1");
    values["Channels"]["Init Offset"] = Dword(static_cast<std::uint32_t>(n));
    UseRegistry(values);
    const std::string message = RegistryErrorOf([] { EnsureConfigFile(); });
    EXPECT_NE(message.find("\"Init Offset\""), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(n)), std::string::npos) << message;
    // The area stays empty, so the offset was checked before the area of n + 1 units was sized.
    EXPECT_TRUE(CopyState().area.empty());
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  }
}

TEST_F(RegistryCopyTest, AnOffsetBelow58GivesAnEmptyFile) {
  // Below 58 no index reaches 2, so the copy is empty. The file is still created, but with no
  // bytes at all, not even the closing CR LF that a nonempty copy gets.
  for (int n : {0, 1, 56, 57}) {
    SCOPED_TRACE(n);
    CopyValues values = CopyOf(u"");
    values["Channels"]["Init Offset"] = Dword(static_cast<std::uint32_t>(n));
    values["Initialize"]["USB Init"] = Hex(std::vector<std::uint8_t>(static_cast<std::size_t>(n), 0x33));
    UseRegistry(values);
    // The file is removed each time, so EnsureConfigFile restores it instead of finding the
    // previous case's file.
    std::filesystem::remove(ConfigPath());
    EXPECT_TRUE(EnsureConfigFile());
    ASSERT_TRUE(std::filesystem::exists(ConfigPath()));
    EXPECT_EQ(std::filesystem::file_size(ConfigPath()), 0u);
  }
}

TEST_F(RegistryCopyTest, TheLargestOffsetIsStillAccepted) {
  CopyValues values = CopyOf(u"");
  values["Channels"]["Init Offset"] = Dword(kMaxInitOffset);
  // A 4-byte blob is enough, because units past its end count as zero. So the largest area is
  // allocated without a blob of matching size.
  values["Initialize"]["USB Init"] = Hex({1, 2, 3, 4});
  UseRegistry(values);
  EXPECT_TRUE(EnsureConfigFile());
  EXPECT_TRUE(std::filesystem::exists(ConfigPath()));
  EXPECT_EQ(CopyState().area.size(), static_cast<std::size_t>(kMaxInitOffset) + 1);
}

TEST_F(RegistryCopyTest, TheRestoredFileIsReadByTheConfiguration) {
  UseRegistry(CopyOf(u"[A]\r\nK=\u00D1"));
  EXPECT_TRUE(EnsureConfigFile());
  // The scrambled lines, each with its scrambled CR LF, then one plain CR LF.
  EXPECT_EQ(ReadBytes(ConfigPath()), Scrambled("[A]\r\nK=\xD1\r\n") + "\r\n");
  EXPECT_TRUE(journal_.empty());
  {
    // ConfigFileGuard closes the configuration when the block ends, before temp_ is checked for
    // leftovers. Section and key are asked for in lower case, while the file holds [A] and K.
    ConfigFileGuard config(OpenConfigFile());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ReadString(u"a", u"k", u""), u"\u00D1");
  }
  // Opening the configuration leaves no temporary file behind in TMPDIR.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));

  // The next check finds the file and does not restore it again.
  UseRegistry(CopyOf(u"[A]\r\nK=2"));
  EXPECT_TRUE(EnsureConfigFile());
  // The first restored content is still there, not K=2.
  EXPECT_EQ(ReadBytes(ConfigPath()), Scrambled("[A]\r\nK=\xD1\r\n") + "\r\n");
}

// ---------------------------------------------------------------------------
// End to end from the files a real Wine wrote: the installation folder
// C:\TORVA\ inside a Wine prefix, the registry from an export named by
// TORVA_REGISTRY or from the prefix's own system.reg.

class WineRestoreTest : public RegistryCopyTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The prefix is resolved with canonical, so the drive map and current_path agree on one real
  // path. dosdevices maps c: to drive_c and z: to the root, as in a Wine prefix.
  void SetUp() override {
    RegistryCopyTest::SetUp();
    prefix_ = std::filesystem::canonical(install_.path()) / "prefix";
    std::filesystem::create_directories(prefix_ / "drive_c" / "TORVA");
    std::filesystem::create_directories(prefix_ / "dosdevices");
    std::filesystem::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    std::filesystem::create_directory_symlink("/", prefix_ / "dosdevices" / "z:");
    files_ = std::make_unique<platform::posix::PosixFileSystem>(
        platform::posix::DriveMap::FromPrefix(prefix_.string()));
    scope_.services.files = files_.get();
    scope_.Apply();
    std::filesystem::current_path(prefix_ / "drive_c" / "TORVA");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_folder_);
    RegistryCopyTest::TearDown();
  }

  // Taken at construction, before SetUp changes folder, so TearDown can return to it.
  std::filesystem::path saved_folder_ = std::filesystem::current_path();
  std::filesystem::path prefix_;
  std::unique_ptr<platform::posix::PosixFileSystem> files_;
};

TEST_P(WineRestoreTest, RestoresTorvaCfgAndReadsItsKey) {
  // True reads the prefix's own system.reg with TORVA_REGISTRY unset. False reads the regedit
  // export that TORVA_REGISTRY names.
  const bool from_system_reg = GetParam();
  const std::string fixtures = std::string(TORVA_FIXTURES_DIR) + "/registry/";
  std::optional<std::string> named;
  if (from_system_reg) {
    std::filesystem::copy_file(fixtures + "wine-system.reg", prefix_ / "system.reg");
  } else {
    named = fixtures + "regedit5-export.reg";
  }
  // An empty optional leaves TORVA_REGISTRY unset, so OpenMachineRegistry falls back to the
  // system.reg in WINEPREFIX.
  ScopedEnvironment torva_registry("TORVA_REGISTRY", named);
  ScopedEnvironment wine_prefix("WINEPREFIX", prefix_.string());
  registry_ = platform::posix::OpenMachineRegistry(
      [this](const std::string& bytes) { return scope_.code_page.Decode(bytes); });
  scope_.services.registry = registry_.get();
  scope_.Apply();

  InitSysPath();
  ASSERT_EQ(ToUtf8(SysPath), "C:\\TORVA\\");
  ASSERT_EQ(ToUtf8(RegistryBaseKey),
            "\\Software\\Microsoft\\QOLM Script Language provider\\_SEC-665747331\\");

  // Both fixture files must give the same restored file, mask and words, and these equal the
  // suite's kMask and kWords.
  EXPECT_TRUE(EnsureConfigFile());
  const std::filesystem::path restored = prefix_ / "drive_c" / "TORVA" / "TORVA.CFG";
  EXPECT_EQ(ReadBytes(restored), Scrambled("[X]\r\nSSW=1\r\n") + "\r\n");
  EXPECT_EQ(CopyState().mask, 0xA3C5);
  EXPECT_EQ(CopyState().cipher.multiplier, 0x3C6F);
  EXPECT_EQ(CopyState().cipher.increment, 0x2B41);
  {
    ConfigFileGuard config(OpenConfigFile());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ReadInteger(u"X", u"SSW", 0), 1);
    EXPECT_EQ(config->ReadString(u"X", u"SSW", u""), u"1");
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
  EXPECT_TRUE(journal_.empty());
}

// Tests are named after the registry file they read instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(BothRegistryFiles, WineRestoreTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "WineSystemReg" : "RegeditExport");
                         });

}  // namespace
}  // namespace torva
