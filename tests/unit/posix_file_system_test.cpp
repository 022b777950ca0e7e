#include "platform/posix/posix_file_system.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "platform/error.h"
#include "support/deadline.h"
#include "support/forked_child.h"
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
  EXPECT_TRUE(files.FileExists(u"Z:" + name("torva.cfg")));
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
  const std::u16string first = files.CreateTempFile(base, u"SDV", nullptr);
  const std::u16string second = files.CreateTempFile(base, u"SDV", nullptr);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  const std::regex shape(R"(.*[\\/]SDV[0-9A-F]{1,4}\.TMP)");
  EXPECT_TRUE(std::regex_match(ToUtf8(first), shape)) << ToUtf8(first);
  struct stat info {};
  ASSERT_EQ(stat(files.DisplayName(first).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(files.CreateTempFile(FromUtf8((folder / "missing").string()), u"SDV", nullptr), u"");
}

TEST(PosixFileSystem, ReadErrorsNameTheNativeFile) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::string missing = (folder / "TORVA.CFG").string();
  try {
    files.ReadFile(FromUtf8(missing));
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "No se puede abrir el archivo \"" + missing + "\". No such file or directory");
  }
}

TEST(PosixFileSystem, AnUnusableTemporaryFolderGivesTheReason) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  test::WriteBytes(folder / "plain", "");
  const struct {
    const char* folder;
    const char* reason;
  } cases[] = {{"missing", "No such file or directory"}, {"plain", "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string reason = "(untouched)";
    EXPECT_EQ(files.CreateTempFile(FromUtf8((folder / c.folder).string()), u"SDV", &reason), u"");
    EXPECT_EQ(reason, c.reason);
  }
}

// A bound on what is read: a file beyond it is refused by its size, a device
// without size after one byte too many, and neither is read whole.
// What is no regular file is refused at once, and a named pipe nobody
// writes to neither holds the open nor the read (as a TORVA.CFG made a
// pipe would); writing waits for no reader either, while a device or a pipe
// somebody reads (/dev/null, standard output) is written as a file is.
TEST(PosixFileSystem, PipesAndDevicesNeverHoldTheProgram) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::string pipe = (folder / "TORVA.CFG").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string not_regular = "No es un archivo normal (es una tubería, un dispositivo o un socket).";
  for (const std::string& path : {pipe, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    // Opening a pipe whose other end nobody has open would wait for ever.
    test::FifoOtherEnd writer(path);
    try {
      test::CallWithDeadline("reading " + path, [&] { files.ReadFile(FromUtf8(path), 100); },
                             [&] { writer.Open(); });
      ADD_FAILURE() << "read";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "No se puede abrir el archivo \"" + path + "\". " + not_regular);
    }
  }
  test::FifoOtherEnd reader(pipe);
  try {
    test::CallWithDeadline("writing to " + pipe, [&] { files.WriteFile(FromUtf8(pipe), "x"); },
                           [&] { reader.Open(); });
    ADD_FAILURE() << "written to a pipe nobody reads";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + pipe + "\". " + std::strerror(ENXIO));
  }
  files.WriteFile(u"/dev/null", "x");
}

