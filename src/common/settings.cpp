/*
 * Holds two process-wide setting strings: InitSettings derives TempoPath from the program's folder
 * and empties the connection string, and FinalizeSettings empties both and frees their storage.
 */
#include "common/settings.h"

#include "common/text_utils.h"
#include "platform/platform.h"

namespace torva {

std::u16string TempoPath;
std::u16string ServerConnectionString;

void InitSettings() {
  const std::u16string program = platform::Files().ProgramFileName();
  const std::size_t slash = program.find_last_of(u'\\');
  // Keeps the trailing backslash; with no backslash the folder is empty, so TempoPath becomes just
  // the TEMPO folder name.
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : program.substr(0, slash + 1);
  TempoPath = UpperAscii(folder + u"TEMPO\\");
  ServerConnectionString.clear();
}

void FinalizeSettings() {
  TempoPath.clear();
  TempoPath.shrink_to_fit();
  ServerConnectionString.clear();
  ServerConnectionString.shrink_to_fit();
}

}  // namespace torva
