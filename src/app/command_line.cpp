#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/string_list.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"

namespace torva {

namespace {

constexpr std::u16string_view kScriptOption = u"--script";

// "-" alone is a file name (standard output), not an option.
bool IsOptionName(std::u16string_view argument) { return argument.size() > 1 && argument[0] == u'-'; }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments) {
  CommandLine result;
  // --help wins wherever it stands, whatever else the line holds: whoever
  // asks for it wants to read how to use the program, not an error.
  for (const std::u16string& argument : arguments) {
    if (argument == u"--") break;
    if (argument == u"--help" || argument == u"-h") {
      result.mode = Mode::kHelp;
      return result;
    }
  }
  int modes = 0;
  auto set_mode = [&](Mode mode) {
    result.mode = mode;
    ++modes;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    // After "--" nothing is an option; the provider choice may still follow.
    if (argument == u"--") break;
    // Arguments without a dash are the provider choice, read by the
    // connection; the options leave them alone.
    if (argument.empty() || argument[0] != u'-') continue;
    if (argument == kScriptOption || argument.starts_with(std::u16string(kScriptOption) + u"=")) {
      std::u16string file;
      if (argument == kScriptOption) {
        if (i + 1 >= arguments.size()) {
          result.error = "--script needs the name of the file to write (- for standard output)";
          return result;
        }
        file = arguments[++i];
        // "--script --execute" forgot the file; writing a file named
        // "--execute" would hide that. --script=NAME takes any name as it is.
        if (IsOptionName(file)) {
          result.error = "--script needs the name of the file to write, not the option " + ToUtf8(file);
          return result;
        }
      } else {
        file = argument.substr(kScriptOption.size() + 1);
      }
      if (file.empty()) {
        result.error = "--script needs the name of the file to write (- for standard output)";
        return result;
      }
      set_mode(Mode::kScript);
      result.script_file = file;
    } else if (argument == u"-C" || argument == u"--directory") {
      // The folder is the next argument; an option there means it was
      // forgotten. --directory=DIR and -CDIR take any name as it is.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty() || IsOptionName(arguments[i + 1])) {
        result.error = ToUtf8(argument) + " needs the name of a folder";
        return result;
      }
      result.directories.push_back(arguments[++i]);
    } else if (argument.starts_with(u"--directory=") || (argument.starts_with(u"-C") && argument.size() > 2)) {
      const std::u16string folder = argument.substr(argument[1] == u'C' ? 2 : std::u16string_view(u"--directory=").size());
      if (folder.empty()) {
        result.error = "--directory needs the name of a folder";
        return result;
      }
      result.directories.push_back(folder);
    } else if (argument == u"--database" || argument.starts_with(u"--database=")) {
      std::u16string name;
      if (argument == u"--database") {
        if (i + 1 >= arguments.size() || IsOptionName(arguments[i + 1])) {
          result.error = "--database necesita el nombre de una base de datos";
          return result;
        }
        name = arguments[++i];
      } else {
        name = argument.substr(std::u16string_view(u"--database=").size());
      }
      if (!IsDatabaseName(name)) {
        result.error = "--database: \"" + ToUtf8(name) +
                       "\" no es un nombre de base de datos válido (una letra o _ al principio, luego "
                       "letras, cifras, _, $, @ o #; hasta 128 caracteres)";
        return result;
      }
      result.database = name;
    } else if (argument == u"--rehearse") {
      set_mode(Mode::kRehearse);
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
    } else if (argument == u"--again") {
      result.again = true;
    } else if (argument == u"--no-header") {
      result.no_header = true;
    } else {
      // An option of another tool ("-S host -U sa") or a mistyped one must
      // not start the window (or a conversion) the administrator did not
      // ask for.
      result.error = "unknown option " + ToUtf8(argument) + " (see --help)";
      return result;
    }
  }
  const bool converts = result.mode == Mode::kExecute || result.mode == Mode::kRehearse;
  if (modes > 1) {
    result.error = "choose one of --script, --execute, --rehearse, --preview, --help and --version";
  } else if (result.assume_yes && !converts) {
    result.error = "--yes goes with --execute or --rehearse";
  } else if (result.again && !converts) {
    result.error = "--again goes with --execute or --rehearse";
  } else if (result.small_values && result.mode != Mode::kScript && !converts && result.mode != Mode::kPreview) {
    result.error = "--small-values goes with --script, --execute, --rehearse or --preview";
  } else if (!result.database.empty() && !converts && result.mode != Mode::kPreview) {
    result.error = "--database va con --execute, --rehearse o --preview";
  } else if (result.no_header && result.mode != Mode::kPreview && result.mode != Mode::kRehearse) {
    result.error = "--no-header va con --preview o --rehearse";
  }
  return result;
}

