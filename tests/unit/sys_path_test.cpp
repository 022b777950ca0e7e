#include "config/sys_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/unicode.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

const std::u16string kKeyPrefix = u"\\Software\\Microsoft\\QOLM Script Language provider\\";

// Puts back the two process-wide texts that a test changes.
class SysPathTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
  void TearDown() override {
    SysPath = saved_path_;
    RegistryBaseKey = saved_key_;
  }

 private:
  std::u16string saved_path_ = SysPath;
  std::u16string saved_key_ = RegistryBaseKey;
};

struct CrcCase {
  std::u16string text;
  std::uint32_t crc;
  std::u16string sec_name;
};

TEST_F(SysPathTest, NameCrcAndSecNameOfKnownFolders) {
  const CrcCase cases[] = {
      {u"C:\\TORVA\\", 0xD851807Du, u"_SEC-665747331"},
      {u"c:\\torva\\", 0xD851807Du, u"_SEC-665747331"},
      {u"C:\\TORVA", 0x5CABA7F4u, u"_SEC1554753524"},
      {u"", 0x00000000u, u"_SEC0"},
      {u"C:\\A\u00D1O\\", 0x973E47AFu, u"_SEC-1757526097"},
      {u"C:\\A\u00F1O\\", 0xAF73014Fu, u"_SEC-1351417521"},
      {u"C:\\\u20AC\\", 0x850C03B2u, u"_SEC-2062810190"},
      {u"C:\\\u00AC\\", 0x850C03B2u, u"_SEC-2062810190"},
      {u"C:\\", 0x35A8F03Fu, u"_SEC900263999"},
  };
  for (const CrcCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(NameCrc(c.text), c.crc);
    EXPECT_EQ(ToUtf8(SecName(c.text)), ToUtf8(c.sec_name));
  }
}

// With the register starting at 0, one code unit gives the table entry of its
// low byte: the table is the reflected CRC-32 one.
TEST_F(SysPathTest, OneUnitGivesTheTableEntryOfItsLowByte) {
  const std::pair<char16_t, std::uint32_t> entries[] = {
      {u'\x01', 0x77073096u}, {u'\x80', 0xEDB88320u}, {u'\xFF', 0x2D02EF8Du},
      {u'\u01FF', 0x2D02EF8Du}, {u'\x00', 0u},
  };
  for (const auto& [unit, entry] : entries) {
    SCOPED_TRACE(static_cast<int>(unit));
    EXPECT_EQ(NameCrc(std::u16string(1, unit)), entry);
  }
}

TEST_F(SysPathTest, OnlyAsciiLettersAreFolded) {
  // Every a-z matches its capital; nothing else moves, not even the
  // characters six places above them or accented letters.
  for (char16_t c = u'a'; c <= u'z'; ++c) {
    EXPECT_EQ(NameCrc(std::u16string(1, c)), NameCrc(std::u16string(1, static_cast<char16_t>(c - 32))));
  }
  EXPECT_NE(NameCrc(u"{"), NameCrc(u"["));
  EXPECT_NE(NameCrc(u"`"), NameCrc(u"@"));
  EXPECT_NE(NameCrc(u"\u00E9"), NameCrc(u"\u00C9"));
}

TEST_F(SysPathTest, SetSysPathStoresTheTextAsGivenAndDerivesTheKey) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\TORVA\\", u"_SEC-665747331"},
      {u"C:\\TORVA", u"_SEC1554753524"},  // no backslash is added to the stored text
      {u"", u"_SEC0"},
  };
  for (const auto& [path, sec_name] : cases) {
    SCOPED_TRACE(ToUtf8(path));
    SetSysPath(path);
    EXPECT_EQ(ToUtf8(SysPath), ToUtf8(path));
    EXPECT_EQ(ToUtf8(RegistryBaseKey), ToUtf8(kKeyPrefix + sec_name + u"\\"));
  }
}

TEST_F(SysPathTest, FinalizeReleasesBothTexts) {
  SetSysPath(u"C:\\TORVA\\");
  FinalizeSysPath();
  EXPECT_TRUE(SysPath.empty());
  EXPECT_TRUE(RegistryBaseKey.empty());
}

// The current folder as the file system reports it, through InitSysPath.
class InitSysPathTest : public SysPathTest {
 protected:
  // The Windows form of a native folder, as the file system shows it.
  std::u16string Windows(const std::filesystem::path& native) {
    return scope_.files.LongPath(FromUtf8(native.string()));
  }

  test::PlatformScope scope_;
  test::TempFolder folder_;
};

TEST_F(InitSysPathTest, AFolderReachedThroughALinkGivesTheSameSysPath) {
  std::filesystem::create_directories(folder_ / "real" / "TORVA");
  std::filesystem::create_directory_symlink(folder_ / "real", folder_ / "link");
  const std::u16string physical = Windows(folder_ / "real" / "TORVA");
  ASSERT_FALSE(physical.empty());
  ASSERT_NE(physical.back(), u'\\');

  // The link's own Windows text, built by hand: asking the file system for it
  // would already resolve the link.
  const std::u16string through_link =
      physical.substr(0, physical.size() - std::u16string(u"real\\TORVA").size()) +
      u"link\\TORVA";
  ASSERT_NE(through_link, physical);

  scope_.files.current_folder = physical;
  InitSysPath();
  const std::u16string direct = SysPath;
  const std::u16string direct_key = RegistryBaseKey;

  scope_.files.current_folder = through_link;
  InitSysPath();
  EXPECT_EQ(ToUtf8(SysPath), ToUtf8(direct));
  EXPECT_EQ(ToUtf8(RegistryBaseKey), ToUtf8(direct_key));
  EXPECT_EQ(ToUtf8(SysPath), ToUtf8(physical + u"\\"));
  EXPECT_EQ(ToUtf8(RegistryBaseKey), ToUtf8(kKeyPrefix + SecName(physical + u"\\") + u"\\"));
}

TEST_F(InitSysPathTest, ADriveRootKeepsItsOneBackslash) {
  scope_.files.current_folder = u"Z:\\";
  InitSysPath();
  EXPECT_EQ(ToUtf8(SysPath), "Z:\\");
}

TEST_F(InitSysPathTest, AFolderWithoutLongFormIsUsedAsItIsPlusABackslash) {
  scope_.files.current_folder = u"Z:\\no such folder\\TORVA~1";
  InitSysPath();
  EXPECT_EQ(ToUtf8(SysPath), "Z:\\no such folder\\TORVA~1\\");
  EXPECT_EQ(ToUtf8(ShellLongPath(u"Z:\\no such folder")), "Z:\\no such folder");
}

// A file system whose current folder cannot be reported.
class NoCurrentFolder : public test::ScriptedFileSystem {
 public:
  std::u16string CurrentFolder() override { return {}; }
};

TEST_F(InitSysPathTest, AnEmptyCurrentFolderLeavesTheFolderUndefined) {
  NoCurrentFolder files;
  scope_.services.files = &files;
  scope_.Apply();
  SetSysPath(u"C:\\BEFORE\\");
  InitSysPath();
  EXPECT_EQ(ToUtf8(SysPath), "");
  EXPECT_EQ(ToUtf8(RegistryBaseKey), ToUtf8(kKeyPrefix + u"_SEC0\\"));
  EXPECT_EQ(ToUtf8(ShellLongPath(u"")), "");
}

}  // namespace
}  // namespace torva
