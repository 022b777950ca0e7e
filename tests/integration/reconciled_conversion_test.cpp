// The conversion as one proven transaction, through unixODBC and FreeTDS to
// the TDS peer: the lock, the records, the totals, the record and the commit.

#include "conversion/reconciled_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_record.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
#include "platform/batch_watch.h"
#include "platform/error.h"
#include "platform/odbc/odbc_database.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "tds_peer.h"

namespace torva {
namespace {

using Result = ConversionOutcome::Result;
using test::TransactionEvent;

const std::vector<AmountColumn> kSaclie = {{u"Saldo", 28, 4}};
const std::vector<AmountColumn> kSafact = {{u"Monto", 18, 2}};
constexpr char16_t kRecordName[] = u"TORVA_CONVERSION_20260307_140509";  // the fixed clock

class ConversionOnServerTest : public testing::Test {
 protected:
  ConversionOnServerTest() : ui_(journal_) {
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    platform_.Apply();
    UseProvider(u"SQLNCLI11.1");
    TempoPath = FromUtf8((folder_.path() / "").string());
  }
  ~ConversionOnServerTest() override { ServerConnectionString.clear(); }

  void UseProvider(const std::u16string& provider) {
    ServerConnectionString = u"Provider=" + provider + u";User ID=sa;password=s3cret;" +
                             u"Initial Catalog=ADMDB;Data Source=127.0.0.1," +
                             FromUtf8(std::to_string(peer_.port())) + u";";
  }

  // A database of two tables with one amount column each, whose totals
  // after the batch are as given.
  void Serve(bool small_values, const std::u16string& saclie_after,
             const std::u16string& safact_after) {
    peer_.SetRows(u"sp_getapplock", {u"granted"}, {{u"0"}});
    peer_.SetRows(EarlierConversionsQuery(), {u"name", u"value"}, {});
    peer_.SetRows(SessionIdentityQuery(), {u"s", u"d", u"l", u"h"},
                  {{u"PEER", u"ADMDB", u"sa", u"CAJA1"}});
    peer_.SetRows(DecimalColumnsQuery(), {u"t", u"c", u"p", u"s"},
                  {{u"SACLIE", u"Saldo", u"28", u"4"}, {u"SAFACT", u"Monto", u"18", u"2"},
                   {u"SAPROD", u"Peso", u"18", u"2"}});
    // The catalogue is cut out of the batch, so it goes last: the batch
    // itself matches it too, and would otherwise get these rows.
    peer_.SetRows(ColumnTotalsBeforeQuery(u"SACLIE", kSaclie, small_values),
                  {u"n", u"b", u"e"}, {{u"3", u"300000.0000", u"3.0000"}});
    peer_.SetRows(ColumnTotalsBeforeQuery(u"SAFACT", kSafact, small_values),
                  {u"n", u"b", u"e"}, {{u"2", u"250000.00", u"2.50"}});
    peer_.SetRows(ColumnTotalsAfterQuery(u"SACLIE", kSaclie), {u"n", u"a"}, {{u"3", saclie_after}});
    peer_.SetRows(ColumnTotalsAfterQuery(u"SAFACT", kSafact), {u"n", u"a"}, {{u"2", safact_after}});
    peer_.SetRows(ConversionCatalogueQuery(), {u"TableName", u"fieldName"},
                  {{u"SACLIE", u"Saldo"}, {u"SAFACT", u"Monto"}});
  }

