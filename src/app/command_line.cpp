#include "app/command_line.h"

#include <cstdio>

#include "common/string_list.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"

namespace torva {

CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments) {
  CommandLine result;
  int modes = 0;
  auto set_mode = [&](Mode mode) {
    result.mode = mode;
    ++modes;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument == u"--script") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        result.error = "--script needs the name of the file to write";
        return result;
      }
      set_mode(Mode::kScript);
      result.script_file = arguments[++i];
    } else if (argument == u"--execute") {
      set_mode(Mode::kExecute);
    } else if (argument == u"--preview") {
      set_mode(Mode::kPreview);
    } else if (argument == u"--help" || argument == u"-h") {
      set_mode(Mode::kHelp);
    } else if (argument == u"--version") {
      set_mode(Mode::kVersion);
    } else if (argument == u"--small-values") {
      result.small_values = true;
    } else if (argument == u"--yes") {
      result.assume_yes = true;
    } else if (argument.size() > 2 && argument.compare(0, 2, u"--") == 0) {
      // A mistyped option must not start the window (or a conversion) the
      // administrator did not ask for.
      result.error = "unknown option " + ToUtf8(argument) + " (see --help)";
      return result;
    }
  }
  if (modes > 1) {
    result.error = "choose one of --script, --execute, --preview, --help and --version";
  } else if (result.assume_yes && result.mode != Mode::kExecute) {
    result.error = "--yes goes with --execute";
  } else if (result.small_values && result.mode != Mode::kScript && result.mode != Mode::kExecute) {
    result.error = "--small-values goes with --script or --execute";
  }
  return result;
}

std::string UsageText() {
  return R"(Usage: torva-convertidor [OPTION]... [SQLOLEDB]

Converts every money amount of the TORVA Enterprise database from the old
bolivar to the new one (divided by 100000, rounded to two decimals). Started
without options from the suite's installation folder, it shows its window.

Options:
  --script FILE     write the conversion script to FILE and end (no window,
                    no configuration, no server needed)
  --execute         convert the database named by the installation's
                    TORVA.CFG, without a window, after a confirmation on the
                    terminal
  --yes             with --execute: do not ask for the confirmation
  --preview         list every table and column the conversion would change,
                    with the rows of each table; changes nothing
  --small-values    with --script or --execute: amounts below 10000 become
                    0.10
  --help            show this text and end
  --version         show the version and end
  SQLOLEDB          (or any beginning of it, any case, optionally =...):
                    connect through the older SQL Server provider

The installation folder is the current folder.

Environment:
  TORVA_ACP          ANSI code page of text files (default 1252; 65001 = UTF-8)
  WINEPREFIX         Wine prefix giving drive letters and the registry
                     (default ~/.wine); Z: is /
  TORVA_REGISTRY     .reg export or Wine system.reg read as HKEY_LOCAL_MACHINE
  TORVA_ODBC_DRIVER  unixODBC driver for SQL Server (default FreeTDS)
  TMPDIR             temporary folder (default /tmp)

Exit codes:
  0  done
  1  the conversion failed (the dump of the batch is named) or the script
     file could not be written
  2  wrong usage
  3  no configuration (TORVA.CFG missing and no registry copy)
  4  no connection to the server
  5  the conversion was not confirmed
)";
}

int WriteScriptCommand(const CommandLine& command_line) {
  StringList list;
  try {
    SaveScriptFile(BuildConversionScript(command_line.small_values), list, command_line.script_file);
  } catch (const platform::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitBatchFailed;
  }
  return kExitDone;
}

}  // namespace torva
