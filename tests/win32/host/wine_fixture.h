#pragma once
// What the tests of the Windows program under Wine share: the prefix, an
// ODBC configuration of the test's own that registers FreeTDS under the
// names of the Windows drivers, the installation's TORVA.CFG, the TDS peer
// it names, and the program started under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"

namespace torva::test {

inline constexpr char kDriver18[] = "ODBC Driver 18 for SQL Server";
inline constexpr char kDriver17[] = "ODBC Driver 17 for SQL Server";
inline constexpr char kBuiltInDriver[] = "SQL Server";

// How Wine shows a path of this side: drive Z: is the root.
std::string WinePath(const std::filesystem::path& path);

// The lines of a Windows program's output, without their CR LF.
std::vector<std::string> LinesOf(const std::string& text);

class WineFixture : public testing::Test {
 protected:
  // The installation folder (install), its temporary folder (tempo) and the
  // ODBC configuration (odbc); no driver registered yet.
  WineFixture();

  // The drivers the ODBC driver manager lists. A driver that does not work
  // points at a library that does not exist, so that a connection through it
  // fails.
  void RegisterDrivers(const std::vector<std::pair<std::string, bool>>& drivers);

  // A TORVA.CFG made with the program's own scramble routine, naming the
  // peer and that temporary folder (Tempo), where a failed batch is dumped.
  void WriteConfig(const std::filesystem::path& tempo);
  void WriteConfig() { WriteConfig(folder_ / "tempo"); }

  // The options of every run under Wine: the prefix, the test's ODBC
  // configuration, the display the test names (none by default), no locale
  // and no driver choice of this machine, the installation folder unless
  // `options` names another.
  ProcessOptions WineOptions(ProcessOptions options = {}) const;
  // Runs a Windows command line under Wine with those options.
  ProcessResult RunUnderWine(const std::vector<std::string>& command, ProcessOptions options = {}) const;
  // The program's command line: torva-convertidor.exe and `arguments`.
  static std::vector<std::string> ProgramCommand(const std::vector<std::string>& arguments);
  // Runs the program under Wine and gives what it printed once it has ended.
  ProcessResult RunProgram(const std::vector<std::string>& arguments, ProcessOptions options = {}) const {
    return RunUnderWine(ProgramCommand(arguments), std::move(options));
  }

  // The conversion batches the peer received.
  std::vector<std::u16string> ConversionBatches() const;

  PlatformScope platform_;
  TempFolder folder_;
  TdsPeer peer_;
  std::string display_;  // the X server of the program's windows; empty: none
};

}  // namespace torva::test