  // Where the first batch containing needle arrived (from batch number
  // `from` on); npos when none did.
  std::size_t Position(const std::u16string& needle, std::size_t from = 0) const {
    return Place(needle, from).first;
  }
  // The same, with where in that batch the needle is: a statement sent
  // together with others comes before those that follow it in the batch.
  std::pair<std::size_t, std::size_t> Place(const std::u16string& needle, std::size_t from = 0) const {
    const auto batches = peer_.batches();
    for (std::size_t i = from; i < batches.size(); ++i) {
      const std::size_t at = batches[i].find(needle);
      if (at != std::u16string::npos) return {i, at};
    }
    return {std::u16string::npos, std::u16string::npos};
  }
  std::size_t Count(const std::u16string& needle) const {
    const auto batches = peer_.batches();
    return static_cast<std::size_t>(std::count_if(batches.begin(), batches.end(), [&](const auto& b) {
      return b.find(needle) != std::u16string::npos;
    }));
  }
  bool Has(TransactionEvent event) const {
    const auto events = peer_.transactions();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TdsPeer peer_;
  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  platform::odbc::OdbcDatabase database_;
};

TEST_F(ConversionOnServerTest, TotalsThatAddUpAreRecordedInsideTheTransactionThenCommitted) {
  for (bool small_values : {false, true}) {
    SCOPED_TRACE(small_values ? "small values" : "plain");
    peer_.ClearBehaviour();
    for (const auto& name : Files()) std::filesystem::remove(folder_.path() / name);
    const std::size_t batches_before = peer_.batches().size();
    const int connections_before = peer_.connections_accepted();
    // The server writes the expected total with other trailing zeros: the
    // same number all the same.
    Serve(small_values, u"3.00000", u"2.5");

    const ConversionOutcome outcome = RunReconciledConversion({small_values, false});
    ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;

    // One connection, in this order: lock, records, totals, batch, totals,
    // record, commit.
    EXPECT_EQ(peer_.connections_accepted(), connections_before + 1);
    const std::size_t from = batches_before;
    const auto lock = Place(u"sp_getapplock", from);
    const auto records = Place(EarlierConversionsQuery(), from);
    const auto identity = Place(SessionIdentityQuery(), from);
    const auto types = Place(DecimalColumnsQuery(), from);
    const auto before_saclie = Place(ColumnTotalsBeforeQuery(u"SACLIE", kSaclie, small_values), from);
    const auto before = Place(ColumnTotalsBeforeQuery(u"SAFACT", kSafact, small_values), from);
    const auto batch = Place(u"SET DATEFORMAT YMD \r" + BuildConversionScript(small_values), from);
    const auto after_saclie = Place(ColumnTotalsAfterQuery(u"SACLIE", kSaclie), from);
    const auto after = Place(ColumnTotalsAfterQuery(u"SAFACT", kSafact), from);
    const std::size_t record = Position(u"sp_addextendedproperty", from);
    ASSERT_NE(record, std::u16string::npos);
    EXPECT_LT(lock, records);
    EXPECT_LT(records, before);
    EXPECT_LT(before, batch);
    EXPECT_LT(batch, after);
    EXPECT_LT(after.first, record);
    // Round trips: the lock and everything read under it before the totals
    // go together, then every table's totals together, before and after.
    EXPECT_EQ(records.first, lock.first);
    EXPECT_EQ(identity.first, lock.first);
    EXPECT_EQ(types.first, lock.first);
    EXPECT_EQ(before_saclie.first, before.first);
    EXPECT_EQ(after_saclie.first, after.first);
    EXPECT_EQ(batch.first, before.first + 1);
    EXPECT_EQ(after.first, batch.first + 1);
    const auto commits = peer_.commit_positions();
    ASSERT_FALSE(commits.empty());
    EXPECT_GT(commits.back(), record);
    EXPECT_EQ(Count(u"McursorCA"), small_values ? 2u : 1u);

    // The record names this run, and its value reads back.
    const std::u16string statement = peer_.batches()[record];
    EXPECT_NE(statement.find(kRecordName), std::u16string::npos);
    const std::size_t value_at = statement.find(u"@value = N'");
    ASSERT_NE(value_at, std::u16string::npos);
    const auto parsed = ParseConversionRecord(
        statement.substr(value_at + 11, statement.size() - value_at - 12));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->date, u"2026-03-07 14:05:09");
    EXPECT_EQ(parsed->variant, small_values ? u"menores" : u"normal");
    EXPECT_EQ(parsed->login, u"sa");
    EXPECT_EQ(parsed->host, u"CAJA1");

    // The accountant's report, by the text-file rule.
    ASSERT_EQ(Files(), std::vector<std::string>{"CONVERSION20260307_140509.TXT"});
    const std::string report = test::ReadBytes(folder_.path() / "CONVERSION20260307_140509.TXT");
    EXPECT_NE(report.find("Servidor: PEER\r\nBase de datos: ADMDB\r\nUsuario: sa\r\n"), std::string::npos);
    EXPECT_NE(report.find("SACLIE\tSaldo\t3\t300000.0000\t3.00000\r\n"), std::string::npos);
    EXPECT_NE(report.find("SAFACT\tMonto\t2\t250000.00\t2.5\r\n"), std::string::npos);
    EXPECT_EQ(report.find("s3cret"), std::string::npos);
    EXPECT_EQ(outcome.report_file, TempoPath + u"CONVERSION20260307_140509.TXT");
  }
}

// Conversions of two databases in one second (a script going through the
// companies, one shared Tempo folder): each keeps its own report.
TEST_F(ConversionOnServerTest, AReportOfTheSameSecondIsNeverReplaced) {
  test::WriteBytes(folder_.path() / "CONVERSION20260307_140509.TXT", "first company");
  test::WriteBytes(folder_.path() / "CONVERSION20260307_140509_2.TXT", "second company");
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  EXPECT_EQ(outcome.report_file, TempoPath + u"CONVERSION20260307_140509_3.TXT");
  EXPECT_EQ(test::ReadBytes(folder_.path() / "CONVERSION20260307_140509.TXT"), "first company");
  EXPECT_EQ(test::ReadBytes(folder_.path() / "CONVERSION20260307_140509_2.TXT"), "second company");
  const std::string report = test::ReadBytes(folder_.path() / "CONVERSION20260307_140509_3.TXT");
  EXPECT_NE(report.find("SAFACT\tMonto\t2\t250000.00\t2.50\r\n"), std::string::npos) << report;
}

// A folder that already holds every name of that second gets no report, and
// says so; the conversion stays committed and nothing there is touched.
TEST_F(ConversionOnServerTest, WhenEveryReportNameOfTheSecondIsTakenNoneIsReplaced) {
  test::WriteBytes(folder_.path() / "CONVERSION20260307_140509.TXT", "1");
  for (int number = 2; number <= 999; ++number) {
    test::WriteBytes(folder_.path() / ("CONVERSION20260307_140509_" + std::to_string(number) + ".TXT"),
                     std::to_string(number));
  }
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  EXPECT_EQ(outcome.result, Result::kCommitted);
  EXPECT_TRUE(outcome.report_file.empty());
  ASSERT_TRUE(outcome.report_error);
  try {
    std::rethrow_exception(outcome.report_error);
  } catch (const platform::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("CONVERSION20260307_140509_999.TXT\". 999 reports"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(Files().size(), 999u);
  EXPECT_EQ(test::ReadBytes(folder_.path() / "CONVERSION20260307_140509_999.TXT"), "999");
}

TEST_F(ConversionOnServerTest, ATotalThatDiffersRollsBackDumpsAndNamesThePair) {
  Serve(false, u"3.0000", u"2.49");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  EXPECT_EQ(outcome.result, Result::kTotalsDiffer);
  const std::string message = ToUtf8(outcome.message);
  EXPECT_NE(message.find("SAFACT.Monto (esperado 2.50, obtenido 2.49)"), std::string::npos) << message;
  EXPECT_EQ(message.find("SACLIE"), std::string::npos) << message;
  EXPECT_NE(message.find("trigger"), std::string::npos);
  EXPECT_EQ(journal_.front(), "message error ok: " + message);
  EXPECT_EQ(Position(u"sp_addextendedproperty"), std::u16string::npos);
  EXPECT_TRUE(peer_.commit_positions().empty());
  EXPECT_TRUE(Has(TransactionEvent::kRollback));
  EXPECT_EQ(Files(), std::vector<std::string>{"ERRORQRY0307_14_05.SQL"});
}

TEST_F(ConversionOnServerTest, RefusalsSendNoBatch) {
  struct Case {
    const char* name;
    void (*arrange)(test::TdsPeer&);
    bool allow_again;
    Result result;
    const char* said;
  };
  const Case cases[] = {
      {"lock taken", [](test::TdsPeer& p) { p.SetRows(u"sp_getapplock", {u"g"}, {{u"-1"}}); }, false,
       Result::kLocked, "otra conversión de esta base de datos está en curso"},
      {"lock answered without a row", [](test::TdsPeer& p) { p.SetRows(u"sp_getapplock", {u"g"}, {}); },
       false, Result::kLocked, "en curso"},
      {"converted a moment earlier",
       [](test::TdsPeer& p) {
         p.SetRows(u"sp_getapplock", {u"g"}, {{u"0"}});
         p.SetRows(EarlierConversionsQuery(), {u"name", u"value"},
                   {{u"TORVA_CONVERSION_20260307_140001",
                     u"fecha=2026-03-07 14:00:01;variante=normal;version=9.0.3.6;login=x;host=y"}});
       },
       false, Result::kAlreadyConverted, "ya fue convertida (2026-03-07 14:00:01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearBehaviour();
    journal_.clear();
    const auto events_before = peer_.transactions();
    const auto rollbacks = std::count(events_before.begin(), events_before.end(), TransactionEvent::kRollback);
    c.arrange(peer_);
    Serve(false, u"3.0000", u"2.50");  // the rest of a server whose totals would add up
    const ConversionOutcome outcome = RunReconciledConversion({false, c.allow_again});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_NE(ToUtf8(outcome.message).find(c.said), std::string::npos) << ToUtf8(outcome.message);
    EXPECT_NE(ToUtf8(outcome.message).find("No se convirtió nada"), std::string::npos);
    EXPECT_EQ(Count(u"McursorCA"), 0u);
    EXPECT_TRUE(peer_.commit_positions().empty());
    const auto events = peer_.transactions();
    EXPECT_GT(std::count(events.begin(), events.end(), TransactionEvent::kRollback), rollbacks);
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(ConversionOnServerTest, AnEarlierConversionAllowedAgainConverts) {
  // Set first, so that it answers instead of Serve's "none".
  peer_.SetRows(EarlierConversionsQuery(), {u"name", u"value"}, {{u"TORVA_CONVERSION_20250101_000000", u"x"}});
  Serve(false, u"3.0000", u"2.50");
  EXPECT_EQ(RunReconciledConversion({false, true}).result, Result::kCommitted);
  EXPECT_EQ(Count(u"McursorCA"), 1u);
}

TEST_F(ConversionOnServerTest, ACommitLostOnTheWayIsSettledByTheRecord) {
  struct Case {
    std::u16string provider;
    bool record_present;
    Result result;
    const char* said;
  };
  const Case cases[] = {
      {u"SQLNCLI11.1", true, Result::kCommitted, "SÍ quedó confirmada"},
      {u"SQLNCLI11.1", false, Result::kNotCommitted, "NO quedó confirmada"},
      {u"SQLOLEDB", true, Result::kCommitted, "SÍ quedó confirmada"},
      {u"SQLOLEDB", false, Result::kNotCommitted, "NO quedó confirmada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.provider) + (c.record_present ? " with the record" : " without it"));
    peer_.ClearBehaviour();
    for (const auto& name : Files()) std::filesystem::remove(folder_.path() / name);
    UseProvider(c.provider);
    Serve(false, u"3.0000", u"2.50");
    peer_.DropConnectionAtCommit(true);
    if (c.record_present) {
      peer_.SetRows(ConversionRecordQuery(kRecordName), {u"value"}, {{u"fecha=..."}});
    }
    const int connections_before = peer_.connections_accepted();
    const ConversionOutcome outcome = RunReconciledConversion({false, false});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_NE(ToUtf8(outcome.message).find(c.said), std::string::npos) << ToUtf8(outcome.message);
    EXPECT_NE(ToUtf8(outcome.message).find("Se perdió la conexión"), std::string::npos);
    // The answer came from a second connection, after the first was lost.
    EXPECT_EQ(peer_.connections_accepted(), connections_before + 2);
    EXPECT_EQ(Count(ConversionRecordQuery(kRecordName)), &c - cases + 1u);
    // A report only for a conversion that is in the books.
    EXPECT_EQ(!Files().empty(), c.record_present);
  }
}

// A watch that, like an interrupt during the batch, cancels it from
// another thread once the server has it.
class InterruptingWatch : public platform::BatchWatch {
 public:
  explicit InterruptingWatch(test::TdsPeer& peer) : peer_(peer) {}
  void Started(std::function<void()> cancel) override {
    thread_ = std::thread([this, cancel] {
      peer_.WaitForBatchContaining(u"McursorCA", std::chrono::seconds(10));
      interrupted_ = true;
      cancel();
    });
  }
  int Finished() override {
    thread_.join();
    return interrupted_ ? 2 : 0;
  }

 private:
  test::TdsPeer& peer_;
  std::thread thread_;
  std::atomic<bool> interrupted_{false};
};

TEST_F(ConversionOnServerTest, AnInterruptDuringTheBatchCancelsItAndRollsBack) {
  Serve(false, u"3.0000", u"2.50");
  peer_.DelayBatchesContaining(u"McursorCA", std::chrono::seconds(30));
  InterruptingWatch watch(peer_);
  platform::BatchWatch* previous = platform::InstallBatchWatch(&watch);
  const auto started = std::chrono::steady_clock::now();
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  platform::InstallBatchWatch(previous);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(outcome.result, Result::kInterrupted);
  EXPECT_EQ(outcome.signal, 2);
  EXPECT_NE(ToUtf8(outcome.message).find("no se confirmó nada"), std::string::npos);
  EXPECT_EQ(peer_.attentions(), 1);
  EXPECT_TRUE(Has(TransactionEvent::kRollback));
  EXPECT_TRUE(peer_.commit_positions().empty());
  EXPECT_EQ(Position(ColumnTotalsAfterQuery(u"SACLIE", kSaclie)), std::u16string::npos);
}

TEST_F(ConversionOnServerTest, ABatchTheServerRefusesIsReportedAsBeforeAndRolledBack) {
  Serve(false, u"3.0000", u"2.50");
  peer_.FailBatchesContaining(u"McursorCA");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  EXPECT_EQ(outcome.result, Result::kFailed);
  EXPECT_EQ(journal_, test::Journal{"message error ok: ERROR EN LA EJECUCION DEL COMANDO"});
  EXPECT_NE(outcome.diagnostic.find("McursorCA"), std::string::npos);
  EXPECT_EQ(Files(), std::vector<std::string>{"ERRORQRY0307_14_05.SQL"});
  EXPECT_TRUE(Has(TransactionEvent::kRollback));
  EXPECT_TRUE(peer_.commit_positions().empty());
}

}  // namespace
}  // namespace torva
