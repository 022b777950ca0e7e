// --one-pass and the small-values variant's counts, run as a process against
// the TDS peer holding the suite's tables as data: the statements the
// conversion sends, in order; the plan and the counts of --preview; the
// refusal of negative amounts nobody was asked about.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "conversion/server_queries.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

using test::ProcessResult;
using testing::HasSubstr;
using testing::Not;

class OnePassConsoleTest : public testing::Test {
 protected:
  OnePassConsoleTest() {
    installation_.WriteConfig(peer_.port(), u"clave");
    test::AnswerPreflight(peer_);
    test::AnswerTableFacts(peer_);
  }

  ProcessResult Run(const std::vector<std::string>& arguments) {
    return test::RunProcess(TORVA_PROGRAM, arguments, installation_.Options());
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

// Every batch --execute --yes --one-pass sends, in order, by what it does.
TEST_F(OnePassConsoleTest, ExecuteSendsOneUpdatePerTableInsideTheWholeProof) {
  test::ServeSuiteTables(peer_, test::SmallSuite());
  const ProcessResult result = Run({"--execute", "--yes", "--one-pass"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Sentencias: una UPDATE por tabla (--one-pass)\n"));
  std::vector<std::string> steps;
  const std::vector<std::pair<std::u16string, std::string>> kinds = {
      {u"APPLOCK_TEST", "is a conversion running"},
      {LastFullBackupQuery(), "the checks"},
      {AcceleratedRecoveryQuery(), "accelerated recovery"},
      {LogSpaceUsageQuery(), "the log's space used"},
      {LogVolumesQuery(), "the log's volumes"},
      {u"sp_getapplock", "the lock and who the session is"},
      {EarlierConversionsQuery(), "the records and the catalogue under the lock"},
      {CatalogueTablesQuery(), "the names, before the lock"},
      {u"sp_addextendedproperty", "the record"},
      {u"WITH (TABLOCKX, HOLDLOCK)", "the tables held and their totals"},
      {u"FROM sys.triggers AS t", "the triggers, the tables held"},
      {u"SET DATEFORMAT YMD", "the statements"},
      {u"REPEATABLE READ", "the record, from a new session"},
      {u"IF @@TRANCOUNT > 0 ROLLBACK", "the lent connection left without a transaction"},
      {u"@@TRANCOUNT", "the totals after and the transaction level"},
      {u"COMMIT TRANSACTION", "the commit"},
  };
  for (const std::u16string& batch : peer_.batches()) {
    if (batch.starts_with(u"RPC:")) continue;
    std::string kind = "other: " + ToUtf8(batch.substr(0, 60));
    for (const auto& [needle, name] : kinds) {
      if (batch.find(needle) != std::u16string::npos) {
        kind = name;
        break;
      }
    }
    steps.push_back(kind);
  }
  EXPECT_THAT(steps, testing::ElementsAre("is a conversion running", "the checks", "accelerated recovery",
                                          "the log's space used", "the log's volumes", "the names, before the lock",
                                          "the lock and who the session is",
                                          "the records and the catalogue under the lock", "the record",
                                          "the tables held and their totals", "the triggers, the tables held",
                                          "the statements", "the totals after and the transaction level",
                                          "the commit", "the lent connection left without a transaction",
                                          "the record, from a new session"));
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), (test::TableRows{{u"1.20"}, {u"1.30"}}));
}

// The plan goes to standard error with the target and the checks; the
// table on standard output is the same as without it.
TEST_F(OnePassConsoleTest, PreviewPrintsThePlanBesideTheChecks) {
  test::ServeSuiteTables(peer_, test::SmallSuite());
  const ProcessResult plain = Run({"--preview"});
  const ProcessResult planned = Run({"--preview", "--one-pass"});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_EQ(planned.out, plain.out);
  EXPECT_THAT(planned.err, HasSubstr("Plan de --one-pass (una sentencia UPDATE por tabla):\n"
                                     "  dbo.SACLIE: columnas Credito, Saldo; 3 filas; 1 sentencia\n"
                                     "  dbo.SAFACT: columnas Monto; 2 filas; 1 sentencia\n"));
  EXPECT_THAT(plain.err, Not(HasSubstr("Plan de --one-pass")));
  // Both ways' log, side by side.
  EXPECT_THAT(planned.err, HasSubstr("con el lote (una sentencia por columna) y unos"));
  const std::vector<std::u16string> batches = peer_.batches();
  EXPECT_TRUE(std::none_of(batches.begin(), batches.end(),
                           [](const std::u16string& b) { return b.find(u"SET DATEFORMAT YMD") != std::u16string::npos; }));
  EXPECT_EQ(Run({"--script", "-", "--one-pass"}).exit_code, 2);
}

// Every amount below 10000 becomes 0.10 with --small-values, a negative
// balance of any size included: the checks count them per column, and
// nobody answers a question for --yes, so negatives stop it unless
// --include-negatives says they are meant.
TEST_F(OnePassConsoleTest, NegativeAmountsStopASmallValuesRunWithoutAQuestion) {
  std::vector<test::SuiteTable> suite = test::SmallSuite();
  suite[1].rows = {{u"120000.00"}, {u"-150000.00"}, {u"0.00"}, {u"5000.00"}};
  test::ServeSuiteTables(peer_, suite);

  const ProcessResult preview = Run({"--preview", "--small-values"});
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  // SACLIE's Saldo has none below 10000; its Credito has two zeros and a
  // NULL, which the rule leaves out.
  EXPECT_THAT(preview.err, HasSubstr("  RIESGO: Con --small-values pasan a 0,10 sin dividirse los montos negativos "
                                     "(1; cambian de signo), los ceros (3) y los demás montos menores a 10000 (1)\n"
                                     "      SACLIE.Credito: negativos 0, ceros 2, menores a 10000 0\n"
                                     "      SAFACT.Monto: negativos 1, ceros 1, menores a 10000 1\n"));

  const ProcessResult refused = Run({"--execute", "--yes", "--small-values"});
  EXPECT_EQ(refused.exit_code, 10) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("los montos negativos (1: saldos a favor, notas de crédito) pasarían a 0,10"));
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), suite[1].rows) << "nothing changed";
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());

  // A rehearsal changes nothing, and is not refused.
  const ProcessResult rehearsal = Run({"--rehearse", "--yes", "--small-values"});
  EXPECT_EQ(rehearsal.exit_code, 0) << rehearsal.err;

  const ProcessResult meant = Run({"--execute", "--yes", "--small-values", "--include-negatives", "--one-pass"});
  ASSERT_EQ(meant.exit_code, 0) << meant.err;
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"),
            (test::TableRows{{u"1.20"}, {u"0.10"}, {u"0.10"}, {u"0.10"}}));
}

}  // namespace
}  // namespace torva
