#pragma once
// What the command line asks of the program: the window, or one of the
// headless modes for administrators and scripts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

// Exit codes of the headless modes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitBatchFailed = 1;  // also: the script file could not be written
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConfiguration = 3;
inline constexpr int kExitNoConnection = 4;
inline constexpr int kExitCancelled = 5;  // the confirmation was not given
inline constexpr int kExitAlreadyConverted = 6;  // an earlier conversion is on record; see --again
inline constexpr int kExitLocked = 7;            // another conversion of the database is running
inline constexpr int kExitCommitUnknown = 8;     // the commit's answer was lost and could not be settled
inline constexpr int kExitEnvironment = 9;       // the temporary folder cannot take the configuration's copy
inline constexpr int kExitNegatives = 10;        // --small-values would turn negative amounts into 0.10; see
                                                 // --include-negatives
// An interrupt or a hang-up during the batch gives 128 + the signal's number.

enum class Mode { kWindow, kScript, kExecute, kPreview, kRehearse, kHelp, kVersion };

// Whether `name` is a database name --database takes: a regular T-SQL
// identifier (a letter or _ first, then letters, digits, _, $, @ or #; at
// most 128 characters), which needs no quoting anywhere.
bool IsDatabaseName(std::u16string_view name);

// The file name of --script that means standard output.
inline constexpr std::u16string_view kStandardOutputName = u"-";

struct CommandLine {
  Mode mode = Mode::kWindow;
  std::u16string script_file;  // --script FILE, --script=FILE; "-" is standard output
  bool small_values = false;   // --small-values
  bool assume_yes = false;     // --yes
  bool again = false;          // --again: convert although converted before
  // --database NAME: the configuration's server and credentials, this
  // database instead of the configuration's (a copy to rehearse on).
  std::u16string database;
  bool no_header = false;      // --no-header: the table of --preview without its header line
  bool one_pass = false;       // --one-pass: one UPDATE per table instead of one per column
  // --include-negatives: with --small-values, --execute --yes converts even
  // when negative amounts would become 0.10.
  bool include_negatives = false;
  // -C DIR, --directory=DIR: folders to change to, in order, before anything
  // reads the current folder (each relative to the one before, as make -C).
  std::vector<std::u16string> directories;
  // A usage error to report; empty when the line is sound.
  std::string error;
};

// Reads the options. Every argument that starts with "-" is an option until
// "--", which ends them; an option the program does not know is a usage
// error. Arguments that are no option (the provider choice, "SQLOLEDB") are
// left for those who read them.
CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments);

// The arguments without the options that take a value (-C / --directory,
// --database) and their values: what the rest of the system reads (a folder
// or a database named "sql" is no provider choice).
std::vector<std::u16string> WithoutDirectoryOptions(const std::vector<std::u16string>& arguments);

// The usage text of --help: the options and exit codes, which every build
// shares, then the platform's own paragraphs (its exit codes of an
// interrupted run, what the window needs, what the program reads of its
// system), which its entry point passes in.
std::string UsageText(std::string_view platform_paragraphs);

// Writes the script file as "Generar script" does, or the same bytes to
// standard output for "-". Gives the exit code.
int WriteScriptCommand(const CommandLine& command_line);

}  // namespace torva
