// One UPDATE per table against the TDS peer holding the suite's tables as
// data: both ways store the same values, one pass takes one statement per
// table (one per column where an UPDATE trigger is), the names the batch
// cannot reach are refused before anything is locked, and the negative
// amounts of the small-values variant are counted again under the lock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/batch_progress.h"
#include "conversion/conversion_plan.h"
#include "conversion/reconciled_conversion.h"
#include "conversion/server_queries.h"
#include "platform/odbc/odbc_database.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"

namespace torva {
namespace {

using Result = ConversionOutcome::Result;
using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

class OnePassTest : public testing::Test {
 protected:
  OnePassTest() : ui_(journal_) {
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    platform_.Apply();
    TempoPath = FromUtf8((folder_.path() / "").string());
  }
  ~OnePassTest() override { ServerConnectionString.clear(); }

  // A database of its own, as `login`.
  void UseDatabase(const std::u16string& database, const std::u16string& login = u"sa") {
    database_name_ = database;
    ServerConnectionString = u"Provider=SQLNCLI11.1;User ID=" + login + u";password=s3cret;Initial Catalog=" +
                             database + u";Data Source=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u";";
  }

  // The answers the server gives of its triggers and of what sees every
  // change of a row, which the peer does not hold: none unless given.
  void Triggers(std::vector<std::vector<std::u16string>> triggers = {}) {
    test::AnswerTableFacts(peer_, std::move(triggers));
  }

  // The object id the server gives a table.
  std::u16string IdOf(const std::u16string& table) {
    std::unique_ptr<platform::DbSession> session = database_.CreateSession();
    session->Open(ServerConnectionString);
    const platform::DbRows rows = session->Query(u"SELECT CAST(OBJECT_ID(N'dbo." + table + u"') AS nvarchar(20))");
    session->Close();
    return rows.empty() || rows[0].empty() ? u"" : rows[0][0];
  }

  ConversionOutcome Convert(bool one_pass, bool small_values = false) {
    ConversionOptions options{small_values, false};
    options.one_pass = one_pass;
    const ConversionOutcome outcome = RunReconciledConversion(options);
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    return outcome;
  }

  // The batches that carried the conversion's statements.
  std::vector<std::u16string> ConversionBatches() const {
    std::vector<std::u16string> found;
    for (const std::u16string& batch : peer_.batches()) {
      if (batch.starts_with(u"SET DATEFORMAT YMD")) found.push_back(batch);
    }
    return found;
  }

  // How many batches asked for the conversion's application lock.
  long Locks() const {
    const std::vector<std::u16string> batches = peer_.batches();
    return std::count_if(batches.begin(), batches.end(),
                         [](const std::u16string& b) { return b.find(u"sp_getapplock") != std::u16string::npos; });
  }

