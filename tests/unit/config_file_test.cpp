/*
 * Tests how the scrambled TORVA.CFG in the installation folder becomes a private plain copy in the
 * temporary folder, and how IniView reads that copy. The fixture points SysPath at a fresh install
 * folder and TMPDIR at a fresh temporary folder, so the tests can see and count every copy the
 * code makes. TearDown writes back the three globals the code under test changes. The tests cover
 * the scrambling itself and what OpenConfigFile does on success and on each failure: a missing,
 * locked, oversized or non-regular file, or an unusable temporary folder. They also check how
 * ConfigFileGuard, CloseConfigFile and ending signals remove the copy, and the parsing rules of
 * ReadString and ReadInteger.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/sys_path.h"
#include "platform/error.h"
#include "support/deadline.h"
#include "support/fakes.h"
#include "support/forked_child.h"
#include "support/platform_scope.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using test::ScopedEnvironment;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// The one journal entry FakeUi records for the undefined-path message: the box kind and button,
// then the text, whose line breaks are lone CRs, given here as UTF-8 bytes.
const char kPathNotDefinedEntry[] =
    "message plain ok: El path de ubicaci\xC3\xB3n del enterprise\r"
    "no ha sido definido.\r"
    "Ej: SetSysPath('C:\\TORVA')";


// Returns bare file names in directory order, which is unspecified, so callers compare the result
// only when it is empty or has one entry, or compare its size.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// An installation folder with its TORVA.CFG, and a temporary folder of its
// own for the plain copies, so that a test sees every copy that is made.
class ConfigFileTest : public ::testing::Test {
 protected:
  // UI messages are routed to the journal before Apply installs the services. The system path is
  // then given in the same Windows form the code produces for its own folders.
  void SetUp() override {
    scope_.services.ui = &ui_;
    scope_.Apply();
    SetSysPath(WindowsFolder(install_.path()));
  }
  // Restores the values captured when the fixture was built, so a folder set by one test does not
  // carry into the next test.
  void TearDown() override {
    SysPath = saved_path_;
    RegistryBaseKey = saved_key_;
    ConfigTempFileName = saved_temp_name_;
  }

  // A native folder as the system names it: Windows form, final backslash.
  std::u16string WindowsFolder(const std::filesystem::path& native) {
    // The final backslash is added only when it is missing, so a folder name that already ends in
    // one is not doubled.
    std::u16string folder = scope_.files.LongPath(FromUtf8(native.string()));
    if (folder.back() != u'\\') folder += u'\\';
    return folder;
  }

  std::filesystem::path ConfigPath() const { return install_ / "TORVA.CFG"; }

  // TORVA.CFG as the suite writes it: the plain text scrambled and written as
  // one line, so the file ends with one unscrambled CR LF.
  void WriteConfig(const std::u16string& plain) {
    // The scrambled text is saved as one line, so the file ends with an unscrambled CR LF.
    // Unscrambling turns that break into two extra characters, which later expectations include.
    StringList list;
    list.Add(ScrambleText(plain));
    list.SaveToFile(ConfigFileName());
  }

  // The scrambled bytes alone, without the final CR LF.
  void WriteBareConfig(const std::u16string& plain) {
    // The text is encoded through the code page and each byte is XORed with kScrambleKey. Nothing
    // is written after the last scrambled byte.
    std::string bytes = scope_.code_page.Encode(plain);
    for (char& byte : bytes) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ kScrambleKey);
    WriteBytes(ConfigPath(), bytes);
  }

  std::filesystem::path Native(const std::u16string& name) {
    return scope_.files.Native(name);
  }

  // These three are captured during member initialization, which runs before SetUp changes them;
  // TearDown writes them back.
  std::u16string saved_path_ = SysPath;
  std::u16string saved_key_ = RegistryBaseKey;
  std::u16string saved_temp_name_ = ConfigTempFileName;
  test::PlatformScope scope_;
  test::Journal journal_;
  // journal_ is declared before ui_, so the journal is already constructed when the UI is bound to
  // it.
  test::FakeUi ui_{journal_};
  TempFolder install_;
  TempFolder temp_;
  // Members are built in declaration order, so temp_ exists before tmpdir_ reads its path. TMPDIR
  // then points into temp_ for the whole test.
  ScopedEnvironment tmpdir_{"TMPDIR", temp_.path().string()};
};

// ---------------------------------------------------------------------------
// Scrambling

TEST_F(ConfigFileTest, ScrambleTwiceGivesBackEveryCharacterTheFormatCarries) {
  // Empty text scrambles to empty text.
  EXPECT_EQ(ScrambleText(u""), u"");
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) {
    // Three byte values are skipped: the key itself and the key XOR 13 and XOR 10, because XOR
    // would turn them into NUL, CR and LF. That leaves 253 of the 256 byte values.
    if (b == kScrambleKey || b == (kScrambleKey ^ 13) || b == (kScrambleKey ^ 10)) continue;
    all_bytes += static_cast<char>(b);
  }
  ASSERT_EQ(all_bytes.size(), 253u);
  // Decoding must give one UTF-16 character per byte, which the next assert checks, so every byte
  // value is tested on its own.
  const std::u16string text = scope_.code_page.Decode(all_bytes);
  ASSERT_EQ(text.size(), 253u);
  const std::u16string scrambled = ScrambleText(text);
  EXPECT_NE(scrambled, text);
  // The scrambled text must still encode to one byte per character, which means it stays inside
  // the code page.
  EXPECT_EQ(scope_.code_page.Encode(scrambled).size(), 253u);
  // Scrambling twice gives back the input: the operation is its own inverse.
  EXPECT_EQ(ScrambleText(scrambled), text);
  // A fixed expectation pins the exact output, so a change of key or code page is caught even when
  // the round trip still holds.
  EXPECT_EQ(ScrambleText(u"[ADMIN]\r\nServer=host\r\n"), u"\u00FC\u00E6\u00E3\u00EA\u00EE\u00E9\u00FA\u00AA\u00AD\u00F4\u00C2\u00D5\u00D1\u00C2\u00D5\u0161\u00CF\u00C8\u00D4\u00D3\u00AA\u00AD");
}

// Every ASCII character is checked on its own: none may become a NUL, CR or LF, which would cut
// short or split the one-line scrambled file.
TEST_F(ConfigFileTest, NoAsciiCharacterScramblesToALineBreakOrNul) {
  for (char16_t c = 0; c < 128; ++c) {
    const std::u16string scrambled = ScrambleText(std::u16string(1, c));
    ASSERT_EQ(scrambled.size(), 1u);
    EXPECT_NE(scrambled[0], u'\0') << static_cast<int>(c);
    EXPECT_NE(scrambled[0], u'\r') << static_cast<int>(c);
    EXPECT_NE(scrambled[0], u'\n') << static_cast<int>(c);
  }
}

// Every byte that can stand in a plain value passes the scrambled file, the
// unscrambling and the plain copy unchanged.
TEST_F(ConfigFileTest, EveryByteSurvivesTheFileRoundTrip) {
  std::string value;
  // The loop starts at 1 so that NUL is left out of the value.
  for (int b = 1; b < 256; ++b) {
    // CR and LF are line breaks of the plain text; the other three are the
    // bytes that scramble to NUL, CR and LF.
    if (b == '\r' || b == '\n' || b == kScrambleKey || b == (kScrambleKey ^ 13) ||
        b == (kScrambleKey ^ 10)) {
      continue;
    }
    value += static_cast<char>(b);
  }
  // One section holds one key, whose value carries every remaining byte; decoding keeps one
  // character per byte.
  const std::u16string plain = u"[S]\r\nK=" + scope_.code_page.Decode(value) + u"\r\n";
  WriteConfig(plain);
  // The guard closes the view, and so deletes the plain copy, when the test ends.
  ConfigFileGuard config(OpenConfigFile());
  ASSERT_TRUE(config);
  // The appended CR LF comes out as the two meaningless characters on a line
  // of their own.
  EXPECT_EQ(ReadBytes(Native(config->file_name())), "[S]\r\nK=" + value + "\r\n\xAA\xAD\r\n");
}

// ---------------------------------------------------------------------------
// Opening the configuration

TEST_F(ConfigFileTest, KeysAreReadFromTheScrambledFile) {
  struct Case {
    const char* what;
    std::u16string plain;
    std::u16string section;
    std::u16string key;
    std::u16string expected;
  };
  // 3000 characters, well past the 2047 a value is cut to.
  const std::u16string long_value(3000, u'v');
  const Case cases[] = {
      {"ends with a break", u"[ADMIN]\r\nServer=SRV1\r\nTempo=C:\\TEMP\r\n", u"ADMIN", u"Tempo",
       u"C:\\TEMP"},
      // The appended CR LF unscrambles to these two characters on the last value.
      {"ends without a break", u"[ADMIN]\r\nServer=SRV1\r\nTempo=C:\\TEMP", u"ADMIN", u"Tempo",
       u"C:\\TEMP\u00AA\u00AD"},
      {"other keys are untouched", u"[ADMIN]\r\nServer=SRV1\r\nTempo=C:\\TEMP", u"ADMIN", u"Server",
       u"SRV1"},
      {"names in other case", u"[admin]\r\nserver=SRV1\r\n", u"ADMIN", u"SERVER", u"SRV1"},
      {"double quotes", u"[ADMIN]\r\nPassword=\"a b\"\r\n", u"ADMIN", u"Password", u"a b"},
      {"single quotes", u"[ADMIN]\r\nPassword='x'\r\n", u"ADMIN", u"Password", u"x"},
      {"blanks around =", u"[ADMIN]\r\n  Database \t=  \tTORVA  \r\n", u"ADMIN", u"Database",
       u"TORVA"},
      {"lone LF and CR breaks", u"[ADMIN]\nA=1\rB=2\n", u"ADMIN", u"B", u"2"},
      {"long value", u"[ADMIN]\r\nLong=" + long_value + u"\r\n", u"ADMIN", u"Long",
       long_value.substr(0, 2047)},
      {"another section", u"[OTHER]\r\nServer=NO\r\n[ADMIN]\r\nServer=YES\r\n", u"ADMIN",
       u"Server", u"YES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is run against both layouts of the file, the suite's own layout and the bare
    // scrambled bytes.
    for (bool with_final_break : {true, false}) {
      SCOPED_TRACE(with_final_break ? "file ends with CR LF" : "file without CR LF");
      if (with_final_break) {
        WriteConfig(c.plain);
      } else {
        WriteBareConfig(c.plain);
      }
      ConfigFileGuard config(OpenConfigFile());
      ASSERT_TRUE(config);
      // The values are compared as UTF-8 so that a failure prints readable text.
      EXPECT_EQ(ToUtf8(config->ReadString(c.section, c.key, u"(default)")), ToUtf8(c.expected));
    }
  }
  // No message was shown, and each guard deleted its copy at the end of its iteration, so the
  // temporary folder is empty.
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(ConfigFileTest, AnEmptyFileGivesAnEmptyCopyAndDefaults) {
  WriteBytes(ConfigPath(), "");
  ConfigFileGuard config(OpenConfigFile());
  ASSERT_TRUE(config);
  // Even an empty file gets a copy, and both the string read and the integer read fall back to
  // their defaults.
  EXPECT_TRUE(std::filesystem::exists(Native(config->file_name())));
  EXPECT_EQ(std::filesystem::file_size(Native(config->file_name())), 0u);
  EXPECT_EQ(config->ReadString(u"ADMIN", u"Server", u"none"), u"none");
  EXPECT_EQ(config->ReadInteger(u"ADMIN", u"Port", 1433), 1433);
}

TEST_F(ConfigFileTest, ThePlainCopyIsPrivateWhileOpenAndGoneAfterClose) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  // A bare unique_ptr instead of the guard, so that CloseConfigFile is exercised directly.
  std::unique_ptr<IniView> view = OpenConfigFile();
  ASSERT_NE(view, nullptr);
  // OpenConfigFile records the copy's name in the global ConfigTempFileName.
  EXPECT_EQ(view->file_name(), ConfigTempFileName);

  const std::filesystem::path copy = Native(view->file_name());
  EXPECT_EQ(copy.parent_path(), std::filesystem::canonical(temp_.path()));
  // The name is SDV followed by one to four hexadecimal digits and .TMP.
  EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("SDV[0-9A-F]{1,4}\\.TMP")))
      << copy.filename();
  struct stat info {};
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  // Only the owner may read or write the copy, since it holds the password in clear.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The copy holds the plain text, then the two characters left by the unscrambled final break,
  // then its own CR LF.
  EXPECT_EQ(ReadBytes(copy), "[ADMIN]\r\nPassword=secret\r\n\xAA\xAD\r\n");

  // CloseConfigFile takes ownership of the view, and the copy is gone once the call returns.
  CloseConfigFile(std::move(view));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(ConfigFileTest, TheGuardDeletesTheCopyWhenReadingIsAbandoned) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  std::filesystem::path copy;
  try {
    ConfigFileGuard config(OpenConfigFile());
    ASSERT_TRUE(config);
    copy = Native(config->file_name());
    ASSERT_TRUE(std::filesystem::exists(copy));
    // Leaving the block by an exception must still run the guard's destructor, which deletes the
    // copy during unwinding.
    throw std::runtime_error("reading stopped");
  } catch (const std::runtime_error&) {
  }
  // This confirms the copy's name was recorded before the throw, so the next check is not passing
  // on an empty path.
  ASSERT_FALSE(copy.empty());
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(ConfigFileTest, EveryOpenReadsTheFileAgainIntoANewCopy) {
  WriteConfig(u"[ADMIN]\r\nServer=FIRST\r\n");
  ConfigFileGuard first(OpenConfigFile());
  WriteConfig(u"[ADMIN]\r\nServer=SECOND\r\n");
  // The file is rewritten between the two opens. Each open gets its own copy and content, and the
  // global keeps only the latest name.
  ConfigFileGuard second(OpenConfigFile());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->file_name(), second->file_name());
  EXPECT_EQ(ConfigTempFileName, second->file_name());
  EXPECT_EQ(first->ReadString(u"ADMIN", u"Server", u""), u"FIRST");
  EXPECT_EQ(second->ReadString(u"ADMIN", u"Server", u""), u"SECOND");
}

TEST_F(ConfigFileTest, AFileWithAByteOrderMarkGivesACopyInItsEncoding) {
  // A UTF-8 file: the scrambled characters are stored as UTF-8 and the
  // scrambling itself still works on their ANSI bytes.
  const std::u16string plain = u"[ADMIN]\r\nDatabase=A\u00D1O\r\n";
  // A UTF-8 byte order mark, followed by the scrambled text stored as UTF-8.
  WriteBytes(ConfigPath(), "\xEF\xBB\xBF" + ToUtf8(ScrambleText(plain)));
  ConfigFileGuard config(OpenConfigFile());
  ASSERT_TRUE(config);
  // The copy keeps the mark and the UTF-8 encoding of the file it came from.
  EXPECT_EQ(ReadBytes(Native(config->file_name())),
            "\xEF\xBB\xBF" + ToUtf8(plain + u"\u00AA\u00AD\r\n"));
  EXPECT_EQ(ToUtf8(config->ReadString(u"ADMIN", u"Database", u"")), "A\xC3\x91O");
}

TEST_F(ConfigFileTest, AnUndefinedFolderShowsTheMessageAndTouchesNothing) {
  // An empty system path is the undefined case.
  SetSysPath(u"");
  {
    ConfigFileGuard config(OpenConfigFile());
    // An empty guard converts to false and has nothing to close.
    EXPECT_FALSE(config);
  }
  // Exactly one journal entry, the path message, and no copy was made.
  EXPECT_EQ(journal_, test::Journal{kPathNotDefinedEntry});
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(ConfigFileTest, AMissingFileRaisesBeforeAnyCopyIsMade) {
  // No config file was written, so opening throws before any copy exists or any message is shown.
  EXPECT_THROW(OpenConfigFile(), platform::FileError);
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
  EXPECT_TRUE(journal_.empty());
}

// The temporary folder cannot take the copy: the error names the folder and
// the reason, not an empty file name.
TEST_F(ConfigFileTest, AnUnusableTemporaryFolderIsNamedWithTheReason) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  // A regular file named plain; used as TMPDIR, it is not a directory.
  WriteBytes(temp_ / "plain", "");
  const struct {
    const char* folder;
    const char* reason;
  } cases[] = {{"missing", "No such file or directory"}, {"plain", "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // TMPDIR is overridden for this iteration only, inside the outer override.
    ScopedEnvironment unusable("TMPDIR", (temp_ / c.folder).string());
    try {
      OpenConfigFile();
      ADD_FAILURE() << "opened";
    } catch (const platform::FileError& error) {
      EXPECT_THAT(error.what(), testing::StartsWith("No se puede crear un archivo temporal en \"" +
                                                    (temp_ / c.folder).string()));
      EXPECT_THAT(error.what(), testing::EndsWith(std::string("\". ") + c.reason));
    }
    // A failed creation leaves ConfigTempFileName empty.
    EXPECT_EQ(ConfigTempFileName, u"");
  }
  // No folder was created, and no file was added to either folder.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "missing"));
  EXPECT_TRUE(FilesIn(temp_.path()) == std::vector<std::string>{"plain"});
  EXPECT_TRUE(FilesIn(install_.path()) == std::vector<std::string>{"TORVA.CFG"});
}

// Another program of the suite writes TORVA.CFG and holds it exclusively:
// the configuration is not read, and no plain copy is made.
TEST_F(ConfigFileTest, AFileHeldExclusivelyRaisesTheOpenErrorAndMakesNoCopy) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  // A separate open file description of the config file. flock locks on different descriptions
  // conflict even inside one process, so the code's own open sees this lock as held.
  const int holder = open(ConfigPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes taking the lock here fail at once rather than wait.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  try {
    OpenConfigFile();
    ADD_FAILURE() << "read under the lock";
  } catch (const platform::FileError& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("No se puede abrir el archivo \""));
    EXPECT_THAT(error.what(), testing::HasSubstr("TORVA.CFG"));
  }
  // Closing the descriptor releases the lock.
  close(holder);
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
  EXPECT_TRUE(journal_.empty());
}

// TORVA.CFG is a few hundred bytes. A file beyond the bound, or a device
// that never ends, is refused with its name and size before anything of it
// is held in memory whole, and no copy is made; a file at the bound opens.
TEST_F(ConfigFileTest, AFileBeyondTheBoundIsRefusedWithItsSize) {
  // Exactly kMaxConfigFileBytes bytes, each one a scrambled 'a'; the file must still open.
  const std::string at_bound(kMaxConfigFileBytes, static_cast<char>('a' ^ kScrambleKey));
  WriteBytes(ConfigPath(), at_bound);
  {
    ConfigFileGuard config(OpenConfigFile());
    ASSERT_TRUE(config);
  }
  const std::string name = ConfigPath().string();
  const std::string bound = std::to_string(kMaxConfigFileBytes);
  const struct {
    const char* what;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"one byte too many", [&] { WriteBytes(ConfigPath(), at_bound + "a"); },
       "No se puede leer el archivo \"" + name + "\". Tiene " + std::to_string(kMaxConfigFileBytes + 1) +
           " bytes; se aceptan como máximo " + bound + "."},
      // What is no file at all is refused before anything is read: a device
      // without end, or a pipe that would hold the program for ever.
      {"a device without end",
       [&] {
         // The config path becomes a symlink to a character device whose reads never end.
         std::filesystem::remove(ConfigPath());
         std::filesystem::create_symlink("/dev/zero", ConfigPath());
       },
       "No se puede abrir el archivo \"" + name + "\". No es un archivo normal (es una tubería, un dispositivo o un socket)."},
      {"a named pipe",
       [&] {
         std::filesystem::remove(ConfigPath());
         // ASSERT inside a void lambda only returns from the lambda; the outer loop then goes on.
         ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
       },
       "No se puede abrir el archivo \"" + name + "\". No es un archivo normal (es una tubería, un dispositivo o un socket)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Opening a pipe that nobody writes to would wait for a writer for ever.
    test::FifoOtherEnd writer(ConfigPath());
    try {
      // The open runs under a deadline; writer.Open is passed as the step that can release a wait
      // on the pipe.
      test::CallWithDeadline("opening TORVA.CFG (" + std::string(c.what) + ")", [] { OpenConfigFile(); },
                             [&] { writer.Open(); });
      ADD_FAILURE() << "opened";
    } catch (const platform::FileError& error) {
      // The whole message must match, including the name and, for the oversized file, the size and
      // the bound.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // No copy is left for any refused file.
    EXPECT_TRUE(FilesIn(temp_.path()).empty());
  }
}

// Parameterized by the number of the signal sent to the child.
class ConfigCopySignalTest : public ConfigFileTest, public testing::WithParamInterface<int> {};

// The program is interrupted, terminated or hung up while the plain copy,
// with the password in clear, exists: the copy goes with the process, which
// still ends by that signal.
TEST_P(ConfigCopySignalTest, TheCopyDoesNotOutliveTheProcess) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  test::WaitingChild child([] {
    // Default handling is restored in the child, so each of these signals ends it unless the code
    // under test installs a handler of its own.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
    // Held open until the signal ends the child.
    const auto* config = new ConfigFileGuard(OpenConfigFile());
    // A failed open ends the child by an exception instead of letting it go on with no copy.
    if (!*config) throw std::runtime_error("not opened");
  });
  ASSERT_TRUE(child.ready());
  // Exactly one copy exists while the child is held.
  ASSERT_EQ(FilesIn(temp_.path()).size(), 1u);
  const int status = child.KillAndWait(GetParam());
  // The child must have ended by a signal, not by exiting, and by the same signal that was sent.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  // The copy is gone even though the process ended by a signal.
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, ConfigCopySignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           // Test names use sigabbrev_np, which gives INT, TERM and HUP.
                           return std::string(sigabbrev_np(param.param));
                         });

// A disk that fills up while the copy is written: the copy has been made but
// cannot be filled.
class FullDisk : public test::ScriptedFileSystem {
 public:
  void WriteFile(const std::u16string& path, const std::string& bytes) override {
    // Half the bytes are written before the throw, so a partial copy exists on disk when the error
    // leaves.
    ScriptedFileSystem::WriteFile(path, bytes.substr(0, bytes.size() / 2));
    throw platform::FileError("No se puede escribir el archivo \"" + Native(path) + "\". No space left on device");
  }
};

TEST_F(ConfigFileTest, ACopyThatCannotBeWrittenIsDeletedBeforeTheErrorLeaves) {
  WriteConfig(u"[ADMIN]\r\nPassword=secret\r\n");
  FullDisk disk;
  scope_.services.files = &disk;
  // Apply must run again for the replaced file service to take effect.
  scope_.Apply();
  EXPECT_THROW(OpenConfigFile(), platform::FileError);
  // The name was set, which proves the copy was created before it was deleted.
  EXPECT_FALSE(ConfigTempFileName.empty());
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(ConfigFileTest, MakeTempFileNameCreatesAnEmptyPrivateFile) {
  const std::u16string first = MakeTempFileName(u"SDV");
  const std::u16string second = MakeTempFileName(u"SDV");
  ASSERT_FALSE(first.empty());
  // Two calls give two distinct names.
  EXPECT_NE(first, second);
  for (const std::u16string& name : {first, second}) {
    const std::filesystem::path file = Native(name);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("SDV[0-9A-F]{1,4}\\.TMP")));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Both files remain: MakeTempFileName creates each file and does not delete it.
  EXPECT_EQ(FilesIn(temp_.path()).size(), 2u);

  ScopedEnvironment missing("TMPDIR", (temp_ / "missing").string());
  // An unusable folder gives an empty name rather than an exception.
  EXPECT_EQ(MakeTempFileName(u"SDV"), u"");
}

TEST_F(ConfigFileTest, ThePathMessageIsAPlainBoxWithLoneCarriageReturns) {
  ShowPathNotDefined();
  EXPECT_EQ(journal_, test::Journal{kPathNotDefinedEntry});
}

// ---------------------------------------------------------------------------
// The INI view on a plain file

class IniViewTest : public ConfigFileTest {
 protected:
  IniView ViewOf(const std::string& bytes) {
    WriteBytes(install_ / "plain.ini", bytes);
    // The view is given the file's Windows-form name and is returned by value.
    return IniView(WindowsFolder(install_.path()) + u"plain.ini");
  }
};

TEST_F(IniViewTest, ReadStringFollowsTheProfileRules) {
  const IniView view = ViewOf(
      "key=before any section\r\n"
      "[ADMIN]\r\n"
      "Plain=value\r\n"
      "Spaced  =   inner  blanks kept  \r\n"
      "Tabbed\t=\tx\t\r\n"
      "Double=\"quoted\"\r\n"
      "Single='quoted'\r\n"
      "Mixed=\"not removed'\r\n"
      "Half=\"open\r\n"
      "Inner=a \"b\" c\r\n"
      "Twice=\"\"x\"\"\r\n"
      "Blanks=  \" kept \"  \r\n"
      "Empty=\r\n"
      "Equals=a=b=c\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      "no equals sign here\r\n"
      "  [ Other Section ]  \r\n"
      "Plain=other\r\n"
      "[\xC1rbol]\r\n"
      "\xD1" "and\xFA=latin\r\n"
      "[ADMIN]\r\n"
      "Plain=second section\r\n"
      "Later=only here\r\n");
  struct Case {
    std::u16string section;
    std::u16string key;
    std::u16string expected;
  };
  // Names match in any case, including code-page Latin letters. Blanks around names, values and
  // bracketed section names are trimmed. One outer pair of matching quotes is removed. The first
  // duplicate key wins, and a repeated section adds keys found only in it. A line without = is not
  // a key, and a key before any section is not found even with an empty section name.
  const Case cases[] = {
      {u"ADMIN", u"Plain", u"value"},
      {u"admin", u"PLAIN", u"value"},
      {u"ADMIN", u"Spaced", u"inner  blanks kept"},
      {u"ADMIN", u"Tabbed", u"x"},
      {u"ADMIN", u"Double", u"quoted"},
      {u"ADMIN", u"Single", u"quoted"},
      {u"ADMIN", u"Mixed", u"\"not removed'"},
      {u"ADMIN", u"Half", u"\"open"},
      {u"ADMIN", u"Inner", u"a \"b\" c"},
      {u"ADMIN", u"Twice", u"\"x\""},
      {u"ADMIN", u"Blanks", u" kept "},
      {u"ADMIN", u"Empty", u""},
      {u"ADMIN", u"Equals", u"a=b=c"},
      {u"ADMIN", u"Dup", u"first"},
      {u"ADMIN", u"Later", u"only here"},
      {u"ADMIN", u"Missing", u"(default)"},
      {u"ADMIN", u"no equals sign here", u"(default)"},
      {u"other section", u"plain", u"other"},
      {u"Other Section", u"Double", u"(default)"},
      {u"\u00E1RBOL", u"\u00F1AND\u00DA", u"latin"},
      {u"NOSUCH", u"Plain", u"(default)"},
      {u"", u"key", u"(default)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.section + u"/" + c.key));
    EXPECT_EQ(ToUtf8(view.ReadString(c.section, c.key, u"(default)")), ToUtf8(c.expected));
  }
}

TEST_F(IniViewTest, AValueIsCutTo2047CharactersAfterItsQuotesGo) {
  const std::string long_value(3000, 'x');
  // A has 3000 characters and is cut to 2047. B has 2047 characters inside quotes, 2049 in all,
  // yet all 2047 come back, so the cut comes after the quotes are removed. C is exactly at the
  // cap.
  const IniView view = ViewOf("[S]\r\nA=" + long_value + "\r\nB=\"" + std::string(2047, 'y') +
                              "\"\r\nC=" + std::string(2047, 'z') + "\r\n");
  EXPECT_EQ(view.ReadString(u"S", u"A", u""), std::u16string(2047, u'x'));
  EXPECT_EQ(view.ReadString(u"S", u"B", u""), std::u16string(2047, u'y'));
  EXPECT_EQ(view.ReadString(u"S", u"C", u""), std::u16string(2047, u'z'));
}

TEST_F(IniViewTest, ReadIntegerTakesDecimalAndHexadecimalValuesOnlyWhole) {
  const IniView view = ViewOf(
      "[N]\r\n"
      "dec=42\r\nneg=-17\r\nplus=+8\r\nquoted=\"12\"\r\n"
      "hex=0x1F\r\nupper=0X1f\r\ndollar=$FF\r\nfull=0xFFFFFFFF\r\n"
      "max=2147483647\r\nmin=-2147483648\r\n"
      "over=2147483648\r\nunder=-2147483649\r\nhexover=0x100000000\r\n"
      "bare0x=0x\r\nbaredollar=$\r\nbadhex=0x1G\r\ntrailing=12abc\r\n"
      "inner=1 2\r\nempty=\r\nsign=-\r\nnegdollar=-$10\r\nfloat=1.5\r\n");
  struct Case {
    std::u16string key;
    std::int32_t expected;
  };
  constexpr std::int32_t kDefault = -99;
  // Quotes are removed before the number is parsed, and a hexadecimal value keeps its 32-bit
  // pattern, so 0xFFFFFFFF is -1. The default comes back for: decimal outside int32, hexadecimal
  // wider than 32 bits, a bare prefix, trailing or inner text, a sign alone, a sign before $, and
  // a fraction.
  const Case cases[] = {
      {u"dec", 42},         {u"neg", -17},          {u"plus", 8},
      {u"quoted", 12},      {u"hex", 31},           {u"upper", 31},
      {u"dollar", 255},     {u"full", -1},          {u"max", 2147483647},
      {u"min", -2147483647 - 1},                    {u"over", kDefault},
      {u"under", kDefault}, {u"hexover", kDefault}, {u"bare0x", kDefault},
      {u"baredollar", kDefault},                    {u"badhex", kDefault},
      {u"trailing", kDefault},                      {u"inner", kDefault},
      {u"empty", kDefault}, {u"sign", kDefault},    {u"negdollar", kDefault},
      {u"float", kDefault}, {u"missing", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key));
    EXPECT_EQ(view.ReadInteger(u"N", c.key, kDefault), c.expected);
  }
}

// The plain copy holds the password: the view reads it once, when it is
// made, so that the copy can go as soon as the view exists and a large file
// is not read again for every key.
TEST_F(IniViewTest, TheFileIsReadOnceWhenTheViewIsMade) {
  const IniView view = ViewOf("[S]\r\nK=1\r\nL=x\r\n");
  // The file is changed and then removed after the view was made; the view still answers from its
  // first read.
  WriteBytes(install_ / "plain.ini", "[S]\r\nK=2\r\n");
  EXPECT_EQ(view.ReadInteger(u"S", u"K", 0), 1);
  std::filesystem::remove(install_ / "plain.ini");
  EXPECT_EQ(view.ReadString(u"S", u"L", u"gone"), u"x");
  // A file that is not there when the view is made has no keys.
  EXPECT_EQ(IniView(WindowsFolder(install_.path()) + u"plain.ini").ReadString(u"S", u"K", u"gone"),
            u"gone");
}

TEST_F(IniViewTest, AUtf16FileIsDecodedByItsMark) {
  const std::u16string text = u"[S]\r\nK=\u20AC\u4E2D\r\n";
  // UTF-16LE behind the FF FE mark, low byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  const IniView view = ViewOf(bytes);
  EXPECT_EQ(view.ReadString(u"S", u"K", u""), u"\u20AC\u4E2D");
}

}  // namespace
}  // namespace torva
