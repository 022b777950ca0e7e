// The program run as a process: writing the script without a window.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using test::ProcessOptions;
using test::RunProcess;

// No display at all: writing the script must not need one.
ProcessOptions Headless(const test::TempFolder& folder) {
  ProcessOptions options;
  options.working_folder = folder.path().string();
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  return options;
}

// Every case shares one folder but writes its own file, so no case reads bytes another case left
// behind.
TEST(ScriptCommand, WritesTheExactBytesOfBothVariants) {
  test::TempFolder folder;
  // Each case gives the arguments passed to the program, the file they should produce (relative to
  // the folder), which script variant it must hold, and its exact length in bytes.
  struct Case {
    std::vector<std::string> arguments;
    const char* file;
    bool small_values;
    std::size_t size;
  };
  // The same two sizes recur whatever the spelling: 2999 bytes for the normal script and 3028 for
  // the small-values one. Option order, the joined --script=name form and a "--" before a free
  // argument all lead to the same output.
  const Case cases[] = {
      {{"--script", "torvaupdate.sql"}, "torvaupdate.sql", false, 2999},
      {{"--small-values", "--script", "small.sql"}, "small.sql", true, 3028},
      // Other arguments, such as the provider choice, do not stop it.
      {{"SQLOLEDB", "--script", "with-provider.sql"}, "with-provider.sql", false, 2999},
      {{"--script=joined.sql", "--small-values", "--", "SQLOLEDB"}, "joined.sql", true, 3028},
  };
  for (const Case& c : cases) {
    // Headless sets the working folder, so a relative name such as "small.sql" resolves inside the
    // test folder, and folder / c.file reads it back.
    const test::ProcessResult result = RunProcess(TORVA_PROGRAM, c.arguments, Headless(folder));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A successful write to a file is silent on both streams.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::string bytes = test::ReadBytes(folder / c.file);
    // The length is checked before the full comparison, so a mismatch first reports the two sizes
    // rather than a long byte diff.
    EXPECT_EQ(bytes.size(), c.size) << c.file;
    // The expected bytes come from the same BuildConversionScript the program uses, converted with
    // ToUtf8, plus one appended "\r\n".
    EXPECT_EQ(bytes, ToUtf8(BuildConversionScript(c.small_values)) + "\r\n") << c.file;
    // The file is the script plus "\r\n" and ends in "\r\r\n", so the script text itself must end
    // in a lone '\r'.
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\r\r\n");
  }
}

// A name of "-" sends the script to standard output instead of a file, in both the split and the
// joined spelling.
TEST(ScriptCommand, DashWritesTheSameBytesToStandardOutput) {
  test::TempFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    bool small_values;
  };
  const Case cases[] = {
      {{"--script", "-"}, false},
      {{"--small-values", "--script=-"}, true},
  };
  for (const Case& c : cases) {
    const test::ProcessResult result = RunProcess(TORVA_PROGRAM, c.arguments, Headless(folder));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Standard output must carry exactly the bytes a file would hold, including the trailing
    // "\r\n".
    EXPECT_EQ(result.out, ToUtf8(BuildConversionScript(c.small_values)) + "\r\n");
  }
  // By the same text-file rule: with UTF-8 as the ANSI code page the bytes
  // start with its byte-order mark, as the file's do.
  ProcessOptions options = Headless(folder);
  // Both runs below share this code page setting, so the file and the stream are produced under
  // the same rule.
  options.env["TORVA_ACP"] = "65001";
  // ASSERT because the comparison below reads file.sql, which exists only if this run succeeded.
  ASSERT_EQ(RunProcess(TORVA_PROGRAM, {"--script", "file.sql"}, options).exit_code, 0);
  const test::ProcessResult out = RunProcess(TORVA_PROGRAM, {"--script", "-"}, options);
  EXPECT_EQ(out.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(out.out, test::ReadBytes(folder / "file.sql"));
  // "-" is never taken as a file name, even in a folder where other files are written.
  EXPECT_FALSE(std::filesystem::exists(folder / "-"));
}