  test::TableRows Rows(const std::u16string& table) const { return peer_.ReadTable(database_name_, u"dbo", table); }

  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  platform::odbc::OdbcDatabase database_;
  test::TdsPeer peer_;
  std::u16string database_name_;
};

// Where both ways succeed they store the same values: every right-hand
// side of one UPDATE reads the row as it was before the statement.
TEST_F(OnePassTest, BothWaysStoreTheSameValuesOnePassWithOneUpdatePerTable) {
  for (bool small_values : {false, true}) {
    SCOPED_TRACE(small_values ? "small values" : "plain");
    std::vector<test::TableRows> stored[2];
    for (bool one_pass : {false, true}) {
      UseDatabase(u"SUITE_" + FromUtf8(std::to_string(small_values)) + FromUtf8(std::to_string(one_pass)));
      test::ServeSuiteTables(peer_, test::SmallSuite(), database_name_);
      Triggers();
      const std::size_t batches_before = ConversionBatches().size();
      const ConversionOutcome outcome = Convert(one_pass, small_values);
      ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
      EXPECT_EQ(outcome.one_pass, one_pass);
      stored[one_pass] = {Rows(u"SACLIE"), Rows(u"SAFACT")};
      const std::u16string batch = ConversionBatches().at(batches_before);
      if (one_pass) {
        // One statement per table, every column set by the batch's rule.
        PlannedTable saclie, safact;
        saclie.schema = safact.schema = u"dbo";
        saclie.name = u"SACLIE";
        // The batch's order: its catalogue sorts by table, then column.
        saclie.columns = {{u"Credito", 18, 2}, {u"Saldo", 28, 4}};
        safact.name = u"SAFACT";
        safact.columns = {{u"Monto", 18, 2}};
        EXPECT_EQ(batch, u"SET DATEFORMAT YMD \r" + OnePassBatch({saclie, safact}, small_values));
      } else {
        EXPECT_THAT(ToUtf8(batch), HasSubstr("McursorCA"));
      }
      // The record says which way ran.
      const std::vector<test::ExtendedProperty> records = peer_.ExtendedProperties(database_name_);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_THAT(ToUtf8(records[0].value), HasSubstr(one_pass ? ";sentencias=por_tabla;" : ";sentencias=por_columna;"));
    }
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_EQ(stored[1][1], (test::TableRows{{u"1.20"}, {u"1.30"}}));
  }
}

// A CHECK over two converted columns: the batch's first UPDATE leaves a
// half-converted row that breaks it, and the conversion is rolled back; one
// UPDATE changes both columns at once and passes.
TEST_F(OnePassTest, ACheckOverTwoConvertedColumnsPassesOnlyInOnePass) {
  for (bool one_pass : {false, true}) {
    SCOPED_TRACE(one_pass ? "one pass" : "per column");
    UseDatabase(one_pass ? u"CHECKED_1" : u"CHECKED_0");
    peer_.CreateTable(database_name_, {u"dbo",
                                       u"SACLIE",
                                       {{u"Credito", u"decimal(18,2)"}, {u"Saldo", u"decimal(28,4)"}},
                                       {{u"300000.00", u"200000.0000"}},
                                       {{u"CK_SACLIE_SALDO", u"Saldo <= Credito"}}});
    Triggers();
    const ConversionOutcome outcome = Convert(one_pass);
    if (one_pass) {
      EXPECT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
      EXPECT_EQ(Rows(u"SACLIE"), (test::TableRows{{u"3.00", u"2.0000"}}));
    } else {
      EXPECT_NE(outcome.result, Result::kCommitted);
      EXPECT_EQ(Rows(u"SACLIE"), (test::TableRows{{u"300000.00", u"200000.0000"}}));
      EXPECT_TRUE(peer_.ExtendedProperties(database_name_).empty());
    }
  }
}

// A trigger fires once per statement and may rely on being fired once per
// column: its table keeps the batch's one UPDATE per column. The triggers
// are read once the tables are held.
TEST_F(OnePassTest, ATableWithAnUpdateTriggerKeepsOneStatementPerColumn) {
  UseDatabase(u"TRIGGERED");
  test::ServeSuiteTables(peer_, test::SmallSuite(), database_name_);
  Triggers({{IdOf(u"SACLIE"), u"TR_SACLIE_AUDITA"}});
  const ConversionOutcome outcome = Convert(true);
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  const std::vector<std::u16string> batches = ConversionBatches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], u"SET DATEFORMAT YMD \r"
                        u"UPDATE [dbo].[SACLIE] SET [Credito] = ISNULL(ROUND( [Credito]/100000,2),0.0);\r"
                        u"UPDATE [dbo].[SACLIE] SET [Saldo] = ISNULL(ROUND( [Saldo]/100000,2),0.0);\r"
                        u"UPDATE [dbo].[SAFACT] SET [Monto] = ISNULL(ROUND( [Monto]/100000,2),0.0);\r");
  // Read after the tables were locked, and before the statements.
  const std::vector<std::u16string> all = peer_.batches();
  const auto at = [&](const std::u16string& needle) {
    return std::find_if(all.begin(), all.end(), [&](const std::u16string& b) { return b.find(needle) != std::u16string::npos; }) -
           all.begin();
  };
  EXPECT_LT(at(u"WITH (TABLOCKX, HOLDLOCK)"), at(u"FROM sys.triggers AS t"));
  EXPECT_LT(at(u"FROM sys.triggers AS t"), at(u"SET DATEFORMAT YMD"));
  ASSERT_EQ(outcome.tables.size(), 2u);
  EXPECT_EQ(outcome.tables[0].update_triggers, std::vector<std::u16string>{u"TR_SACLIE_AUDITA"});
}

