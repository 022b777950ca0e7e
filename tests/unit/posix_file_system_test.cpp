#include "platform/posix/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "common/unicode.h"
#include "platform/error.h"
#include "support/temp_folder.h"

namespace torva::platform::posix {
namespace {

namespace fs = std::filesystem;

// A Wine prefix with drive C: inside it, like the one Wine makes.
struct Prefix {
  test::TempFolder folder;
  fs::path drive_c;
  Prefix() {
    drive_c = folder / "drive_c";
    fs::create_directories(drive_c / "TORVA" / "Tempo");
    fs::create_directories(folder / "dosdevices");
    fs::create_symlink("../drive_c", folder / "dosdevices" / "c:");
    fs::create_symlink("/", folder / "dosdevices" / "z:");
  }
};

// Changes the current folder for one test and goes back afterwards.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(DriveMap, MapsBothWaysThroughThePrefixAndZ) {
  Prefix prefix;
  const DriveMap map = DriveMap::FromPrefix(prefix.folder.path().string());
  const std::string c_root = fs::canonical(prefix.drive_c).string();
  EXPECT_EQ(map.ToWindows(c_root), u"C:\\");
  EXPECT_EQ(map.ToWindows(c_root + "/TORVA"), u"C:\\TORVA");
  EXPECT_EQ(map.ToWindows("/opt/torva"), u"Z:\\opt\\torva");
  EXPECT_EQ(map.ToWindows("/"), u"Z:\\");
  EXPECT_EQ(map.ToNative(u"C:\\TORVA\\x.cfg", "/"), c_root + "/TORVA/x.cfg");
  EXPECT_EQ(map.ToNative(u"Z:\\opt\\torva", "/"), "/opt/torva");
  EXPECT_EQ(map.ToNative(u"/already/native", "/"), "/already/native");
  // Names are found without regard to case, as Wine does.
  EXPECT_EQ(map.ToNative(u"c:\\torva\\TEMPO\\new.sql", "/"), c_root + "/TORVA/Tempo/new.sql");
  // Relative names and names from the root of the current drive.
  EXPECT_EQ(map.ToNative(u"Tempo\\a.sql", c_root + "/TORVA"), c_root + "/TORVA/Tempo/a.sql");
  EXPECT_EQ(map.ToNative(u"\\TORVA", c_root + "/TORVA/Tempo"), c_root + "/TORVA");
}

TEST(DriveMap, WithoutAPrefixOnlyZExists) {
  const DriveMap map = DriveMap::FromPrefix("/nonexistent/prefix");
  ASSERT_EQ(map.drives().size(), 1u);
  EXPECT_EQ(map.drives()[0].letter, u'Z');
  EXPECT_EQ(map.ToNative(u"Q:\\x", "/"), "Q:\\x");  // an unknown drive has no place
}

TEST(PosixFileSystem, CurrentFolderAndLongPathComeThroughTheDriveMap) {
  Prefix prefix;
  PosixFileSystem files(DriveMap::FromPrefix(prefix.folder.path().string()));
  fs::create_symlink(prefix.drive_c / "TORVA", prefix.folder / "shortcut");
  {
    CurrentFolder here(prefix.drive_c / "TORVA");
    EXPECT_EQ(files.CurrentFolder(), u"C:\\TORVA");
  }
  {
    CurrentFolder here(prefix.drive_c);
    EXPECT_EQ(files.CurrentFolder(), u"C:\\");
  }
  // One folder reached two ways has one long form.
  EXPECT_EQ(files.LongPath(FromUtf8((prefix.folder / "shortcut").string())), u"C:\\TORVA");
  EXPECT_EQ(files.LongPath(u"C:\\NoSuchFolder"), u"C:\\NoSuchFolder");
}

TEST(PosixFileSystem, FilesExistLinksToFilesToo) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  test::WriteBytes(folder / "TORVA.CFG", "x");
  fs::create_symlink(folder / "TORVA.CFG", folder / "link.cfg");
  fs::create_directory(folder / "dir.cfg");
  auto name = [&](const char* n) { return FromUtf8((folder / n).string()); };
  EXPECT_TRUE(files.FileExists(name("TORVA.CFG")));
  EXPECT_TRUE(files.FileExists(name("torva.cfg")));
  EXPECT_TRUE(files.FileExists(name("link.cfg")));
  EXPECT_FALSE(files.FileExists(name("dir.cfg")));
  EXPECT_FALSE(files.FileExists(name("none.cfg")));
  EXPECT_TRUE(files.RemoveFile(name("TORVA.CFG")));
  EXPECT_FALSE(files.RemoveFile(name("TORVA.CFG")));
}

TEST(PosixFileSystem, TemporaryFilesAreUniquePrivateAndEmpty) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::u16string base = FromUtf8(folder.path().string());
  const std::u16string first = files.CreateTempFile(base, u"SDV");
  const std::u16string second = files.CreateTempFile(base, u"SDV");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  const std::regex shape(R"(.*[\\/]SDV[0-9A-F]{1,4}\.TMP)");
  EXPECT_TRUE(std::regex_match(ToUtf8(first), shape)) << ToUtf8(first);
  struct stat info {};
  ASSERT_EQ(stat(files.DisplayName(first).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(files.CreateTempFile(FromUtf8((folder / "missing").string()), u"SDV"), u"");
}

TEST(PosixFileSystem, ReadErrorsNameTheNativeFile) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::string missing = (folder / "TORVA.CFG").string();
  try {
    files.ReadFile(FromUtf8(missing));
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace torva::platform::posix
