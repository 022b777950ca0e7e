// The program run as a process through bad inputs and ordinary runs: every
// line it writes, on standard output, standard errors, the terminal and in
// its report, is Spanish. What may rightly be English is taken out first:
// the system's reasons (strerror), the driver's and the server's words after
// "SQLSTATE ..., error ...:", and the platform's fixed English texts.

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "conversion/server_queries.h"
#include "support/background_process.h"
#include "support/english_words.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using testing::HasSubstr;
using testing::IsEmpty;

// The lines of a text, a carriage return ending one too (the progress line
// rewrites itself after one).
std::vector<std::string> LinesOf(const std::string& text) {
  // Both '\n' and '\r' end a line and empty lines are dropped, so "a\rb\r\nc" gives {"a", "b",
  // "c"} and "\r\n" never yields an empty line.
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The fixture shares one installation, one peer and one report count across all the cases of a
// test; Fresh resets the first two between runs.
class SpanishLinesTest : public testing::Test {
 protected:
  // Every line of `text` holds no English word of the program's own.
  void ExpectSpanish(const std::string& what, const std::string& text) {
    // The driver's and the server's words follow the diagnostic's head.
    static const std::regex driver_words("SQLSTATE [0-9A-Z]{5}, error -?[0-9]+: .*");
    // The pattern runs from the head to the end of the line, so "Error: SQLSTATE 08001, error -1:
    // Login failed" becomes "Error: SQLSTATE" and only the program's own words are still checked.
    for (const std::string& line : LinesOf(text)) {
      const std::string ours = std::regex_replace(line, driver_words, "SQLSTATE");
      // reasons_ is passed along so the system's strerror texts are not counted as English.
      EXPECT_THAT(test::EnglishWordsIn(ours, reasons_), IsEmpty()) << what << ": " << line;
    }
  }

  // The reports the run left in the Tempo folder: the accountant reads them.
  void ExpectSpanishReports(const std::string& what) {
    // With no Tempo folder there is nothing to read, and reports_ is left unchanged.
    if (!fs::exists(installation_.tempo())) return;
    for (const auto& entry : fs::directory_iterator(installation_.tempo())) {
      // The extension comparison is case-sensitive, so only files ending in upper-case ".TXT" are
      // read and counted.
      if (entry.path().extension() != ".TXT") continue;
      ExpectSpanish(what + ", " + entry.path().filename().string(), test::ReadBytes(entry.path()));
      // Tempo is emptied before each case, so the count grows only by the reports that case wrote.
      ++reports_;
    }
  }

  // Each run starts from an installation without configuration, an empty
  // Tempo folder and a peer with no answers, whose database was never
  // converted.
  void Fresh() {
    fs::remove_all(installation_.install());
    fs::create_directories(installation_.install());
    fs::remove_all(installation_.tempo());
    fs::create_directories(installation_.tempo());
    peer_.ClearBehaviour();
    // Dropping the extended properties removes any record an earlier conversion left on ADMDB, so
    // the next case does not find the database already converted.
    peer_.DropExtendedProperties(u"ADMDB");
  }

  // A configuration for the peer, which answers the checks (no risk) and the
  // conversion (its totals add up).
  void Configure() {
    // The configuration points the program at the peer's port.
    installation_.WriteConfig(peer_.port());
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
  }

  ProcessOptions Options(ProcessOptions options = {}) const {
    // try_emplace keeps any QT_QPA_PLATFORM the caller already set. Otherwise the program gets
    // "offscreen", so runs that need no display still find a platform.
    options.env.try_emplace("QT_QPA_PLATFORM", "offscreen");
    return installation_.Options(std::move(options));
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
  // Collected once per fixture and used for every line checked.
  const std::vector<std::string> reasons_ = test::StrerrorTexts();
  int reports_ = 0;
};

TEST_F(SpanishLinesTest, EveryLineOfBadInputsAndOrdinaryRunsIsSpanish) {
  const fs::path damaged_registry = installation_.root() / "damaged.reg";
  test::WriteBytes(damaged_registry, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\r\n\"x\"=dword:zz\r\n");
  const fs::path config = installation_.install() / "TORVA.CFG";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(ProcessOptions&)> arrange;
    int exit_code;
    std::string said;  // a line of this very failure, so that the case is what it says
  };
  // as_is leaves the run unconfigured; configured writes the configuration and loads the peer's
  // answers before the run.
  const auto as_is = [](ProcessOptions&) {};
  const auto configured = [&](ProcessOptions&) { Configure(); };
  // The exit codes expected below: 0 for success, help and version, 1 for a failed write or batch,
  // 2 for usage and environment, 3 for configuration, 4 for connection, 5 for no confirmation, 6
  // for a converted database and 9 for no temporary file.
  const Case cases[] = {
      // Every usage error.
      {"another tool's option", {"-S", "host", "-U", "sa"}, as_is, 2, "opción desconocida: -S"},
      {"--script without its file", {"--script"}, as_is, 2, "--script necesita el nombre del archivo"},
      {"--script before an option", {"--script", "--execute"}, as_is, 2, "no la opción --execute"},
      {"--script= empty", {"--script="}, as_is, 2, "--script necesita"},
      {"-C without its folder", {"-C"}, as_is, 2, "-C necesita el nombre de una carpeta"},
      {"--directory= empty", {"--directory="}, as_is, 2, "--directory necesita"},
      {"--database without its name", {"--preview", "--database"}, as_is, 2, "--database necesita"},
      {"--database with no identifier", {"--preview", "--database=1x"}, as_is, 2, "no es un nombre de base"},
      {"two modes", {"--execute", "--preview"}, as_is, 2, "elija solo una de"},
      {"--yes alone", {"--yes"}, as_is, 2, "--yes va con"},
      {"--again alone", {"--again"}, as_is, 2, "--again va con"},
      {"--small-values alone", {"--small-values"}, as_is, 2, "--small-values va con"},
      {"--database alone", {"--database=ADMDB"}, as_is, 2, "--database va con"},
      {"--no-header alone", {"--no-header"}, as_is, 2, "--no-header va con"},
      {"-C to a missing folder", {"-C", (installation_.root() / "missing").string(), "--preview"}, as_is, 2,
       "No se puede entrar en la carpeta"},
      // Help and version.
      {"--help", {"--help"}, as_is, 0, "Estado de salida:"},
      {"--version", {"--version"}, as_is, 0, "torva-convertidor "},
      // The program's environment.
      {"no display for the window", {},
       [](ProcessOptions& options) {
         // Both steps are needed: erasing drops the offscreen default that Options added, and
         // unsetting removes any value inherited from the test's own environment.
         options.env.erase("QT_QPA_PLATFORM");
         options.unset_env.push_back("QT_QPA_PLATFORM");
       },
       2, "No hay pantalla para la ventana"},
      {"a code page that is no number", {"--script", "x.sql"},
       [](ProcessOptions& options) { options.env["TORVA_ACP"] = "abc"; }, 2, "TORVA_ACP debe ser"},
      {"a code page of more than one byte", {"--script", "x.sql"},
       [](ProcessOptions& options) { options.env["TORVA_ACP"] = "932"; }, 2, "no se admite"},
      {"a script to a missing folder", {"--script", (installation_.root() / "missing" / "x.sql").string()}, as_is, 1,
       "Cannot create file"},
      // The configuration.
      {"no configuration", {"--execute", "--yes"}, as_is, 3, "No hay parámetros de conexión"},
      {"a damaged registry file", {"--preview"},
       [&](ProcessOptions& options) { options.env["TORVA_REGISTRY"] = damaged_registry.string(); }, 3,
       "no se puede leer (línea 3)"},
      {"a registry file that does not exist", {"--preview"},
       [&](ProcessOptions& options) {
         options.env["TORVA_REGISTRY"] = (installation_.root() / "missing.reg").string();
       },
       3, "No se puede leer el archivo del registro"},
      {"a TORVA.CFG that is a pipe", {"--preview"},
       [&](ProcessOptions&) { ASSERT_EQ(mkfifo(config.c_str(), 0600), 0); }, 3, "No es un archivo normal"},
      {"a TORVA.CFG too large", {"--preview"},
       [&](ProcessOptions&) { test::WriteBytes(config, std::string(2 * 1024 * 1024, 'x')); }, 3,
       "se aceptan como máximo"},
      {"a temporary folder that does not exist", {"--preview"},
       [&](ProcessOptions& options) {
         Configure();
         // The configuration is valid, so the run gets as far as making its temporary file, and
         // fails there with exit code 9.
         options.env["TMPDIR"] = (installation_.root() / "no-such-folder").string();
       },
       9, "No se puede crear un archivo temporal"},
      // The server.
      {"--preview with a refused login", {"--preview"},
       [&](ProcessOptions&) {
         Configure();
         // With logins refused, --preview and --execute report the same connection failure with
         // exit code 4.
         peer_.RefuseLogins(true);
       },
       4, "Error al conectarse al servidor!"},
      {"--execute with a refused login", {"--execute", "--yes"},
       [&](ProcessOptions&) {
         Configure();
         peer_.RefuseLogins(true);
       },
       4, "Error al conectarse al servidor!"},
      {"--preview", {"--preview"}, configured, 0, "Comprobaciones:"},
      {"--preview of a database without its tables", {"--preview", "--small-values"},
       [&](ProcessOptions&) {
         installation_.WriteConfig(peer_.port());
         test::AnswerPreflight(peer_);
         test::ConversionAnswers none;
         // Clearing the columns leaves nothing to convert, yet the preview still succeeds with
         // exit code 0.
         none.columns.clear();
         test::AnswerConversion(peer_, none);
       },
       0, "No hay columnas que convertir"},
      {"--execute", {"--execute", "--yes", "--small-values"}, configured, 0, "Proceso concluido!"},
      {"--rehearse", {"--rehearse", "--yes"}, configured, 0, "Ensayo: la conversión se confirmaría."},
      {"--execute unconfirmed", {"--execute"}, configured, 5, "Conversión cancelada: no se confirmó"},
      {"--execute of a converted database", {"--execute", "--yes"},
       [&](ProcessOptions&) {
         installation_.WriteConfig(peer_.port());
         test::PreflightAnswers converted;
         // A record of an earlier conversion among the preflight answers makes --execute stop with
         // exit code 6.
         converted.records = {{u"TORVA_CONVERSION_20260301_090000",
                               u"fecha=2026-03-01 09:00:00;variante=normal;version=9.0.3.6;login=sa;host=PC1"}};
         test::AnswerPreflight(peer_, converted);
         test::AnswerConversion(peer_);
       },
       6, "ya fue convertida"},
      {"a failed batch", {"--execute", "--yes"},
       [&](ProcessOptions&) {
         Configure();
         // Only the batch containing this text fails, which gives exit code 1 and the path where
         // the batch was saved.
         peer_.FailBatchesContaining(u"McursorCA");
       },
       1, "Lote guardado en: "},
      {"a report folder that does not exist", {"--execute", "--yes"},
       [&](ProcessOptions&) {
         // The report folder does not exist: the conversion still exits 0, and the failure to
         // write the report is shown as a message.
         installation_.WriteConfig(peer_.port(), u"clave", installation_.root() / "no-such-tempo");
         test::AnswerPreflight(peer_);
         test::AnswerConversion(peer_);
       },
       0, "No se pudo escribir el informe de la conversión: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    ProcessOptions options = Options();
    // arrange runs after Options, so a case can change or remove the defaults and can also set up
    // the installation and the peer.
    c.arrange(options);
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, c.arguments, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // The expected phrase proves the run reached the failure the case names before its lines are
    // judged.
    EXPECT_THAT(result.out + result.err, HasSubstr(c.said));
    ExpectSpanish(std::string(c.what) + ", standard output", result.out);
    ExpectSpanish(std::string(c.what) + ", standard errors", result.err);
    ExpectSpanishReports(c.what);
  }
  // The conversion and the rehearsal left their reports, which were read.
  EXPECT_EQ(reports_, 2);
}

// On a terminal: the progress line, an interrupt during the batch, and one
// held after the commit.
TEST_F(SpanishLinesTest, EveryLineOnATerminalIsSpanish) {
  Fresh();
  Configure();
  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  {
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
    // Waits, while the batch is held, until the progress line with its elapsed time has been
    // drawn, then lets the batch finish.
    EXPECT_TRUE(program.WaitForErrors(" transcurrido", std::chrono::seconds(60))) << program.ErrorsSoFar();
    peer_.ReleaseHeldBatches();
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The leading '\r' shows the progress line rewriting itself, as LinesOf expects.
    EXPECT_THAT(result.err, HasSubstr("\rConvirtiendo SAFACT.Monto: columna 3 de 3"));
    ExpectSpanish("the progress line", result.err);
  }

  Fresh();
  Configure();
  // The batch is delayed long enough that SIGINT arrives while it is still running; the
  // interrupted run exits with 130.
  peer_.DelayBatchesContaining(u"McursorCA", std::chrono::seconds(60));
  {
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
    EXPECT_TRUE(program.WaitForErrors("Convirtiendo", std::chrono::seconds(60))) << program.ErrorsSoFar();
    program.Signal(SIGINT);
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 130) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Conversión interrumpida"));
    ExpectSpanish("an interrupt during the batch", result.err);
  }

  Fresh();
  Configure();
  peer_.HoldBatchesContaining(CommitStatement());
  {
    // Counting beforehand lets the loop detect the moment the program's own commit reaches the
    // peer.
    const int held_before = test::BatchesWith(peer_, CommitStatement());
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
    // Polls at most 1200 times at 50 ms, about 60 seconds, until a new commit batch has arrived
    // and is being held.
    for (int i = 0; i < 1200 && test::BatchesWith(peer_, CommitStatement()) == held_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The interrupt arrives while the commit is held, so the program acknowledges it, and once
    // released it still exits 0 and writes the report that is checked next.
    program.Signal(SIGINT);
    EXPECT_TRUE(program.WaitForErrors("Interrupción recibida", std::chrono::seconds(60))) << program.ErrorsSoFar();
    peer_.ReleaseHeldBatches();
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ExpectSpanish("an interrupt after the commit", result.err);
    ExpectSpanishReports("an interrupt after the commit");
  }
}

}  // namespace
}  // namespace torva
