// The program run as a process: what the console shows when a file cannot be
// written, and that it never shows the password, whatever the password holds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using testing::HasSubstr;
using testing::Not;

class ConsoleTest : public testing::Test {
 protected:
  void WriteConfig(const std::u16string& password, const fs::path& tempo) {
    installation_.WriteConfig(peer_.port(), password, tempo);
  }

  ProcessResult Run(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.unset_env = {"QT_QPA_PLATFORM"};
    return test::RunProcess(TORVA_PROGRAM, arguments, installation_.Options(options));
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

// The server refuses the batch and the dump cannot be written: the operator
// still reads the server's reason, and then why there is no dump.
TEST_F(ConsoleTest, AnUnwritableDumpKeepsTheDiagnosticLine) {
  const fs::path missing = installation_.root() / "no-such-tempo";
  WriteConfig(u"clave", missing);
  test::AnswerConversion(peer_);
  peer_.FailBatchesContaining(u"McursorCA");
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 1);
  const std::size_t diagnostic = result.err.find("Invalid object name");
  const std::size_t file_error = result.err.find("Cannot create file \"" + missing.string() + "/ERRORQRY");
  ASSERT_NE(diagnostic, std::string::npos) << result.err;
  ASSERT_NE(file_error, std::string::npos) << result.err;
  EXPECT_LT(diagnostic, file_error);
  EXPECT_THAT(result.err, Not(HasSubstr("Lote guardado")));
  EXPECT_FALSE(fs::exists(missing));
}

// Passwords that break the connection string, and one the server refuses:
// neither the console nor the temporary folder keeps any piece of them.
TEST_F(ConsoleTest, NoPieceOfThePasswordIsEverPrinted) {
  const struct {
    std::u16string password;
    bool refused;
    std::vector<std::string> pieces;
  } cases[] = {
      {u"'Zq9clave", false, {"Zq9", "clave"}},
      {u"\"Zq9clave", false, {"Zq9", "clave"}},
      {u"=Zq9clave", false, {"Zq9", "clave"}},
      {u"Zq9;clave7", false, {"Zq9", "clave7"}},
      {u"Zq9clave", true, {"Zq9", "clave"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.password));
    peer_.RefuseLogins(c.refused);
    WriteConfig(c.password, installation_.install());
    const ProcessResult result = Run({"--execute", "--yes"});
    EXPECT_EQ(result.exit_code, 4) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!"));
    for (const std::string& piece : c.pieces) {
      EXPECT_THAT(result.err, Not(HasSubstr(piece)));
      EXPECT_THAT(result.out, Not(HasSubstr(piece)));
    }
  }
  // Only the installation folder and the folders this test made are left.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(installation_.root())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"install", "prefix", "tempo"}));
}

// Standard output is a pipe here: the script is written to it as to a file,
// without the truncation a pipe cannot take.
TEST_F(ConsoleTest, TheScriptCanBeWrittenToDevStdout) {
  const ProcessResult result = Run({"--script", "/dev/stdout"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, ToUtf8(BuildConversionScript(false)) + "\r\n");
}

// A shell's file-size limit (ulimit -f 1: 1 KiB) ends no write without a
// word: a configuration whose plain copy is larger fails to be read and its
// copy, with the password, is gone; a report larger than the limit is said
// not to be written, and the conversion stays committed.
TEST_F(ConsoleTest, AFileSizeLimitLeavesNoPasswordAndNoWordUnsaid) {
  const auto run_limited = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> shell = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", TORVA_PROGRAM};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.unset_env = {"QT_QPA_PLATFORM"};
    return test::RunProcess("/bin/bash", shell, installation_.Options(options));
  };
  const auto temporary_copies = [&] {
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(installation_.root())) {
      copies += entry.path().filename().string().rfind("SDV", 0) == 0 ? 1 : 0;
    }
    return copies;
  };

  std::u16string padding;
  for (int i = 0; i < 40; ++i) padding += u"; una línea de relleno, para pasar de un kilobyte\r\n";
  installation_.WriteConfig(peer_.port(), u"Clave-Secreta", std::nullopt, padding);
  test::AnswerConversion(peer_);
  const ProcessResult big_configuration = run_limited({"--execute", "--yes"});
  EXPECT_NE(big_configuration.exit_code, 0) << big_configuration.err;
  EXPECT_THAT(big_configuration.err, HasSubstr("File too large")) << big_configuration.err;
  EXPECT_EQ(temporary_copies(), 0);
  EXPECT_EQ(peer_.connections_accepted(), 0);

  // A small configuration, and a database whose report is over a kilobyte.
  installation_.WriteConfig(peer_.port(), u"Clave-Secreta");
  test::ConversionAnswers many;
  for (int i = 0; i < 40; ++i) {
    many.columns.push_back({u"SAITEMFAC", u"Monto" + FromUtf8(std::to_string(i)), 18, 2, u"2", u"250000.00",
                            u"2.50", u"2.50"});
  }
  peer_.ClearBehaviour();
  test::AnswerConversion(peer_, many);
  const ProcessResult big_report = run_limited({"--execute", "--yes"});
  EXPECT_EQ(big_report.exit_code, 0) << big_report.err;
  EXPECT_THAT(big_report.err, HasSubstr("No se pudo escribir el informe de la conversión: "));
  EXPECT_THAT(big_report.err, HasSubstr("File too large"));
  EXPECT_THAT(big_report.err, HasSubstr("Proceso concluido!"));
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
  // No report cut short is left for the accountant.
  EXPECT_TRUE(fs::is_empty(installation_.tempo()));
  EXPECT_EQ(temporary_copies(), 0);
}

}  // namespace
}  // namespace torva