// The batch writes each table's bare name, which the server resolves
// through the login's default schema: where that would miss the table the
// catalogue lists, both ways refuse before the lock, naming the tables.
TEST_F(OnePassTest, NamesTheBatchCannotReachAreRefusedBeforeTheLock) {
  struct Case {
    const char* what;
    std::vector<test::UserTable> tables;
    std::u16string default_schema;  // of the login torva
    std::string said;
  };
  const test::UserTable dbo_saclie{u"dbo", u"SACLIE", {{u"Saldo", u"decimal(28,4)"}}, {{u"100000.0000"}}, {}};
  test::UserTable ventas_saclie = dbo_saclie;
  ventas_saclie.schema = u"ventas";
  test::UserTable spaced = dbo_saclie;
  spaced.columns = {{u"Saldo Total", u"decimal(28,4)"}};
  const Case cases[] = {
      {"another default schema", {ventas_saclie}, u"", "ventas.SACLIE: para este usuario el nombre SACLIE sin esquema"},
      {"one name in two schemas", {dbo_saclie, ventas_saclie}, u"", "la tabla SACLIE está en los esquemas"},
      {"a column that needs brackets", {spaced}, u"", "SACLIE.Saldo Total necesita corchetes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool one_pass : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (one_pass ? ", one pass" : ", per column"));
      UseDatabase(u"NAMES_" + FromUtf8(std::to_string(++n)), u"torva");
      for (const test::UserTable& table : c.tables) peer_.CreateTable(database_name_, table);
      Triggers();
      const long locks_before = Locks();
      const ConversionOutcome outcome = Convert(one_pass);
      EXPECT_EQ(outcome.result, Result::kRefused);
      EXPECT_THAT(ToUtf8(outcome.message), HasSubstr("Conversión rechazada: el lote nombra las tablas"));
      EXPECT_THAT(ToUtf8(outcome.message), HasSubstr(c.said));
      EXPECT_EQ(Locks(), locks_before) << "nothing locked";
      EXPECT_TRUE(peer_.ExtendedProperties(database_name_).empty());
      for (const test::UserTable& table : c.tables) {
        EXPECT_EQ(peer_.ReadTable(database_name_, table.schema, table.name), table.rows);
      }
    }
  }
}

// The operator confirmed the small-values variant knowing the negative
// amounts the checks counted; one more under the lock is refused before
// any statement, and nothing changes.
TEST_F(OnePassTest, NegativeAmountsBeyondThoseToldOfAreRefusedUnderTheLock) {
  struct Case {
    const char* what;
    std::int64_t told;
    Result result;
  };
  int n = 0;
  for (const Case& c : {Case{"one more than told", 0, Result::kNegativesGrew},
                        Case{"as many as told", 1, Result::kCommitted}}) {
    SCOPED_TRACE(c.what);
    UseDatabase(u"NEGATIVES_" + FromUtf8(std::to_string(++n)));
    peer_.CreateTable(database_name_, {u"dbo", u"SAFACT", {{u"Monto", u"decimal(18,2)"}},
                                       {{u"120000.00"}, {u"-150000.00"}, {u"0.00"}}, {}});
    Triggers();
    ConversionOptions options{true, false};
    options.one_pass = true;
    options.small_amounts_seen = std::vector<SmallAmounts>{{u"SAFACT", u"Monto", c.told, 1, 0}};
    const ConversionOutcome outcome = RunReconciledConversion(options);
    EXPECT_EQ(outcome.result, c.result) << ToUtf8(outcome.message) << outcome.diagnostic;
    if (c.result == Result::kNegativesGrew) {
      EXPECT_THAT(ToUtf8(outcome.message), HasSubstr("SAFACT.Monto: antes 0, ahora 1"));
      EXPECT_EQ(Rows(u"SAFACT"), (test::TableRows{{u"120000.00"}, {u"-150000.00"}, {u"0.00"}}));
    } else {
      // The negative and the zero became 0.10, as the operator was told.
      EXPECT_EQ(Rows(u"SAFACT"), (test::TableRows{{u"1.20"}, {u"0.10"}, {u"0.10"}}));
    }
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
  }
}

// The progress of one pass: the statement the session runs names the table.
TEST_F(OnePassTest, TheProgressNamesTheTableOnePassConverts) {
  UseDatabase(u"PROGRESS");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE [dbo].[SAFACT] SET [Monto] = ISNULL(ROUND( [Monto]/100000,2),0.0);\r", u"0", u"-1"}});
  BatchProgressReader reader(u"53", {{u"SACLIE", u"Saldo", 3}, {u"SACLIE", u"Credito", 3}, {u"SAFACT", u"Monto", 2}},
                             u"15.0.2000.5", true);
  const platform::BatchProgress progress = reader.Read(std::chrono::seconds(30));
  EXPECT_EQ(ToUtf8(progress.line), "Convirtiendo SAFACT: tabla 2 de 2, 60 % de las filas, 00:30 transcurrido, faltan ~00:20");
  EXPECT_DOUBLE_EQ(progress.done, 0.6);
}

}  // namespace
}  // namespace torva
