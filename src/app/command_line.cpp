#include "app/command_line.h"

#include <cstdio>

#include "common/string_list.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"

namespace torva {

CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments) {
  CommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument == u"--script") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        result.error = "--script needs the name of the file to write";
        return result;
      }
      result.script_file = arguments[++i];
    } else if (argument == u"--small-values") {
      result.small_values = true;
    }
  }
  return result;
}

int WriteScriptCommand(const CommandLine& command_line) {
  StringList list;
  list.Add(BuildConversionScript(command_line.small_values));
  try {
    list.SaveToFile(*command_line.script_file);
  } catch (const platform::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace torva
