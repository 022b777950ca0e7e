// The program run as a process against the TDS peer: the headless modes and
// the window's start-up on the offscreen platform.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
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
using test::RunProcess;
using testing::HasSubstr;
using testing::Not;

// An installation folder with its own registry and temporary folder, so that
// nothing of this machine takes part.
class ProgramTest : public testing::Test {
 protected:
  void WriteConfig(const std::u16string& extra_lines = u"") {
    installation_.WriteConfig(peer_.port(), u"clave", std::nullopt, extra_lines);
  }

  ProcessOptions Options(ProcessOptions options = {}) const {
    // Offscreen unless the test chose a platform or none.
    if (std::find(options.unset_env.begin(), options.unset_env.end(), "QT_QPA_PLATFORM") == options.unset_env.end()) {
      options.env.try_emplace("QT_QPA_PLATFORM", "offscreen");
    }
    return installation_.Options(std::move(options));
  }

  ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    return RunProcess(TORVA_PROGRAM, arguments, Options(std::move(options)));
  }

  std::vector<std::u16string> ConversionBatches() const {
    std::vector<std::u16string> found;
    for (const std::u16string& batch : peer_.batches()) {
      if (batch.find(u"EXEC ('UPDATE") != std::u16string::npos) found.push_back(batch);
    }
    return found;
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

TEST_F(ProgramTest, ExecuteWithYesDeliversTheWindowsBatch) {
  WriteConfig();
  test::AnswerConversion(peer_);
  const ProcessResult result = Run({"--execute", "--yes", "--small-values"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  ASSERT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(ConversionBatches()[0], u"SET DATEFORMAT YMD \r" + BuildConversionScript(true));
  // The connection opened at start carries the checks and the conversion;
  // a second one, after the commit, finds the record.
  ASSERT_EQ(peer_.logins().size(), 2u);
  for (const test::LoginRecord& login : peer_.logins()) {
    EXPECT_EQ(login.user, u"torva");
    EXPECT_EQ(login.password, u"clave");
    EXPECT_EQ(login.tds_version, 0x74000004u);
  }
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
}

TEST_F(ProgramTest, TheProviderArgumentStillSelectsTheOlderProtocol) {
  WriteConfig();
  test::AnswerConversion(peer_);
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t tds_version;
  };
  const Case cases[] = {
      {{"sqloledb", "--execute", "--yes"}, 0x71000001u},
      {{"--execute", "--yes", "--", "SQLOLEDB"}, 0x71000001u},
      // Neither "--" nor what follows it as no option is a provider choice.
      {{"--execute", "--yes", "--", "-S", "--x"}, 0x74000004u},
  };
  for (const Case& c : cases) {
    // Each run converts a database restored from before the last one.
    peer_.DropExtendedProperties(u"ADMDB");
    const std::size_t logins_before = peer_.logins().size();
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_GT(peer_.logins().size(), logins_before);
    for (std::size_t i = logins_before; i < peer_.logins().size(); ++i) {
      EXPECT_EQ(peer_.logins()[i].tds_version, c.tds_version) << c.arguments.back();
    }
  }
}

TEST_F(ProgramTest, WithoutConfirmationNothingIsConverted) {
  WriteConfig();
  // No terminal at all; what comes on standard input is no answer.
  ProcessOptions options;
  options.input = "s\n";
  const ProcessResult result = Run({"--execute"}, options);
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
  // What was tried, read from the scrambled configuration, never the
  // password; then the driver's reason, once.
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!\nSe intentó conectar con:\n  Servidor: 127.0.0.1," +
                                    std::to_string(peer_.port()) +
                                    "\n  Base de datos: ADMDB\n  Usuario: torva\n  Proveedor: SQLNCLI11.1 (TDS 7.4, "
                                    "controlador FreeTDS)\nMotivo: "));
  EXPECT_THAT(result.err, Not(HasSubstr("clave")));
  EXPECT_EQ(result.err.find("Login failed"), result.err.rfind("Login failed"));
}

