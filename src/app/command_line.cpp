#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/program_texts.h"
#include "common/string_list.h"
#include "common/text_utils.h"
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
          result.error = texts::kScriptNeedsFile;
          return result;
        }
        file = arguments[++i];
        // "--script --execute" forgot the file; writing a file named
        // "--execute" would hide that. --script=NAME takes any name as it is.
        if (IsOptionName(file)) {
          result.error = FillText(texts::kScriptNeedsFileNotOption, {ToUtf8(file)});
          return result;
        }
      } else {
        file = argument.substr(kScriptOption.size() + 1);
      }
      if (file.empty()) {
        result.error = texts::kScriptNeedsFile;
        return result;
      }
      set_mode(Mode::kScript);
      result.script_file = file;
    } else if (argument == u"-C" || argument == u"--directory") {
      // The folder is the next argument; an option there means it was
      // forgotten. --directory=DIR and -CDIR take any name as it is.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty() || IsOptionName(arguments[i + 1])) {
        result.error = FillText(texts::kOptionNeedsFolder, {ToUtf8(argument)});
        return result;
      }
      result.directories.push_back(arguments[++i]);
    } else if (argument.starts_with(u"--directory=") || (argument.starts_with(u"-C") && argument.size() > 2)) {
      const std::u16string folder = argument.substr(argument[1] == u'C' ? 2 : std::u16string_view(u"--directory=").size());
      if (folder.empty()) {
        result.error = FillText(texts::kOptionNeedsFolder, {"--directory"});
        return result;
      }
      result.directories.push_back(folder);
    } else if (argument == u"--database" || argument.starts_with(u"--database=")) {
      std::u16string name;
      if (argument == u"--database") {
        if (i + 1 >= arguments.size() || IsOptionName(arguments[i + 1])) {
          result.error = texts::kDatabaseNeedsName;
          return result;
        }
        name = arguments[++i];
      } else {
        name = argument.substr(std::u16string_view(u"--database=").size());
      }
      if (!IsDatabaseName(name)) {
        result.error = FillText(texts::kNotADatabaseName, {ToUtf8(name)});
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
    } else if (argument == u"--one-pass") {
      result.one_pass = true;
    } else if (argument == u"--include-negatives") {
      result.include_negatives = true;
    } else {
      // An option of another tool ("-S host -U sa") or a mistyped one must
      // not start the window (or a conversion) the administrator did not
      // ask for.
      result.error = FillText(texts::kUnknownOption, {ToUtf8(argument)});
      return result;
    }
  }
  const bool converts = result.mode == Mode::kExecute || result.mode == Mode::kRehearse;
  if (modes > 1) {
    result.error = texts::kOneModeOnly;
  } else if (result.assume_yes && !converts) {
    result.error = texts::kYesGoesWith;
  } else if (result.again && !converts) {
    result.error = texts::kAgainGoesWith;
  } else if (result.small_values && result.mode != Mode::kScript && !converts && result.mode != Mode::kPreview) {
    result.error = texts::kSmallValuesGoesWith;
  } else if (!result.database.empty() && !converts && result.mode != Mode::kPreview) {
    result.error = texts::kDatabaseGoesWith;
  } else if (result.no_header && result.mode != Mode::kPreview && result.mode != Mode::kRehearse) {
    result.error = texts::kNoHeaderGoesWith;
  } else if (result.one_pass && result.mode == Mode::kScript) {
    // The script file is the batch itself, exactly as the window writes it.
    result.error = texts::kOnePassNotWithScript;
  } else if (result.one_pass && !converts && result.mode != Mode::kPreview) {
    result.error = texts::kOnePassGoesWith;
  } else if (result.include_negatives && (!converts || !result.small_values)) {
    result.error = texts::kIncludeNegativesGoesWith;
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
  std::string text = texts::kUsageOptions;
  text += platform_paragraphs;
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
    std::fprintf(stderr, "%s\n", FillText(texts::kCannotWriteScriptToOutput, {std::strerror(errno)}).c_str());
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
    std::fprintf(stderr, "%s\n", FillText(texts::kScriptNotWritten, {error.what()}).c_str());
    return kExitBatchFailed;
  }
  return kExitDone;
}

}  // namespace torva
