/*
 * Lays out a test installation below one temporary folder and writes the program's scrambled
 * configuration file into it. The constructor creates install/, tempo/ and prefix/.
 * WriteConfigFile builds CR LF text, scrambles it and saves it through StringList. Options fills
 * in what a child process gets: working folder, Wine prefix, temporary folder and removed
 * variables.
 */
#include "support/installation.h"

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"

namespace torva::test {

namespace fs = std::filesystem;

Installation::Installation() {
  fs::create_directories(install());
  fs::create_directories(tempo());
  fs::create_directories(prefix());
}

void WriteConfigFile(const fs::path& folder, unsigned port, const std::u16string& password, const fs::path& tempo,
                     const std::u16string& extra_lines) {
  std::u16string text = u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(port)) +
                        u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=" + password + u"\r\n";
  if (!tempo.empty()) text += u"Tempo=" + FromUtf8(tempo.string()) + u"\r\n";
  StringList plain;
  plain.SetText(text + extra_lines);
  StringList file;
  // The whole plain text, as StringList joins it, is scrambled and becomes one entry of the saved
  // list.
  file.Add(ScrambleText(plain.Text()));
  fs::create_directories(folder);
  file.SaveToFile(FromUtf8((folder / "TORVA.CFG").string()));
}

void Installation::WriteConfig(unsigned port, const std::u16string& password,
                               const std::optional<fs::path>& tempo_folder, const std::u16string& extra_lines) const {
  // value_or makes nullopt mean tempo/, while an explicit empty path still drops the Tempo line.
  WriteConfigFile(install(), port, password, tempo_folder.value_or(tempo()), extra_lines);
}

void Installation::WriteConfigIn(const fs::path& folder, unsigned port) const {
  WriteConfigFile(folder, port, u"clave", tempo());
}

ProcessOptions Installation::Options(ProcessOptions options) const {
  if (options.working_folder.empty()) options.working_folder = install().string();
  // What the test set itself stays.
  options.env.try_emplace("WINEPREFIX", prefix().string());
  options.env.try_emplace("TMPDIR", root().string());
  for (const char* name : {"TORVA_REGISTRY", "DISPLAY", "WAYLAND_DISPLAY"}) {
    // A name goes on the removal list only when the test did not set it in env, so a test's own
    // value wins over the removal.
    if (options.env.count(name) == 0) options.unset_env.push_back(name);
  }
  return options;
}

}  // namespace torva::test
