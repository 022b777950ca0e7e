/*
 * Sets up the world the Windows program runs in under Wine: the install, temporary and ODBC
 * folders, an odbcinst.ini that maps driver names to the FreeTDS library or to a missing one, a
 * scrambled TORVA.CFG naming the peer's port, and the environment of each run. RegisterDrivers
 * rewrites both ini files on every call, so tests may switch drivers between runs.
 */
#include "wine_fixture.h"

#include <algorithm>
#include <fstream>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"

namespace torva::test {

namespace fs = std::filesystem;

// Wine's Z: drive is the host root, so "/tmp/a/b" becomes "Z:\tmp\a\b".
std::string WinePath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Splits on LF and drops one trailing CR per line; a final newline adds no empty line, but
// "a\n\nb" gives "a", "", "b", and empty text gives none.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

WineFixture::WineFixture() {
  fs::create_directories(folder_ / "install");
  fs::create_directories(folder_ / "tempo");
  fs::create_directories(folder_ / "odbc");
}

void WineFixture::RegisterDrivers(const std::vector<std::pair<std::string, bool>>& drivers) {
  // Truncating means each call lists exactly the given drivers, dropping earlier ones.
  std::ofstream ini(folder_ / "odbc" / "odbcinst.ini", std::ios::trunc);
  for (const auto& [name, works] : drivers) {
    ini << "[" << name << "]\nDriver=" << (works ? TORVA_TDSODBC : "/nonexistent/libnothing.so") << "\n\n";
  }
  // An empty odbc.ini leaves the program no data sources to find.
  std::ofstream(folder_ / "odbc" / "odbc.ini", std::ios::trunc);
}

void WineFixture::WriteConfig(const fs::path& tempo) {
  StringList plain;
  // SERVER takes the "host,port" form, and Tempo is written as a Wine path so the program can open
  // it.
  plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) +
                u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\nTempo=" +
                FromUtf8(WinePath(tempo)) + u"\r\n");
  StringList file;
  // The whole plain text, once scrambled, is the file's single entry.
  file.Add(ScrambleText(plain.Text()));
  file.SaveToFile(FromUtf8((folder_ / "install" / "TORVA.CFG").string()));
}

ProcessOptions WineFixture::WineOptions(ProcessOptions options) const {
  // Only an empty working folder falls back to the install folder.
  if (options.working_folder.empty()) options.working_folder = (folder_ / "install").string();
  options.env["WINEPREFIX"] = TORVA_WINE_PREFIX;
  options.env["WINEDEBUG"] = "-all";
  options.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  options.env["ODBCSYSINI"] = (folder_ / "odbc").string();
  options.env["LANG"] = "C.UTF-8";
  if (display_.empty()) {
    options.unset_env.push_back("DISPLAY");
  } else {
    options.env["DISPLAY"] = display_;
  }
  options.unset_env.push_back("LC_ALL");
  options.unset_env.push_back("WAYLAND_DISPLAY");
  // Removed only when the caller sets no value, so a test's own choice survives.
  if (options.env.count("TORVA_ODBC_DRIVER") == 0) options.unset_env.push_back("TORVA_ODBC_DRIVER");
  return options;
}

ProcessResult WineFixture::RunUnderWine(const std::vector<std::string>& command, ProcessOptions options) const {
  return RunProcess(TORVA_WINE64, command, WineOptions(std::move(options)));
}

std::vector<std::string> WineFixture::ProgramCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{TORVA_WINDOWS_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::u16string> WineFixture::ConversionBatches() const {
  std::vector<std::u16string> found;
  for (const std::u16string& batch : peer_.batches()) {
    // Conversion batches are the ones carrying the dynamic UPDATE.
    if (batch.find(u"EXEC ('UPDATE") != std::u16string::npos) found.push_back(batch);
  }
  return found;
}

}  // namespace torva::test
