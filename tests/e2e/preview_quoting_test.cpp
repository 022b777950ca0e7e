// --preview run as a process against the TDS peer: the table names that the
// catalogue gives are quoted as identifiers in the totals queries, so that no
// name can end the identifier early and add SQL of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/unicode.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

class PreviewQuotingTest : public testing::Test {
 protected:
  // A TORVA.CFG pointing at the peer, without a Tempo folder.
  PreviewQuotingTest() { installation_.WriteConfig(peer_.port(), u"clave", fs::path()); }

  test::ProcessResult Preview() { return test::RunProcess(TORVA_PROGRAM, {"--preview"}, installation_.Options()); }

  // Whether a batch carried this statement, alone or with others.
  bool Received(const std::u16string& statement) const {
    const std::vector<std::u16string> batches = peer_.batches();
    return std::any_of(batches.begin(), batches.end(), [&](const std::u16string& batch) {
      return batch.find(statement) != std::u16string::npos;
    });
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

TEST_F(PreviewQuotingTest, ABracketInANameIsDoubledInTheTotalsQuery) {
  const std::u16string injection = u"x]; DROP TABLE SACLIE; --";
  test::ConversionAnswers answers;
  answers.columns = {{u"sa]x", u"Saldo", 18, 2, u"7", u"700000.00", u"7.00", u""},
                     {injection, u"Mon]to", 18, 2, u"9", u"900000.00", u"9.00", u""}};
  test::AnswerConversion(peer_, answers);

  const test::ProcessResult result = Preview();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Received(u"SELECT COUNT_BIG(*), ISNULL(SUM([Saldo]),0), "
                       u"ISNULL(SUM(CONVERT(decimal(18,2),ISNULL(ROUND([Saldo]/100000,2),0.0))),0) FROM [dbo].[sa]]x]"));
  EXPECT_TRUE(Received(u"SELECT COUNT_BIG(*), ISNULL(SUM([Mon]]to]),0), "
                       u"ISNULL(SUM(CONVERT(decimal(18,2),ISNULL(ROUND([Mon]]to]/100000,2),0.0))),0) "
                       u"FROM [dbo].[x]]; DROP TABLE SACLIE; --]"));
  // The batch's bare EXEC could not reach them: the preview says so.
  EXPECT_THAT(result.err, testing::HasSubstr("RIESGO: La conversión se rechazaría"));
  EXPECT_THAT(result.err, testing::HasSubstr("dbo.sa]x necesita corchetes"));
  EXPECT_EQ(result.out, "tabla\tcolumna\tfilas\ttotal_actual\ttotal_despues\nsa]x\tSaldo\t7\t700000.00\t7.00\n" + ToUtf8(injection) + "\tMon]to\t9\t900000.00\t9.00\n");
}

}  // namespace
}  // namespace torva