TEST(PosixFileSystem, ReadingStopsAtTheBound) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  test::WriteBytes(folder / "exact", std::string(100, 'x'));
  test::WriteBytes(folder / "over", std::string(101, 'x'));
  const std::string over = (folder / "over").string();
  EXPECT_EQ(files.ReadFile(FromUtf8((folder / "exact").string()), 100), std::string(100, 'x'));
  const struct {
    std::string path;
    std::string message;
  } refused[] = {
      {over, "No se puede leer el archivo \"" + over + "\". Tiene 101 bytes; se aceptan como máximo 100."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    try {
      files.ReadFile(FromUtf8(c.path), 100);
      ADD_FAILURE() << "read whole";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Another process holds the file exclusively (writing it): it is not read.
TEST(PosixFileSystem, AFileHeldExclusivelyIsNotRead) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::string path = (folder / "TORVA.CFG").string();
  test::WriteBytes(path, "x");
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  try {
    files.ReadFile(FromUtf8(path));
    ADD_FAILURE() << "read under the lock";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "No se puede abrir el archivo \"" + path + "\". Resource temporarily unavailable");
  }
  close(holder);
  EXPECT_EQ(files.ReadFile(FromUtf8(path)), "x");
}

// A disk that fills up (here: a file size limit) while a file is written
// leaves no empty or cut-short file behind, whether the file was new or
// replaced an older one.
TEST(PosixFileSystem, AWriteThatFailsLeavesNoFile) {
  test::TempFolder folder;
  const std::string bytes(5000, 'x');
  const struct {
    const char* what;
    rlim_t limit;
    bool existed;
  } cases[] = {
      {"nothing fits, new file", 0, false},
      {"part fits, new file", 1000, false},
      {"part fits, older file replaced", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (folder / "out.sql").string();
    if (c.existed) test::WriteBytes(path, "older content");
    const int status = test::StatusOfChild([&] {
      // Past the limit a write fails with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit {c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      PosixFileSystem files(DriveMap::FromPrefix(""));
      try {
        files.WriteFile(FromUtf8(path), bytes);
      } catch (const FileError& error) {
        const std::string expected = "No se puede escribir el archivo \"" + path + "\". File too large";
        return std::string(error.what()) == expected ? 0 : 3;
      }
      return 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(path));
  }
}

// A device or a pipe is written, never truncated nor removed: --script can
// name /dev/stdout, and a full device reports the failure.
TEST(PosixFileSystem, DevicesAndPipesJustReceiveTheBytes) {
  PosixFileSystem files(DriveMap::FromPrefix(""));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  files.WriteFile(FromUtf8("/proc/self/fd/" + std::to_string(ends[1])), "SELECT 1\r\n");
  close(ends[1]);
  char got[64] = {};
  EXPECT_EQ(read(ends[0], got, sizeof got), 10);
  EXPECT_EQ(std::string(got), "SELECT 1\r\n");
  close(ends[0]);

  EXPECT_NO_THROW(files.WriteFile(u"/dev/null", "x"));
  try {
    files.WriteFile(u"/dev/full", "x");
    ADD_FAILURE() << "written to a full device";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "No se puede escribir el archivo \"/dev/full\". No space left on device");
  }
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(PosixFileSystem, AWriteReplacesAnOlderLongerFile) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  test::WriteBytes(folder / "a.sql", "a much longer older content");
  files.WriteFile(FromUtf8((folder / "a.sql").string()), "new");
  EXPECT_EQ(test::ReadBytes(folder / "a.sql"), "new");
}

// A new file only: whatever already has the name (a file, a link, even one
// that leads nowhere) stays as it was, and nothing else is left behind.
TEST(PosixFileSystem, PublishingANewFileLeavesWhatHasTheNameAlone) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const auto path = [&](const char* name) { return FromUtf8((folder / name).string()); };
  EXPECT_TRUE(files.PublishFile(path("new.txt"), "made", false));
  EXPECT_EQ(test::ReadBytes(folder / "new.txt"), "made");

  test::WriteBytes(folder / "old.txt", "kept");
  std::filesystem::create_symlink(folder / "old.txt", folder / "link.txt");
  std::filesystem::create_symlink(folder / "nowhere.txt", folder / "dangling.txt");
  for (const char* name : {"new.txt", "old.txt", "link.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files.PublishFile(path(name), "replaced", false));
  }
  EXPECT_EQ(test::ReadBytes(folder / "new.txt"), "made");
  EXPECT_EQ(test::ReadBytes(folder / "old.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere.txt"));
  // Replacing is asked for by name.
  EXPECT_TRUE(files.PublishFile(path("old.txt"), "new content", true));
  EXPECT_EQ(test::ReadBytes(folder / "old.txt"), "new content");
  // Nothing but the named files is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.txt", "link.txt", "new.txt", "old.txt"}));
  // A folder it cannot write in is still an error, not a name in use, and
  // it names the file asked for.
  try {
    files.PublishFile(path("missing/new.txt"), "x", false);
    ADD_FAILURE() << "published into a missing folder";
  } catch (const FileError& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr((folder / "missing/new.txt").string() + "\""));
  }
}

// A program ended while it writes a report (here by the file size limit's
// signal, part-way through the bytes) leaves nothing under the report's
// name: no empty or cut-short file that would read as the report. The
// same for a file that was to replace an older one, which stays whole.
TEST(PosixFileSystem, APublishedFileEndedPartWayLeavesNothingUnderItsName) {
  test::TempFolder folder;
  const std::string bytes(5000, 'x');
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing an older file" : "a new file");
    const std::string path = (folder / "REPORT.TXT").string();
    if (existed) test::WriteBytes(path, "older content");
    const int status = test::StatusOfChild([&] {
      signal(SIGXFSZ, SIG_DFL);
      const struct rlimit limit {1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      PosixFileSystem files(DriveMap::FromPrefix(""));
      files.PublishFile(FromUtf8(path), bytes, existed);
      return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    if (existed) {
      EXPECT_EQ(test::ReadBytes(path), "older content");
      fs::remove(path);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

}  // namespace
}  // namespace torva::platform::posix
