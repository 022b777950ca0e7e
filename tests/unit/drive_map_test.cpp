#include "platform/posix/drive_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/unicode.h"
#include "platform/posix/posix_file_system.h"
#include "support/temp_folder.h"

namespace torva::platform::posix {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// A folder holding "small.sql" and "Sub/Data.txt", seen through drive Z:.
class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder_ / "Sub");
    WriteBytes(folder_ / "small.sql", "lower");
    WriteBytes(folder_ / "Sub" / "Data.txt", "data");
  }

  std::string Native(const std::string& name) const { return (folder_ / name).string(); }
  // The folder in its Windows form on drive Z:, with a final backslash.
  std::u16string ZFolder() const {
    std::u16string path = u"Z:";
    for (char16_t c : FromUtf8(folder_.path().string())) path += c == u'/' ? u'\\' : c;
    return path + u'\\';
  }

  TempFolder folder_;
  DriveMap map_ = DriveMap::FromPrefix("");
};

TEST_F(DriveMapTest, ALinuxPathNamesExactlyOneFile) {
  struct Case {
    std::string given;  // below the folder
    std::string native;
  };
  const Case kCases[] = {
      {"/SMALL.SQL", "/SMALL.SQL"},
      {"/sub/data.txt", "/sub/data.txt"},
      {"/Sub/DATA.TXT", "/Sub/DATA.TXT"},
      {"/small.sql", "/small.sql"},
      {"/Sub\\Data.txt", "/Sub/Data.txt"},  // a backslash still separates folders
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(map_.ToNative(FromUtf8(folder_.path().string() + c.given), "/"),
              folder_.path().string() + c.native)
        << c.given;
  }
}

TEST_F(DriveMapTest, AWindowsPathFindsNamesWithoutRegardToCase) {
  const std::string root = folder_.path().string();
  struct Case {
    std::u16string given;
    std::string native;
  };
  const Case kCases[] = {
      {ZFolder() + u"SMALL.SQL", Native("small.sql")},
      {ZFolder() + u"sub\\data.TXT", Native("Sub/Data.txt")},
      {u"z:" + ZFolder().substr(2) + u"SUB/DATA.TXT", Native("Sub/Data.txt")},
      {ZFolder().substr(2) + u"Small.Sql", Native("small.sql")},  // from the current drive's root
      {u"SUB\\Data.TXT", Native("Sub/Data.txt")},                  // from the current folder
      {ZFolder() + u"NEW.SQL", Native("NEW.SQL")},                 // no such file: kept as given
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(map_.ToNative(c.given, root), c.native) << ToUtf8(c.given);
  }
}

// Writing the script to "/x/SMALL.SQL" next to an existing "/x/small.sql"
// makes a second file and leaves the first one alone.
TEST_F(DriveMapTest, WritingToALinuxPathLeavesAFileThatDiffersInCaseAlone) {
  PosixFileSystem files;
  files.WriteFile(FromUtf8(Native("SMALL.SQL")), "upper");
  EXPECT_EQ(ReadBytes(folder_ / "small.sql"), "lower");
  EXPECT_EQ(ReadBytes(folder_ / "SMALL.SQL"), "upper");
}

// A drive's root holds only what lies below it as a folder: with C: on
// drive_c and D: on srv/torva, a sibling whose name only begins like the
// root (drive_c2, torva2) stays on Z:; what is inside goes to the drive.
TEST(DriveMapBoundaries, ADriveHoldsOnlyWhatIsBelowItsRootFolder) {
  TempFolder folder;
  const std::filesystem::path prefix = folder / "prefix";
  for (const char* made : {"prefix/dosdevices", "prefix/drive_c/TORVA", "prefix/drive_c2", "srv/torva/Data",
                           "srv/torva2"}) {
    std::filesystem::create_directories(folder / made);
  }
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  std::filesystem::create_directory_symlink(folder / "srv" / "torva", prefix / "dosdevices" / "d:");
  const DriveMap map = DriveMap::FromPrefix(prefix.string());
  const auto z = [](const std::filesystem::path& native) {
    std::u16string path = u"Z:";
    for (char16_t c : FromUtf8(native.string())) path += c == u'/' ? u'\\' : c;
    return path;
  };
  const struct {
    std::filesystem::path native;
    std::u16string windows;
  } cases[] = {
      {prefix / "drive_c", u"C:\\"},
      {prefix / "drive_c" / "TORVA", u"C:\\TORVA"},
      {prefix / "drive_c2", z(prefix / "drive_c2")},
      {folder / "srv" / "torva" / "Data", u"D:\\Data"},
      {folder / "srv" / "torva2", z(folder / "srv" / "torva2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(map.ToWindows(c.native.string())), ToUtf8(c.windows)) << c.native;
  }
}

}  // namespace
}  // namespace torva::platform::posix