// An empty or cut TORVA.CFG is named as such before the opening is tried,
// and so is a missing Tempo with the folder the files go to instead.
TEST_F(ProgramTest, WhatTheConfigurationLacksIsSaidBeforeTheOpening) {
  const std::u16string server = u"SERVER=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u"\r\n";
  struct Case {
    const char* name;
    std::u16string config;
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> said;  // in this order, before the opening's outcome
  };
  const Case cases[] = {
      {"empty", u"", {"--execute", "--yes"}, 4, {"TORVA.CFG no tiene la sección [ADMIN]\n"}},
      {"cut after the server",
       u"[ADMIN]\r\n" + server,
       {"--execute", "--yes"},
       4,
       {"TORVA.CFG no tiene DATABASE\n", "TORVA.CFG no tiene USER\n",
        "TORVA.CFG no tiene Tempo: el informe y el volcado van a /\n"}},
      {"no Tempo",
       u"[ADMIN]\r\n" + server + u"DATABASE=ADMDB\r\nUSER=torva\r\nPASSWORD=clave\r\n",
       {"--preview"},
       0,
       {"TORVA.CFG no tiene Tempo: el informe y el volcado van a /\n"}},
  };
  test::AnswerConversion(peer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringList file;
    file.Add(ScrambleText(c.config));
    file.SaveToFile(FromUtf8((installation_.install() / "TORVA.CFG").string()));
    peer_.RefuseLogins(c.exit_code == 4);
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // The outcome of the opening: the failure's box, or the target.
    const std::size_t opened = std::min(result.err.find("Error al conectarse"), result.err.find("Servidor: "));
    ASSERT_NE(opened, std::string::npos) << result.err;
    std::size_t from = 0;
    for (const std::string& line : c.said) {
      const std::size_t at = result.err.find(line, from);
      ASSERT_NE(at, std::string::npos) << line << "\n" << result.err;
      EXPECT_LT(at, opened) << line;
      from = at + line.size();
    }
  }
}

TEST_F(ProgramTest, FailedBatchExitsOneAndNamesTheDump) {
  WriteConfig();
  test::AnswerConversion(peer_);
  peer_.FailBatchesContaining(u"McursorCA");
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("ERROR EN LA EJECUCION DEL COMANDO\n"));
  EXPECT_THAT(result.err, HasSubstr("Invalid object name"));
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(installation_.tempo())) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_THAT(result.err, HasSubstr(dumps[0].string()));
  EXPECT_THAT(dumps[0].filename().string(), testing::MatchesRegex("ERRORQRY[0-9]{4}_[0-9]{2}_[0-9]{2}\\.SQL"));
}

TEST_F(ProgramTest, NoConfigurationExitsThree) {
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
  EXPECT_EQ(peer_.connections_accepted(), 0);
  // Then where it looked, and what to do.
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión\nNo se encontró TORVA.CFG en " +
                                    installation_.install().string() +
                                    " ni la copia de la configuración en el registro (HKEY_LOCAL_MACHINE\\Software\\"));
  EXPECT_THAT(result.err, HasSubstr("); inicie el programa en la carpeta de instalación de la suite o nómbrela con "
                                    "-C CARPETA\n"));
}