std::vector<std::u16string> WithoutDirectoryOptions(const std::vector<std::u16string>& arguments) {
  std::vector<std::u16string> kept;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument == u"--") options_ended = true;
    if (!options_ended) {
      if (argument == u"-C" || argument == u"--directory") {
        ++i;  // and its folder
        continue;
      }
      if (argument.starts_with(u"-C") || argument.starts_with(u"--directory=")) continue;
      if (argument == u"--database") {
        ++i;  // and its name
        continue;
      }
      if (argument.starts_with(u"--database=")) continue;
      // --script's file is no provider choice either, but that mode never
      // connects.
    }
    kept.push_back(argument);
  }
  return kept;
}

bool IsDatabaseName(std::u16string_view name) {
  constexpr std::size_t kMaxIdentifier = 128;
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!letter(name[0]) && name[0] != u'_') return false;
  for (char16_t c : name) {
    const bool digit = c >= u'0' && c <= u'9';
    if (!letter(c) && !digit && c != u'_' && c != u'$' && c != u'@' && c != u'#') return false;
  }
  return true;
}

std::string UsageText(std::string_view platform_paragraphs) {
  std::string text = R"(Usage: torva-convertidor [OPTION]... [--] [SQLOLEDB]

Converts every money amount of the TORVA Enterprise database from the old
bolivar to the new one (divided by 100000, rounded to two decimals). Started
without options from the suite's installation folder, it shows its window.

Options:
  --script FILE     write the conversion script to FILE and end (no window,
  --script=FILE     no configuration, no server needed); FILE - writes it
                    to standard output
  --execute         convert the database named by the installation's
                    TORVA.CFG, without a window, after a confirmation on the
                    terminal; first tells the server, database, login,
                    provider and variant, and the checks' findings (last full
                    backup, other sessions on the database, earlier
                    conversions)
  --yes             with --execute: do not ask for the confirmation (the
                    findings are still printed)
  --again           with --execute: convert even though the database records
                    an earlier conversion (which divides every amount again)
  --preview         list every table and column the conversion would change
                    on standard output, one tab-separated line each: table,
                    column, rows, total now, total after the conversion; the
                    target and the checks' findings go to standard error;
                    changes nothing
  --small-values    with --script, --execute or --preview: amounts below
                    10000 become 0.10
  -C DIR, --directory=DIR
                    run as if started in the folder DIR (the installation
                    folder is then DIR); several are taken in order
  -h, --help        show this text and end
  --version         show the version and end
  --                end of the options: what follows is no option
  SQLOLEDB          (or any beginning of it, any case, optionally =...):
                    connect through the older SQL Server provider

Any other argument that starts with - is a usage error; other arguments
without one are ignored. The installation folder is the current folder
(or DIR of -C).
)";
  text += platform_paragraphs;
  text += R"(
Exit codes:
  0  done
  1  the conversion failed (the dump of the batch is named) or the script
     file could not be written
  2  wrong usage
  3  no configuration (TORVA.CFG missing and no registry copy)
  4  no connection to the server
  5  the conversion was not confirmed
  6  the database was converted before (--again converts it all the same)
  7  another conversion of the database is running; nothing was converted
  8  the connection was lost during the commit and whether the conversion
     was committed could not be checked (see its record before repeating it)
  130, 129  interrupted (Ctrl-C) or hung up during the batch: rolled back,
     nothing was committed
)";
  return text;
}

namespace {

// The bytes the file would get, by the same text-file rule.
int WriteScriptToStandardOutput(const std::u16string& script) {
  StringList list;
  list.Add(script);
  const std::string bytes = EncodeText(list.Text(), list.encoding());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "Cannot write the script to standard output. %s\n", std::strerror(errno));
    return kExitBatchFailed;
  }
  return kExitDone;
}

}  // namespace

int WriteScriptCommand(const CommandLine& command_line) {
  const std::u16string script = BuildConversionScript(command_line.small_values);
  if (command_line.script_file == kStandardOutputName) return WriteScriptToStandardOutput(script);
  StringList list;
  try {
    SaveScriptFile(script, list, command_line.script_file);
  } catch (const platform::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitBatchFailed;
  }
  return kExitDone;
}

}  // namespace torva
