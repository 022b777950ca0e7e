// The program run as a process against the TDS peer: the headless modes and
// the window's start-up on the offscreen platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "conversion/conversion_script.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using test::RunProcess;
using testing::HasSubstr;

// An installation folder with its own registry and temporary folder, so that
// nothing of this machine takes part.
class ProgramTest : public testing::Test {
 protected:
  ProgramTest() {
    fs::create_directories(folder_ / "install");
    fs::create_directories(folder_ / "tempo");
    fs::create_directories(folder_ / "prefix");
  }

  // A TORVA.CFG made with the program's own scramble routine.
  void WriteConfig(const std::u16string& extra = u"") {
    StringList plain;
    plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) +
                  u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\nTempo=" +
                  FromUtf8((folder_ / "tempo").string()) + u"\r\n" + extra);
    StringList file;
    file.Add(ScrambleText(plain.Text()));
    file.SaveToFile(FromUtf8((folder_ / "install" / "TORVA.CFG").string()));
  }

  ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    options.working_folder = (folder_ / "install").string();
    options.env["WINEPREFIX"] = (folder_ / "prefix").string();
    options.env["TMPDIR"] = folder_.path().string();
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.unset_env.push_back("TORVA_REGISTRY");
    options.unset_env.push_back("DISPLAY");
    return RunProcess(TORVA_PROGRAM, arguments, options);
  }

  std::vector<std::u16string> ConversionBatches() const {
    std::vector<std::u16string> found;
    for (const std::u16string& batch : peer_.batches()) {
      if (batch.find(u"EXEC ('UPDATE") != std::u16string::npos) found.push_back(batch);
    }
    return found;
  }

  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::TdsPeer peer_;
};