// A standard output that cannot take the script (a full disk, here
// /dev/full) is a failure said as such, never a silent success.
TEST(ScriptCommand, AStandardOutputThatCannotTakeTheScriptFails) {
  test::TempFolder folder;
  // Each string is spliced unquoted into the shell command, so "--script -" splits into two words
  // while "--script=-" stays one.
  for (const char* option : {"--script -", "--script=-"}) {
    SCOPED_TRACE(option);
    // bash makes TORVA_PROGRAM its $0, and exec replaces the shell, so the exit code and stderr
    // come from the program itself.
    const test::ProcessResult result = RunProcess(
        "/bin/bash", {"-c", std::string("exec \"$0\" ") + option + " >/dev/full", TORVA_PROGRAM}, Headless(folder));
    // Exit code 1 marks a failed write, unlike the 2 of a usage error.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "No se pudo escribir el guion en la salida estándar. No space left on device\n");
  }
}

// sqlcmd's options, a forgotten file name: refused before anything is
// written or a window is looked for.
TEST(ScriptCommand, UnknownOptionsAndAMissingNameAreUsageErrors) {
  test::TempFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"-S", "host", "-U", "sa"}, "opción desconocida: -S (vea --help)\n"},
      {{"--script", "x.sql", "-o", "y"}, "opción desconocida: -o (vea --help)\n"},
      {{"--script", "--small-values"},
       "--script necesita el nombre del archivo que escribe, no la opción --small-values\n"},
  };
  for (const Case& c : cases) {
    const test::ProcessResult result = RunProcess(TORVA_PROGRAM, c.arguments, Headless(folder));
    // Exit code 2 marks a usage error; c.arguments[0] tells which case failed.
    EXPECT_EQ(result.exit_code, 2) << c.arguments[0];
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
  // None of the three runs created any file, not even the x.sql named in the second case.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ScriptCommand, ReplacesAnExistingFile) {
  test::TempFolder folder;
  // A 5000-byte file longer than the script: a size of 2999 afterwards shows it was truncated, not
  // overwritten in place.
  test::WriteBytes(folder / "old.sql", std::string(5000, 'x'));
  const test::ProcessResult result = RunProcess(TORVA_PROGRAM, {"--script", "old.sql"}, Headless(folder));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test::ReadBytes(folder / "old.sql").size(), 2999u);
}

// A Linux name names one file: SMALL.SQL is not small.sql, relative or not.
TEST(ScriptCommand, ANameInOtherCaseIsAnotherFile) {
  test::TempFolder folder;
  test::WriteBytes(folder / "small.sql", "keep");
  // The name is tried once relative to the working folder and once as an absolute path.
  for (const std::string& name : {std::string("SMALL.SQL"), (folder / "SMALL.SQL").string()}) {
    // Removing the file first makes the size check measure this pass's write; remove on an absent
    // file just returns false.
    std::filesystem::remove(folder / "SMALL.SQL");
    const test::ProcessResult result = RunProcess(TORVA_PROGRAM, {"--script", name}, Headless(folder));
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    EXPECT_EQ(test::ReadBytes(folder / "small.sql"), "keep") << name;
    EXPECT_EQ(test::ReadBytes(folder / "SMALL.SQL").size(), 2999u) << name;
  }
}

TEST(ScriptCommand, UnwritableFileIsReportedWithItsReason) {
  test::TempFolder folder;
  const std::string target = (folder / "missing" / "x.sql").string();
  const test::ProcessResult result = RunProcess(TORVA_PROGRAM, {"--script", target}, Headless(folder));
  EXPECT_EQ(result.exit_code, 1);
  // The message names the path in quotes and ends with the system's reason for the missing parent
  // folder.
  EXPECT_EQ(result.err, "No se pudo escribir el guion de la conversión: Cannot create file \"" + target +
                            "\". No such file or directory\n");
  // A failed write leaves nothing behind at the target.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ScriptCommand, MissingFileNameIsAUsageError) {
  test::TempFolder folder;
  // A bare --script at the end of the arguments is also a usage error; only the option's name in
  // the message is checked.
  const test::ProcessResult result = RunProcess(TORVA_PROGRAM, {"--script"}, Headless(folder));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("--script"), std::string::npos);
}

TEST(ScriptCommand, UnknownCodePageIsReported) {
  test::TempFolder folder;
  ProcessOptions options = Headless(folder);
  // A non-numeric code page is rejected with the usage exit code 2, and the message names the
  // variable.
  options.env["TORVA_ACP"] = "abc";
  const test::ProcessResult result = RunProcess(TORVA_PROGRAM, {"--script", "x.sql"}, options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("TORVA_ACP"), std::string::npos);
}

}  // namespace
}  // namespace torva