TEST_F(ProgramTest, PreviewListsThePairsWithTheirRowsAndTotalsAndChangesNothing) {
  WriteConfig();
  test::AnswerConversion(peer_);
  const ProcessResult result = Run({"--preview"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Table, column, rows, total now, total after the conversion, under a
  // header that names them; --no-header leaves it out for a script.
  const std::string rows =
      "SACLIE\tSaldo\t3\t300000.0000\t3.0000\n"
      "SACLIE\tCredito\t3\t0.00\t0.00\n"
      "SAFACT\tMonto\t2\t250000.00\t2.50\n";
  EXPECT_EQ(result.out, "tabla\tcolumna\tfilas\ttotal_actual\ttotal_despues\n" + rows);
  EXPECT_TRUE(ConversionBatches().empty());
  EXPECT_EQ(peer_.logins().size(), 1u) << "the connection opened at start reads the totals too";
  const ProcessResult bare = Run({"--preview", "--no-header"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(bare.out, rows);
  // The totals the other variant would leave are asked of the server with
  // its own rule for small amounts.
  const ProcessResult small = Run({"--preview", "--small-values"});
  EXPECT_EQ(small.exit_code, 0) << small.err;
  EXPECT_EQ(small.out, result.out);
  EXPECT_THAT(small.err, HasSubstr("Variante: menores"));
  EXPECT_EQ(test::BatchesWith(peer_, ColumnTotalsBeforeQuery(SqlTableName(u"dbo", u"SAFACT"), {{u"Monto", 18, 2}}, true)), 1);
  EXPECT_TRUE(peer_.commit_positions().empty());
  const std::vector<std::u16string> batches = peer_.batches();
  EXPECT_TRUE(std::none_of(batches.begin(), batches.end(),
                           [](const std::u16string& b) { return b.find(u"UPDATE ") != std::u16string::npos; }));
}

TEST_F(ProgramTest, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--yes"}, {"--execute", "--preview"}, {"--script"},
                                             {"--small-values"}, {"--script", "--execute"}}) {
    const ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments[0];
    EXPECT_FALSE(result.err.empty());
  }
}

// As sqlcmd users type: no window, no connection, a line that says why.
TEST_F(ProgramTest, OptionsOfOtherToolsAreRefused) {
  WriteConfig();
  const ProcessResult result = Run({"-S", "127.0.0.1", "-U", "sa", "-P", "x"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "opción desconocida: -S (vea --help)\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(peer_.connections_accepted(), 0);
}

// What follows "--" reaches neither the options nor the window library,
// which would take "-platform xcb" as its own and abort without a display.
TEST_F(ProgramTest, ArgumentsAfterTheEndOfOptionsAreNoOptions) {
  const ProcessResult result = Run({"--", "-platform", "xcb", "--execute"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
}

TEST_F(ProgramTest, TheWindowWithoutADisplayIsAUsageError) {
  WriteConfig();
  struct Case {
    const char* qt_platform;  // nullptr: not set
    int exit_code;
  };
  const Case cases[] = {{nullptr, 2}, {"xcb", 2}, {"wayland", 2}, {"wayland;offscreen", 0}};
  for (const Case& c : cases) {
    ProcessOptions options;
    if (c.qt_platform == nullptr) {
      options.unset_env.push_back("QT_QPA_PLATFORM");
    } else {
      options.env["QT_QPA_PLATFORM"] = c.qt_platform;
    }
    peer_.RefuseLogins(true);  // a window that does start ends at once
    const ProcessResult result = Run({}, options);
    const std::string name = c.qt_platform == nullptr ? "(unset)" : c.qt_platform;
    EXPECT_EQ(result.exit_code, c.exit_code) << name << ": " << result.err;
    if (c.exit_code == 2) {
      EXPECT_EQ(result.err,
                "No hay pantalla para la ventana (DISPLAY y WAYLAND_DISPLAY no están definidas); sin ella, "
                "utilice --script, --execute, --rehearse o --preview (vea --help)\n")
          << name;
    } else {
      EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!")) << name;
    }
  }
  // The console modes need none.
  ProcessOptions options;
  options.unset_env.push_back("QT_QPA_PLATFORM");
  peer_.RefuseLogins(false);
  test::AnswerConversion(peer_);
  const ProcessResult preview = Run({"--preview"}, options);
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
}

// The question is asked on the terminal itself: redirected streams neither
// hide it nor answer it.
TEST_F(ProgramTest, TheConfirmationIsAskedAndAnsweredOnTheTerminal) {
  WriteConfig();
  test::AnswerConversion(peer_);
  struct Case {
    std::string typed;
    int exit_code;
    std::size_t batches;
  };
  const Case cases[] = {{"sí\n", 0, 1}, {"n\n", 5, 0}};
  for (const Case& c : cases) {
    peer_.DropExtendedProperties(u"ADMDB");
    const std::size_t batches_before = ConversionBatches().size();
    ProcessOptions options = Options();
    options.terminal = test::TerminalOptions{"(s/n): ", c.typed};
    const ProcessResult run = test::RunProcess(TORVA_PROGRAM, {"--execute"}, options);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.typed << run.err;
    EXPECT_THAT(run.terminal, HasSubstr("Está seguro de realizar ésta operación (s/n): ")) << c.typed;
    EXPECT_THAT(run.err, Not(HasSubstr("Está seguro"))) << c.typed;
    EXPECT_EQ(ConversionBatches().size() - batches_before, c.batches) << c.typed;
    if (c.exit_code == 0) {
      EXPECT_THAT(run.err, HasSubstr("Proceso concluido!"));
    }
  }
}

TEST_F(ProgramTest, HelpAndVersion) {
  const ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // The options and exit codes of both programs, then what this one reads
  // of Linux and its exit codes of an interrupted run.
  for (const char* part : {"--execute", "--rehearse", "--preview", "--script", "--yes", "--small-values",
                           "--database", "--no-header", "3  no hay configuración utilizable",
                           "9  la carpeta temporal", "130, 129  interrumpido (Ctrl-C) o colgado (SIGHUP)",
                           "TORVA_ACP", "TORVA_REGISTRY", "WINEPREFIX", "TORVA_ODBC_DRIVER", "DISPLAY"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
  const ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "torva-convertidor 9.0.3.6\n");
}

TEST_F(ProgramTest, TheWindowStartUpEndsWithExitZeroWhenItCannotConnect) {
  // No configuration at all.
  ProcessResult result = Run({});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
  // A configuration whose login the server refuses.
  WriteConfig();
  peer_.RefuseLogins(true);
  result = Run({});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!"));
  EXPECT_EQ(peer_.logins().size(), 1u);
}

// The registry copy of the fixtures belongs to the folder C:\TORVA\ of a Wine
// prefix; it decodes to a section "X" with SSW=1.
TEST_F(ProgramTest, AMissingFileIsRestoredFromTheRegistryCopy) {
  const fs::path prefix = installation_.root() / "wine";
  fs::create_directories(prefix / "drive_c" / "TORVA");
  fs::create_directories(prefix / "dosdevices");
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_symlink("/", prefix / "dosdevices" / "z:");
  fs::copy_file(fs::path(TORVA_FIXTURES_DIR) / "registry" / "wine-system.reg", prefix / "system.reg");
  ProcessOptions options;
  options.working_folder = (prefix / "drive_c" / "TORVA").string();
  options.env["WINEPREFIX"] = prefix.string();
  options.env["TMPDIR"] = installation_.root().string();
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

// Each failure says what failed, with an exit code of its own: a
// configuration the program cannot use is 3 (as none at all), a temporary
// folder that cannot take its copy 9; nothing of it holds the program (a
// TORVA.CFG made a pipe), and a registry file is read only when TORVA.CFG is
// missing (a damaged one beside a good TORVA.CFG changes nothing).
TEST_F(ProgramTest, ConfigurationAndEnvironmentFailuresHaveTheirOwnExitCodes) {
  const fs::path config = installation_.install() / "TORVA.CFG";
  const fs::path damaged_registry = installation_.root() / "damaged.reg";
  test::WriteBytes(damaged_registry, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\r\n\"x\"=dword:zz\r\n");
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  struct Case {
    const char* what;
    std::function<void(ProcessOptions&)> arrange;
    int exit_code;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a damaged registry file beside a good TORVA.CFG",
       [&](ProcessOptions& options) {
         WriteConfig();
         options.env["TORVA_REGISTRY"] = damaged_registry.string();
       },
       0, {}},
      {"a damaged registry file and no TORVA.CFG",
       [&](ProcessOptions& options) {
         fs::remove(config);
         options.env["TORVA_REGISTRY"] = damaged_registry.string();
       },
       3,
       {"No hay una configuración utilizable: El archivo del registro \"" + damaged_registry.string() +
        "\" no se puede leer (línea 3): "}},
      {"a TORVA.CFG that is a pipe",
       [&](ProcessOptions&) {
         fs::remove(config);
         ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
       },
       3, {"No hay una configuración utilizable: No se puede abrir el archivo \"", "No es un archivo normal"}},
      {"a TORVA.CFG too large",
       [&](ProcessOptions&) {
         fs::remove(config);
         test::WriteBytes(config, std::string(2 * 1024 * 1024, 'x'));
       },
       3,
       {"No hay una configuración utilizable: No se puede leer el archivo \"", "se aceptan como máximo 1048576."}},
      {"a temporary folder that does not exist",
       [&](ProcessOptions& options) {
         fs::remove(config);
         WriteConfig();
         options.env["TMPDIR"] = (installation_.root() / "no-such-folder").string();
       },
       9,
       {"No se pudo usar la carpeta temporal para leer la configuración: No se puede crear un archivo temporal en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.DropExtendedProperties(u"ADMDB");
    ProcessOptions options;
    c.arrange(options);
    const ProcessResult result = Run({"--preview"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    for (const std::string& said : c.said) EXPECT_THAT(result.err, HasSubstr(said));
  }
}

// A failed --preview names the query that failed.
TEST_F(ProgramTest, AFailedPreviewSaysWhichQueryFailed) {
  WriteConfig();
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  peer_.FailStatementsContaining(u"FROM [dbo].[SAFACT]", 229,
                                 u"The SELECT permission was denied on the object 'SAFACT'.");
  const ProcessResult result = Run({"--preview"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("--preview no pudo leer los totales de la tabla SAFACT:\n"));
  EXPECT_THAT(result.err, HasSubstr("The SELECT permission was denied on the object 'SAFACT'."));
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace torva