TEST_F(ProgramTest, ExecuteWithYesDeliversTheWindowsBatch) {
  WriteConfig();
  const ProcessResult result = Run({"--execute", "--yes", "--small-values"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  ASSERT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(ConversionBatches()[0], u"SET DATEFORMAT YMD \r" + BuildConversionScript(true));
  ASSERT_FALSE(peer_.logins().empty());
  EXPECT_EQ(peer_.logins()[0].user, u"torva");
  EXPECT_EQ(peer_.logins()[0].password, u"clave");
  EXPECT_EQ(peer_.logins()[0].tds_version, 0x74000004u);
}

TEST_F(ProgramTest, TheProviderArgumentStillSelectsTheOlderProtocol) {
  WriteConfig();
  const ProcessResult result = Run({"sqloledb", "--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  ASSERT_FALSE(peer_.logins().empty());
  for (const test::LoginRecord& login : peer_.logins()) EXPECT_EQ(login.tds_version, 0x71000001u);
}

TEST_F(ProgramTest, WithoutConfirmationNothingIsConverted) {
  WriteConfig();
  const ProcessResult result = Run({"--execute"});  // standard input is no terminal
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Está seguro de realizar ésta operación"));
  EXPECT_TRUE(ConversionBatches().empty());
}

TEST_F(ProgramTest, RefusedLoginExitsFourWithTheDriversReason) {
  WriteConfig();
  peer_.RefuseLogins(true);
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!\n"));
  EXPECT_THAT(result.err, HasSubstr("Login failed for user 'torva'"));
  EXPECT_LT(result.err.find("Error al conectarse"), result.err.find("Login failed"));
}

TEST_F(ProgramTest, FailedBatchExitsOneAndNamesTheDump) {
  WriteConfig();
  peer_.FailBatchesContaining(u"McursorCA");
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("ERROR EN LA EJECUCION DEL COMANDO\n"));
  EXPECT_THAT(result.err, HasSubstr("Invalid object name"));
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(folder_ / "tempo")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_THAT(result.err, HasSubstr(dumps[0].string()));
  EXPECT_THAT(dumps[0].filename().string(), testing::MatchesRegex("ERRORQRY[0-9]{4}_[0-9]{2}_[0-9]{2}\\.SQL"));
}

TEST_F(ProgramTest, NoConfigurationExitsThree) {
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
  EXPECT_EQ(peer_.connections_accepted(), 0);
}

TEST_F(ProgramTest, PreviewListsThePairsWithTheirRowsAndChangesNothing) {
  WriteConfig();
  peer_.SetRows(u"FROM SysObjects A, SysColumns B", {u"TableName", u"fieldName"},
                {{u"SACLIE", u"Saldo"}, {u"SACLIE", u"Credito"}, {u"SAFACT", u"Monto"}});
  peer_.SetRows(u"FROM [SACLIE]", {u"n"}, {{u"12"}});
  peer_.SetRows(u"FROM [SAFACT]", {u"n"}, {{u"3400"}});
  const ProcessResult result = Run({"--preview"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "SACLIE\tSaldo\t12\nSACLIE\tCredito\t12\nSAFACT\tMonto\t3400\n");
  EXPECT_TRUE(ConversionBatches().empty());
  const std::vector<std::u16string> batches = peer_.batches();
  EXPECT_TRUE(std::none_of(batches.begin(), batches.end(),
                           [](const std::u16string& b) { return b.find(u"UPDATE") != std::u16string::npos; }));
}

TEST_F(ProgramTest, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--yes"}, {"--execute", "--preview"}, {"--script"},
                                             {"--preview", "--small-values"}}) {
    const ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments[0];
    EXPECT_FALSE(result.err.empty());
  }
}

TEST_F(ProgramTest, HelpAndVersion) {
  const ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* part : {"--execute", "--preview", "--script", "--yes", "--small-values", "TORVA_ACP",
                           "TORVA_REGISTRY", "WINEPREFIX", "TORVA_ODBC_DRIVER", "3  no configuration"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
  const ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "torva-convertidor 9.0.3.6\n");
}

TEST_F(ProgramTest, TheWindowStartUpEndsWithExitZeroWhenItCannotConnect) {
  // No configuration at all.
  ProcessResult result = Run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
  // A configuration whose login the server refuses.
  WriteConfig();
  peer_.RefuseLogins(true);
  result = Run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!"));
  EXPECT_EQ(peer_.logins().size(), 1u);
}

// The registry copy of the fixtures belongs to the folder C:\TORVA\ of a Wine
// prefix; it decodes to a section "X" with SSW=1.
TEST_F(ProgramTest, AMissingFileIsRestoredFromTheRegistryCopy) {
  const fs::path prefix = folder_ / "wine";
  fs::create_directories(prefix / "drive_c" / "TORVA");
  fs::create_directories(prefix / "dosdevices");
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_symlink("/", prefix / "dosdevices" / "z:");
  fs::copy_file(fs::path(TORVA_FIXTURES_DIR) / "registry" / "wine-system.reg", prefix / "system.reg");
  ProcessOptions options;
  options.working_folder = (prefix / "drive_c" / "TORVA").string();
  options.env["WINEPREFIX"] = prefix.string();
  options.env["TMPDIR"] = folder_.path().string();
  options.unset_env = {"TORVA_REGISTRY", "DISPLAY"};
  const ProcessResult result = RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, options);
  // The copy names no server: the file is restored, the connection fails.
  EXPECT_EQ(result.exit_code, 4) << result.err;
  const std::string restored = test::ReadBytes(prefix / "drive_c" / "TORVA" / "TORVA.CFG");
  ASSERT_FALSE(restored.empty());
  EXPECT_EQ(restored.substr(restored.size() - 2), "\r\n");
  StringList plain;
  plain.SetText(ScrambleText(platform_.code_page.Decode(restored.substr(0, restored.size() - 2))));
  EXPECT_EQ(plain.entries(), (std::vector<std::u16string>{u"[X]", u"SSW=1"}));
}

}  // namespace
}  // namespace torva
