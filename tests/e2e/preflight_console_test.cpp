// The console modes as a process against the TDS peer: the target said
// plainly and the checks' findings before any question, an earlier
// conversion stopping --execute, --again going on all the same.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "conversion/server_queries.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using testing::HasSubstr;
using testing::Not;

// Each test gets its own platform scope, installation and peer, built in the order they are
// declared. The constructor writes a configuration naming the peer's port and a password, which
// one test checks never reaches standard error. The preflight and conversion answers are left to
// each test, so a test can change them before the program starts.
class PreflightConsoleTest : public testing::Test {
 protected:
  PreflightConsoleTest() { installation_.WriteConfig(peer_.port(), u"Clave-Secreta"); }

  ProcessResult Run(const std::vector<std::string>& arguments) {
    return test::RunProcess(TORVA_PROGRAM, arguments, installation_.Options());
  }

  // Counts the peer's batches that carry "EXEC ('UPDATE", each found batch adding one as a bool.
  // The peer keeps every batch from every run, so the count grows across runs: tests that run the
  // program more than once compare against the count taken before the run, or expect a running
  // total.
  int Conversions() const {
    int count = 0;
    for (const std::u16string& batch : peer_.batches()) count += batch.find(u"EXEC ('UPDATE") != std::u16string::npos;
    return count;
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

// With the default answers nothing is at risk. The target lines and every check must come first on
// standard error, no RIESGO line may appear, and exactly one conversion batch goes out.
TEST_F(PreflightConsoleTest, ExecuteSaysTheTargetAndConvertsWhenNothingIsAtRisk) {
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  const ProcessResult result = Run({"--execute", "--yes", "--small-values"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string port = std::to_string(peer_.port());
  // The target comes first, before the question.
  EXPECT_THAT(result.err, testing::StartsWith("Servidor: 127.0.0.1," + port +
                                              "\nBase de datos: ADMDB\nUsuario: torva\n"
                                              "Proveedor: SQLNCLI11.1 (TDS 7.4, controlador FreeTDS)\n"
                                              "Aplicación: torva-convertidor 9.0.3.6\n"
                                              "Versión de SQL Server: 15.0.2000.5\n"
                                              "Variante: menores (valores menores a 10,000 a 0,10)\n"
                                              "Sentencias: una UPDATE por columna (el lote)\n"
                                              "Comprobaciones:\n"
                                              "  Sin riesgo: El último respaldo completo terminó el 2026-03-07 13:00:00 en "
                                              "D:\\RESPALDOS\\ADMDB.BAK.\n"
                                              "  Sin riesgo: No hay otras sesiones en la base de datos.\n"
                                              "  Sin riesgo: No hay conversiones anteriores de esta base de datos.\n"
                                              "  Sin riesgo: Registro de transacciones: la conversión escribiría unos 1 "
                                              "MB de registro en una sola transacción (una sentencia por columna, con la "
                                              "reserva para revertirla); el registro tiene 512 MB, 504 MB libres, y "
                                              "puede crecer 81920 MB más; recuperación FULL, espera para reutilizarse: "
                                              "NOTHING. Caben: hay sitio para 82424 MB.\n"
                                              "  Sin riesgo: Con --small-values pasan a 0,10 sin dividirse los montos "
                                              "negativos (0; cambian de signo), los ceros (0) y los demás montos "
                                              "menores a 10000 (0)\n"));
  EXPECT_THAT(result.err, Not(HasSubstr("RIESGO")));
  EXPECT_THAT(result.err, Not(HasSubstr("Clave-Secreta")));
  EXPECT_EQ(Conversions(), 1);
  // Every login is checked, not only the first, because the run may open more than one connection
  // and each must carry the application name.
  for (const test::LoginRecord& login : peer_.logins()) EXPECT_EQ(login.app_name, u"torva-convertidor 9.0.3.6");
}

// Each case changes one preflight answer from the defaults and expects its own RIESGO line, yet
// --yes still converts.
TEST_F(PreflightConsoleTest, EachRiskIsPrintedAndYesStillConverts) {
  struct Case {
    const char* what;
    test::PreflightAnswers answers;
    std::string line;
  };
  test::PreflightAnswers never;
  // With no last backup, the backup check has nothing to report but its absence.
  never.last_backup.clear();
  test::PreflightAnswers busy;
  busy.other_sessions = {{u"cajero", u"CAJA1", u"TORVA Enterprise"}};
  test::PreflightAnswers blind;
  // Without VIEW SERVER STATE the sessions check cannot run, and that is itself reported as a
  // risk.
  blind.view_server_state = false;
  const Case cases[] = {
      {"no backup", never, "  RIESGO: La base de datos no tiene ningún respaldo completo.\n"},
      {"another session", busy,
       "  RIESGO: Hay 1 sesión más en la base de datos:\n"
       "      login cajero, equipo CAJA1, programa TORVA Enterprise\n"},
      {"no permission", blind,
       "  RIESGO: Otras sesiones: no se pudo verificar: el usuario no tiene el permiso VIEW SERVER STATE\n"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's behaviour before this case's answers are set, so no answer leaks
    // from one case into the next.
    peer_.ClearBehaviour();
    // Each run converts a database restored from before the last one.
    peer_.DropExtendedProperties(u"ADMDB");
    test::AnswerPreflight(peer_, c.answers);
    test::AnswerConversion(peer_);
    // Conversions() keeps counting across cases, so each case compares with its own starting
    // count.
    const int before = Conversions();
    const ProcessResult result = Run({"--execute", "--yes"});
    EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.line)) << c.what;
    EXPECT_EQ(Conversions(), before + 1) << c.what;
  }
}

// A record named as an earlier conversion, with a value the risk line shows as date, variant,
// login, host and version. It makes --execute exit 6 with no batch sent. The same peer, with the
// same record, then converts under --again, taking the count from 0 to 1.
TEST_F(PreflightConsoleTest, AnEarlierConversionStopsExecuteUnlessAgain) {
  test::PreflightAnswers converted;
  converted.records = {{u"TORVA_CONVERSION_20260301_090000",
                        u"fecha=2026-03-01 09:00:00;variante=normal;version=9.0.3.6;login=sa;host=PC1"}};
  test::AnswerPreflight(peer_, converted);
  test::AnswerConversion(peer_);
  const ProcessResult refused = Run({"--execute", "--yes"});
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("  RIESGO: Esta base de datos ya fue convertida:\n"
                                     "      2026-03-01 09:00:00, variante normal, login sa, equipo PC1, versión 9.0.3.6\n"));
  EXPECT_THAT(refused.err, HasSubstr("Conversión cancelada: esta base de datos ya fue convertida (--again la "
                                     "convierte otra vez)."));
  EXPECT_EQ(Conversions(), 0);

  const ProcessResult again = Run({"--execute", "--yes", "--again"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Conversions(), 1);
}

// Error 229 on any batch that touches msdb's backupset. The backup check turns the server's
// message into a risk instead of ending the run, so the conversion still exits 0.
TEST_F(PreflightConsoleTest, ARefusedCheckIsARiskWithTheServersReason) {
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  peer_.FailBatchesContaining(u"msdb.dbo.backupset", 229,
                              u"The SELECT permission was denied on the object 'backupset', database 'msdb', schema 'dbo'.");
  const ProcessResult result = Run({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("  RIESGO: Respaldo: no se pudo verificar: "));
  EXPECT_THAT(result.err, HasSubstr("The SELECT permission was denied on the object 'backupset'"));
}

// With --no-header, standard output holds only the table row. The target, the variant and the
// findings all go to standard error. A record with an empty value is shown with only the date and
// time taken from its name.
TEST_F(PreflightConsoleTest, PreviewKeepsTheTargetAndFindingsOffStandardOutput) {
  test::PreflightAnswers converted;
  converted.records = {{u"TORVA_CONVERSION_20260301_090000", u""}};
  test::AnswerPreflight(peer_, converted);
  test::ConversionAnswers facturas;
  // The row prints as table, column, rows, current total and total after. Here 300000.00 divided
  // by 100000 gives 3.00.
  facturas.columns = {{u"Facturas", u"Monto", 18, 2, u"3", u"300000.00", u"3.00", u""}};
  test::AnswerConversion(peer_, facturas);
  const ProcessResult result = Run({"--preview", "--no-header"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Facturas\tMonto\t3\t300000.00\t3.00\n");
  EXPECT_THAT(result.err, HasSubstr("Base de datos: ADMDB\n"));
  // The totals after depend on the variant, so --preview names it too.
  EXPECT_THAT(result.err, HasSubstr("Variante: normal\n"));
  EXPECT_THAT(result.err, HasSubstr("  RIESGO: Esta base de datos ya fue convertida:\n      2026-03-01 09:00:00\n"));
  // What the conversion would ask of the transaction log.
  // What the conversion would ask of the transaction log, both ways.
  EXPECT_THAT(result.err, HasSubstr("  Sin riesgo: Registro de transacciones: la conversión escribiría unos 1 MB de "
                                    "registro en una sola transacción con el lote (una sentencia por columna) y unos "
                                    "1 MB con --one-pass (una por tabla)"));
}

// A server installed with a case-sensitive collation does not compile the
// batch: --execute says so after the checks, before any question or lock;
// --preview says it as a risk; --one-pass runs.
TEST_F(PreflightConsoleTest, ACaseSensitiveServerIsRefusedBeforeAnyQuestion) {
  // The table facts are answered only in this test, the one here that ends with a --one-pass run.
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  test::AnswerTableFacts(peer_);
  // This is the server's collation. The database's own collation is left alone, unlike the last
  // test, which changes the database's instead.
  peer_.SetServerCollation(u"Latin1_General_CS_AS");
  // --execute without --yes would ask a question. The absence of "Está seguro" shows the refusal
  // came before any question, with exit 1 and no batch.
  const ProcessResult refused = Run({"--execute"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("la intercalación del servidor, Latin1_General_CS_AS, distingue"));
  EXPECT_THAT(refused.err, Not(HasSubstr("Está seguro")));
  EXPECT_EQ(Conversions(), 0);
  // --preview reports the same refusal as a risk and still exits 0.
  const ProcessResult preview = Run({"--preview"});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_THAT(preview.err, HasSubstr("RIESGO: Conversión rechazada: la intercalación del servidor"));
  const ProcessResult one_pass = Run({"--execute", "--yes", "--one-pass"});
  EXPECT_EQ(one_pass.exit_code, 0) << one_pass.err;
}

// An old server: the small-values variant needs IIF (SQL Server 2012 on),
// so neither --execute nor --preview goes on with it; the plain one runs.
TEST_F(PreflightConsoleTest, SmallValuesOnAServerBefore2012AreRefusedBeforeAnyQuestion) {
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  // A version below 11, so the small-values variant cannot compile on this server.
  peer_.SetServerVersion(u"10.50.6000.34");
  // Both modes must exit 1 with nothing on standard output, even --preview, which elsewhere exits
  // 0. SCOPED_TRACE names the failing mode.
  for (const char* mode : {"--execute", "--preview"}) {
    SCOPED_TRACE(mode);
    const ProcessResult result = Run({mode, "--small-values"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Versión de SQL Server: 10.50.6000.34\n"));
    EXPECT_THAT(result.err, HasSubstr("IIF, que SQL Server 10.50.6000.34 no tiene"));
    EXPECT_THAT(result.err, Not(HasSubstr("Está seguro")));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(Conversions(), 0);
  // On the same old server, the plain variant converts once, taking the count from 0 to 1.
  const ProcessResult plain = Run({"--execute", "--yes"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(Conversions(), 1);
}

// A database where the batch would convert nothing: --preview says why,
// and --execute refuses before recording anything.
TEST_F(PreflightConsoleTest, NothingToConvertIsSaidAndNothingIsRecorded) {
  test::AnswerPreflight(peer_);
  // The database's collation rather than the server's. With no columns answered, the batch would
  // have nothing to update.
  peer_.SetCollation(u"ADMDB", u"Latin1_General_CS_AS");
  test::ConversionAnswers none;
  none.columns.clear();
  test::AnswerConversion(peer_, none);
  // --preview exits 0 with an empty table and gives the reason on standard error.
  const ProcessResult preview = Run({"--preview", "--no-header"});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_EQ(preview.out, "");
  EXPECT_THAT(preview.err, HasSubstr("No hay columnas que convertir en ADMDB: "));
  EXPECT_THAT(preview.err, HasSubstr("Latin1_General_CS_AS, distingue mayúsculas"));
  const ProcessResult execute = Run({"--execute", "--yes"});
  // --execute exits 1 before sending any batch. The empty set of extended properties shows that no
  // record was written either.
  EXPECT_EQ(execute.exit_code, 1) << execute.err;
  EXPECT_THAT(execute.err, HasSubstr("No hay columnas que convertir en ADMDB: "));
  EXPECT_EQ(Conversions(), 0);
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
}

}  // namespace
}  // namespace torva
