// The conversion as one proven transaction, through unixODBC and FreeTDS to
// the TDS peer, which keeps the server's state: the lock, the record, the
// tables held, the totals, the transaction level, the commit and its
// confirmation from a new session.

#include "conversion/reconciled_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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
#include "tds_peer_conversion.h"

namespace torva {
namespace {

using Result = ConversionOutcome::Result;
using test::TransactionEvent;
using namespace std::chrono_literals;

const std::vector<AmountColumn> kSaclie = {{u"Saldo", 28, 4}};
const std::vector<AmountColumn> kSafact = {{u"Monto", 18, 2}};
// The tables as the proof names them: with their schema.
const std::u16string kSaclieTable = SqlTableName(u"dbo", u"SACLIE");
const std::u16string kSafactTable = SqlTableName(u"dbo", u"SAFACT");
// The server's clock when a test starts; it then advances.
constexpr char16_t kServerStart[] = u"2026-03-07 14:05:09";
constexpr char16_t kRecordMinute[] = u"TORVA_CONVERSION_20260307_1405";
// Generous: only to keep a broken test from hanging.
constexpr auto kPatience = 30s;

class ConversionOnServerTest : public testing::Test {
 protected:
  ConversionOnServerTest() : ui_(journal_) {
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    platform_.Apply();
    UseLogin(u"SQLNCLI11.1", u"sa");
    TempoPath = FromUtf8((folder_.path() / "").string());
    peer_.SetServerClock(kServerStart);
  }
  ~ConversionOnServerTest() override { ServerConnectionString.clear(); }

  void UseLogin(const std::u16string& provider, const std::u16string& login) {
    ServerConnectionString = u"Provider=" + provider + u";User ID=" + login + u";password=s3cret;" +
                             u"Initial Catalog=ADMDB;Data Source=127.0.0.1," +
                             FromUtf8(std::to_string(peer_.port())) + u";";
  }

  // A database of two tables with one amount column each, whose totals
  // after the batch are as given. The lock, the records, who the session
  // is, the server's clock and the transaction are the peer's own.
  void Serve(bool small_values, const std::u16string& saclie_after, const std::u16string& safact_after,
             const std::u16string& safact_rows_after = u"2") {
    peer_.SetRows(DecimalColumnsQuery(), {u"t", u"c", u"p", u"s"},
                  {{u"SACLIE", u"Saldo", u"28", u"4"}, {u"SAFACT", u"Monto", u"18", u"2"},
                   {u"SAPROD", u"Peso", u"18", u"2"}});
    // The held totals begin with the plain ones: one rule answers both.
    // With small values the totals end with the negative amounts, none here.
    const auto with_negatives = [&](std::vector<std::u16string> row) {
      if (small_values) row.push_back(u"0");
      return std::vector<std::vector<std::u16string>>{row};
    };
    const std::vector<std::u16string> names =
        small_values ? std::vector<std::u16string>{u"n", u"b", u"e", u"neg"} : std::vector<std::u16string>{u"n", u"b", u"e"};
    peer_.SetRows(ColumnTotalsBeforeQuery(kSaclieTable, kSaclie, small_values), names,
                  with_negatives({u"3", u"300000.0000", u"3.0000"}));
    peer_.SetRows(ColumnTotalsBeforeQuery(kSafactTable, kSafact, small_values), names,
                  with_negatives({u"2", u"250000.00", u"2.50"}));
    peer_.SetRows(CatalogueTablesQuery(), {u"id", u"schema", u"name", u"resolves", u"tables"},
                  {{u"1001", u"dbo", u"SACLIE", u"1", u"1"}, {u"1002", u"dbo", u"SAFACT", u"1", u"1"}});
    peer_.SetRows(ColumnTotalsAfterQuery(kSaclieTable, kSaclie), {u"n", u"a"}, {{u"3", saclie_after}});
    peer_.SetRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{safact_rows_after, safact_after}});
    // The catalogue is cut out of the batch, so it goes last: the batch
    // itself matches it too, and would otherwise get these rows.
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
  // How many batches from number `from` on contain needle.
  std::size_t Count(const std::u16string& needle, std::size_t from = 0) const {
    const auto batches = peer_.batches();
    return static_cast<std::size_t>(std::count_if(batches.begin() + static_cast<std::ptrdiff_t>(from), batches.end(), [&](const auto& b) {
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
  void RemoveFiles() {
    for (const auto& name : Files()) std::filesystem::remove(folder_.path() / name);
  }
  // A later minute of the server's clock for the n-th conversion of a test:
  // two conversions recorded in the same second would need the same record.
  void LaterMinute(int n) {
    peer_.SetServerClock(u"2026-03-07 14:" + FromUtf8(std::to_string(10 + n)) + u":09");
  }
  // The conversions the database records as committed.
  std::vector<test::ExtendedProperty> Records() const { return peer_.ExtendedProperties(u"ADMDB"); }
  // Nothing left behind on the server: no record, no transaction open.
  void ExpectNothingCommitted() const {
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
  }

  test::TdsPeer peer_;
  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  platform::odbc::OdbcDatabase database_;
};

TEST_F(ConversionOnServerTest, AProvenConversionIsRecordedHeldCommittedAndConfirmedFromOutside) {
  for (bool small_values : {false, true}) {
    SCOPED_TRACE(small_values ? "small values" : "plain");
    peer_.ClearBehaviour();
    RemoveFiles();
    if (small_values) LaterMinute(0);
    const std::u16string minute = small_values ? u"TORVA_CONVERSION_20260307_1410" : kRecordMinute;
    const std::u16string date = small_values ? u"2026-03-07 14:10:" : u"2026-03-07 14:05:";
    const std::size_t from = peer_.batches().size();
    const int connections_before = peer_.connections_accepted();
    // The server writes the expected total with other trailing zeros: the
    // same number all the same.
    Serve(small_values, u"3.00000", u"2.5");

    const ConversionOutcome outcome = RunReconciledConversion({small_values, true});
    ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;

    // The conversion's connection, then a new one for the confirmation.
    EXPECT_EQ(peer_.connections_accepted(), connections_before + 2);
    const auto lock = Place(u"sp_getapplock", from);
    const auto records = Place(EarlierConversionsQuery(), from);
    const auto identity = Place(SessionIdentityQuery(), from);
    const auto types = Place(DecimalColumnsQuery(), from);
    const std::size_t record = Position(u"sp_addextendedproperty", from);
    const auto held_saclie = Place(HeldColumnTotalsQuery(kSaclieTable, kSaclie, small_values), from);
    const auto held = Place(HeldColumnTotalsQuery(kSafactTable, kSafact, small_values), from);
    const auto batch = Place(u"SET DATEFORMAT YMD \r" + BuildConversionScript(small_values), from);
    const auto after_saclie = Place(ColumnTotalsAfterQuery(kSaclieTable, kSaclie), from);
    const auto after = Place(ColumnTotalsAfterQuery(kSafactTable, kSafact), from);
    const auto state = Place(TransactionStateQuery(), from);
    const std::size_t commit = Position(CommitStatement(), from);
    const std::size_t confirmation = Position(u"REPEATABLE READ", from);
    // In this order, in these round trips: the lock with who and when the
    // session is; what is read under the lock; the record; every table held
    // and read; the batch; the totals with the transaction's state; the
    // commit; the record read back.
    EXPECT_EQ(identity.first, lock.first);
    EXPECT_LT(lock.second, identity.second);
    EXPECT_EQ(records.first, lock.first + 1);
    EXPECT_EQ(types.first, records.first);
    EXPECT_EQ(record, records.first + 1);
    EXPECT_EQ(held.first, record + 1);
    EXPECT_EQ(held_saclie.first, held.first);
    EXPECT_EQ(batch.first, held.first + 1);
    EXPECT_EQ(after.first, batch.first + 1);
    EXPECT_EQ(after_saclie.first, after.first);
    EXPECT_EQ(state.first, after.first);
    EXPECT_LT(after.second, state.second);
    EXPECT_EQ(commit, after.first + 1);
    EXPECT_EQ(confirmation, commit + 1);
    EXPECT_EQ(Count(u"McursorCA", from), 1u);
    // The tables are read under a short lock wait, the batch without one.
    const std::u16string held_batch = peer_.batches()[held.first];
    EXPECT_EQ(held_batch.rfind(u"SET LOCK_TIMEOUT 3000; ", 0), 0u);
    EXPECT_TRUE(held_batch.ends_with(u"; SET LOCK_TIMEOUT -1"));

    // The record is in the books, named by the server's clock, and reads
    // back as the program wrote it.
    const std::vector<test::ExtendedProperty> kept = Records();
    ASSERT_EQ(kept.size(), small_values ? 2u : 1u);
    const test::ExtendedProperty& mine = kept.back();
    EXPECT_EQ(mine.name, outcome.record_name);
    EXPECT_EQ(mine.name.rfind(minute, 0), 0u) << ToUtf8(mine.name);
    const auto parsed = ParseConversionRecord(mine.value);
    ASSERT_TRUE(parsed.has_value()) << ToUtf8(mine.value);
    EXPECT_EQ(parsed->date.rfind(date, 0), 0u);
    EXPECT_EQ(parsed->variant, small_values ? u"menores" : u"normal");
    EXPECT_EQ(parsed->login, u"sa");
    EXPECT_EQ(parsed->host, peer_.logins().back().host_name);

    // The accountant's report, by the text-file rule, named as the record.
    const std::string name = "CONVERSION" + ToUtf8(mine.name.substr(17)) + ".TXT";
    ASSERT_EQ(Files(), std::vector<std::string>{name});
    const std::string report = test::ReadBytes(folder_.path() / name);
    EXPECT_NE(report.find("Servidor: TDSPEER\r\nBase de datos: ADMDB\r\nUsuario: sa\r\n"), std::string::npos);
    EXPECT_NE(report.find("Inicio: " + ToUtf8(date)), std::string::npos) << report;
    EXPECT_NE(report.find("SACLIE\tSaldo\t3\t300000.0000\t3.00000\r\n"), std::string::npos);
    EXPECT_NE(report.find("SAFACT\tMonto\t2\t250000.00\t2.5\r\n"), std::string::npos);
    EXPECT_EQ(report.find("s3cret"), std::string::npos);
    EXPECT_EQ(outcome.report_file, TempoPath + FromUtf8(name));
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
  }
}

// Microsoft's drivers run "autocommit off" as implicit transactions, under
// which a BEGIN TRANSACTION opens two levels and one COMMIT ends one: the
// conversion owns its one level itself, so it is committed all the same.
TEST_F(ConversionOnServerTest, UnderMicrosoftsDriversTheConversionIsCommittedAllTheSame) {
  for (const std::u16string provider : {u"SQLNCLI11.1", u"SQLOLEDB"}) {
    SCOPED_TRACE(ToUtf8(provider));
    peer_.ClearBehaviour();
    RemoveFiles();
    LaterMinute(provider == u"SQLOLEDB" ? 1 : 0);
    UseLogin(provider, u"sa");
    peer_.EmulateMicrosoftDriver(true);
    Serve(false, u"3.0000", u"2.50");
    const ConversionOutcome outcome = RunReconciledConversion({false, true});
    ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    const std::vector<test::ExtendedProperty> kept = Records();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().name, outcome.record_name);
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
  }
}

// A conversion whose transaction is not one committable level is rolled
// back, whatever its totals say, and the message names the two values.
TEST_F(ConversionOnServerTest, OnlyOneCommittableLevelIsCommitted) {
  struct Case {
    const char* what;
    void (*arrange)(test::TdsPeer&);
    const char* said;
  };
  const Case cases[] = {
      {"doomed by the batch", [](test::TdsPeer& p) { p.DoomTransactionAt(u"McursorCA"); },
       "@@TRANCOUNT = 1 y XACT_STATE() = -1"},
      {"two levels", [](test::TdsPeer& p) { p.SetRows(TransactionStateQuery(), {u"l", u"s"}, {{u"2", u"1"}}); },
       "@@TRANCOUNT = 2 y XACT_STATE() = 1"},
      // Made up by the peer: a server never pairs one level with no state
      // (NULL, or no column at all) or with 0, no transaction. They stand
      // for a malformed answer, which proves nothing committable.
      {"one level, XACT_STATE() NULL (made up)",
       [](test::TdsPeer& p) { p.SetNullableRows(TransactionStateQuery(), {u"l", u"s"}, {{u"1", std::nullopt}}); },
       "@@TRANCOUNT = 1 y XACT_STATE() = ;"},
      {"one level, no XACT_STATE() (made up)",
       [](test::TdsPeer& p) { p.SetRows(TransactionStateQuery(), {u"l"}, {{u"1"}}); },
       "@@TRANCOUNT = 1 y XACT_STATE() = ;"},
      {"one level, XACT_STATE() 0 (made up)",
       [](test::TdsPeer& p) { p.SetRows(TransactionStateQuery(), {u"l", u"s"}, {{u"1", u"0"}}); },
       "@@TRANCOUNT = 1 y XACT_STATE() = 0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    // A case that wrongly committed leaves no record to refuse the next one.
    peer_.DropExtendedProperties(u"ADMDB");
    RemoveFiles();
    const std::size_t from = peer_.batches().size();
    c.arrange(peer_);
    Serve(false, u"3.0000", u"2.50");
    const ConversionOutcome outcome = RunReconciledConversion({false, false});
    EXPECT_EQ(outcome.result, Result::kTransactionState);
    EXPECT_NE(ToUtf8(outcome.message).find(c.said), std::string::npos) << ToUtf8(outcome.message);
    EXPECT_EQ(Count(CommitStatement(), from), 0u);
    ExpectNothingCommitted();
    EXPECT_EQ(Files(), std::vector<std::string>{"ERRORQRY0307_14_05.SQL"});
  }
}

// Conversions of two databases in one second (a script going through the
// companies, one shared Tempo folder): each keeps its own report.
TEST_F(ConversionOnServerTest, AReportOfTheSameSecondIsNeverReplaced) {
  peer_.FreezeServerClock(kServerStart);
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

// The names of one second run out at _999: with every one before it taken,
// the report is CONVERSION..._999.TXT; with that one taken too, there is no
// report, the program says so, the conversion stays committed, and nothing
// in the folder is touched.
TEST_F(ConversionOnServerTest, TheLastNameOfTheSecondIsTheLastReport) {
  peer_.FreezeServerClock(kServerStart);
  const auto name = [](int number) {
    return "CONVERSION20260307_140509" + (number > 1 ? "_" + std::to_string(number) : std::string()) + ".TXT";
  };
  struct Case {
    int taken;  // the names from 1 to this one exist
    bool written;
  };
  for (const Case& c : {Case{998, true}, Case{999, false}}) {
    SCOPED_TRACE(c.taken);
    peer_.DropExtendedProperties(u"ADMDB");
    RemoveFiles();
    for (int number = 1; number <= c.taken; ++number) {
      test::WriteBytes(folder_.path() / name(number), std::to_string(number));
    }
    Serve(false, u"3.0000", u"2.50");
    const ConversionOutcome outcome = RunReconciledConversion({false, false});
    EXPECT_EQ(outcome.result, Result::kCommitted);
    for (int number = 1; number <= c.taken; number += 997) {
      EXPECT_EQ(test::ReadBytes(folder_.path() / name(number)), std::to_string(number));
    }
    if (c.written) {
      EXPECT_EQ(outcome.report_file, TempoPath + FromUtf8(name(999)));
      EXPECT_NE(test::ReadBytes(folder_.path() / name(999)).find("SAFACT\tMonto"), std::string::npos);
      EXPECT_FALSE(outcome.report_error);
      continue;
    }
    EXPECT_TRUE(outcome.report_file.empty());
    EXPECT_EQ(Files().size(), 999u);
    EXPECT_EQ(test::ReadBytes(folder_.path() / name(999)), "999");
    ASSERT_TRUE(outcome.report_error);
    try {
      std::rethrow_exception(outcome.report_error);
    } catch (const platform::FileError& error) {
      EXPECT_NE(std::string(error.what()).find(name(999) + "\". Ya existen 999 informes"), std::string::npos) << error.what();
    }
  }
}

// The server's clock names the record and dates the report: the program's
// (14:05, the fixed clock of these tests) may be in another time zone.
TEST_F(ConversionOnServerTest, TheServersClockNamesTheRecordAndDatesTheReport) {
  peer_.SetServerClock(u"2026-03-07 09:05:09");  // five hours behind the program
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  EXPECT_EQ(outcome.record_name.rfind(u"TORVA_CONVERSION_20260307_0905", 0), 0u) << ToUtf8(outcome.record_name);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].name, outcome.record_name);
  const auto parsed = ParseConversionRecord(Records()[0].value);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->date.rfind(u"2026-03-07 09:05:", 0), 0u) << ToUtf8(parsed->date);
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(Files()[0].rfind("CONVERSION20260307_0905", 0), 0u) << Files()[0];
  const std::string report = test::ReadBytes(folder_.path() / Files()[0]);
  EXPECT_NE(report.find("Inicio: 2026-03-07 09:05:"), std::string::npos) << report;
  EXPECT_NE(report.find("Fin: 2026-03-07 09:05:"), std::string::npos) << report;
}

TEST_F(ConversionOnServerTest, ATotalOrARowCountThatDiffersRollsBackDumpsAndNamesIt) {
  struct Case {
    const char* what;
    std::u16string safact_after, safact_rows;
    const char* said;
  };
  const Case cases[] = {
      {"a total", u"2.49", u"2", "SAFACT.Monto (esperado 2.50, obtenido 2.49)"},
      {"a row more", u"2.50", u"3", "SAFACT (filas: antes 2, después 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    RemoveFiles();
    journal_.clear();
    Serve(false, u"3.0000", c.safact_after, c.safact_rows);
    const ConversionOutcome outcome = RunReconciledConversion({false, false});
    EXPECT_EQ(outcome.result, Result::kTotalsDiffer);
    const std::string message = ToUtf8(outcome.message);
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    EXPECT_EQ(message.find("SACLIE"), std::string::npos) << message;
    EXPECT_NE(message.find("trigger"), std::string::npos);
    // The box is looked at below: without one the case ends here.
    ASSERT_FALSE(journal_.empty()) << "no message was shown";
    EXPECT_EQ(journal_.front(), "message error ok: " + message);
    EXPECT_EQ(Count(CommitStatement()), 0u);
    EXPECT_TRUE(Has(TransactionEvent::kRollback));
    ExpectNothingCommitted();
    EXPECT_EQ(Files(), std::vector<std::string>{"ERRORQRY0307_14_05.SQL"});
  }
}

// A figure the server did not give (no row, NULL) proves nothing: a total
// missing before or after the batch is no match, and a lock answered
// without an integer is a protocol error, not another conversion at work.
TEST_F(ConversionOnServerTest, AnAnswerTheServerDidNotGiveIsNoMatch) {
  struct Case {
    const char* what;
    std::function<void(test::TdsPeer&)> arrange;
    Result result;
    const char* said;
  };
  const Case cases[] = {
      {"no expected total",
       [](test::TdsPeer& p) {
         p.SetNullableRows(ColumnTotalsBeforeQuery(kSafactTable, kSafact, false), {u"n", u"b", u"e"},
                           {{u"2", u"0.00", std::nullopt}});
         p.SetRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{u"2", u"0.00"}});
       },
       Result::kTotalsDiffer, "SAFACT.Monto (esperado , obtenido 0.00)"},
      {"no total after",
       [](test::TdsPeer& p) {
         p.SetNullableRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{u"2", std::nullopt}});
       },
       Result::kTotalsDiffer, "SAFACT.Monto (esperado 2.50, obtenido )"},
      {"no row count after",
       [](test::TdsPeer& p) {
         p.SetNullableRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{std::nullopt, u"2.50"}});
       },
       Result::kTotalsDiffer, "SAFACT (filas: antes 2, después )"},
      // Nor is a missing figure a zero: where zero is expected, of an empty
      // table or a column of zeros, only a zero given after the batch matches.
      {"an empty table, no total after",
       [](test::TdsPeer& p) {
         p.SetRows(ColumnTotalsBeforeQuery(kSafactTable, kSafact, false), {u"n", u"b", u"e"},
                   {{u"0", u"0.00", u"0.00"}});
         p.SetNullableRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{u"0", std::nullopt}});
       },
       Result::kTotalsDiffer, "SAFACT.Monto (esperado 0.00, obtenido )"},
      {"a column of zeros, no row after",
       [](test::TdsPeer& p) {
         p.SetRows(ColumnTotalsBeforeQuery(kSafactTable, kSafact, false), {u"n", u"b", u"e"},
                   {{u"2", u"0.00", u"0.00"}});
         p.SetRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {});
       },
       Result::kTotalsDiffer, "SAFACT.Monto (esperado 0.00, obtenido )"},
      {"no rows before, no row count after",
       [](test::TdsPeer& p) {
         p.SetRows(ColumnTotalsBeforeQuery(kSafactTable, kSafact, false), {u"n", u"b", u"e"},
                   {{u"0", u"0.00", u"0.00"}});
         p.SetNullableRows(ColumnTotalsAfterQuery(kSafactTable, kSafact), {u"n", u"a"}, {{std::nullopt, u"0.00"}});
       },
       Result::kTotalsDiffer, "SAFACT (filas: antes 0, después )"},
      {"a lock answered without a row", [](test::TdsPeer& p) { p.SetRows(u"SELECT @granted", {u"g"}, {}); },
       Result::kFailed, "ERROR EN LA EJECUCION DEL COMANDO"},
      {"a lock answered NULL",
       [](test::TdsPeer& p) { p.SetNullableRows(u"SELECT @granted", {u"g"}, {{std::nullopt}}); },
       Result::kFailed, "ERROR EN LA EJECUCION DEL COMANDO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    // A case that wrongly committed leaves no record to refuse the next one.
    peer_.DropExtendedProperties(u"ADMDB");
    RemoveFiles();
    const std::size_t from = peer_.batches().size();
    c.arrange(peer_);  // first: these answers win over Serve's
    Serve(false, u"3.0000", u"2.50");
    const ConversionOutcome outcome = RunReconciledConversion({false, false});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_NE(ToUtf8(outcome.message).find(c.said), std::string::npos) << ToUtf8(outcome.message);
    if (c.result == Result::kFailed) {
      EXPECT_NE(outcome.diagnostic.find("no dio el resultado del bloqueo"), std::string::npos) << outcome.diagnostic;
    }
    EXPECT_EQ(Count(CommitStatement(), from), 0u);
    ExpectNothingCommitted();
  }
}

// Each refusal comes before the batch: nothing is converted, recorded,
// committed or dumped, and the transaction is rolled back.
TEST_F(ConversionOnServerTest, RefusalsSendNoBatch) {
  struct Case {
    const char* name;
    std::function<void(test::TdsPeer&)> arrange;
    bool small_values;
    Result result;
    std::vector<const char*> said;
  };
  const Case cases[] = {
      {"nothing to convert", [](test::TdsPeer& p) { p.SetRows(ConversionCatalogueQuery(), {u"t", u"c"}, {}); },
       false, Result::kRefused, {"No hay columnas que convertir en ADMDB: ", "¿Es la base de datos de TORVA"}},
      {"nothing to convert under a case-sensitive collation",
       [](test::TdsPeer& p) {
         p.SetCollation(u"ADMDB", u"Latin1_General_CS_AS");
         p.SetRows(ConversionCatalogueQuery(), {u"t", u"c"}, {});
       },
       false, Result::kRefused, {"No hay columnas que convertir en ADMDB: ", "Latin1_General_CS_AS, distingue"}},
      {"small values on SQL Server 2008 R2", [](test::TdsPeer& p) { p.SetServerVersion(u"10.50.6000.34"); }, true,
       Result::kRefused, {"IIF", "SQL Server 10.50.6000.34 no tiene"}},
      {"a table another session holds", [](test::TdsPeer& p) { p.HoldTableLock(u"ADMDB", u"SAFACT"); }, false,
       Result::kRefused, {"otra sesión tiene bloqueada la tabla SAFACT", "no la liberó en 3 segundos"}},
      // Last, as what they change stays for the rest of the test.
      {"the record not allowed", [](test::TdsPeer& p) { p.DenyAlterDatabase(u"sa"); }, false, Result::kRefused,
       {"no permitió registrar la conversión", "permiso ALTER", "User does not have permission"}},
      {"converted a moment earlier",
       [](test::TdsPeer& p) {
         p.AddExtendedProperty(u"ADMDB", u"TORVA_CONVERSION_20260307_140001",
                               u"fecha=2026-03-07 14:00:01;variante=normal;version=9.0.3.6;login=x;host=y");
       },
       false, Result::kAlreadyConverted, {"ya fue convertida (2026-03-07 14:00:01)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearBehaviour();
    journal_.clear();
    c.arrange(peer_);
    Serve(c.small_values, u"3.0000", u"2.50");  // the rest of a server whose totals would add up
    const std::size_t properties = Records().size();
    const ConversionOutcome outcome = RunReconciledConversion({c.small_values, false});
    EXPECT_EQ(outcome.result, c.result);
    const std::string message = ToUtf8(outcome.message);
    for (const char* said : c.said) EXPECT_NE(message.find(said), std::string::npos) << message;
    EXPECT_NE(message.find("No se convirtió nada"), std::string::npos) << message;
    EXPECT_EQ(journal_, test::Journal{"message error ok: " + message});
    EXPECT_EQ(Count(u"McursorCA"), 0u);
    EXPECT_EQ(Count(CommitStatement()), 0u);
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    EXPECT_EQ(Records().size(), properties);
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
    EXPECT_TRUE(Files().empty());
    peer_.ReleaseTableLock(u"ADMDB", u"SAFACT");
    peer_.SetServerVersion(u"15.0.2000.5");
    peer_.SetCollation(u"ADMDB", u"SQL_Latin1_General_CP1_CI_AS");
  }
}

// A watch that, when the batch is about to be sent, runs a probe of the
// test's own on the same thread: what another session meets then.
class ProbingWatch : public platform::BatchWatch {
 public:
  explicit ProbingWatch(std::function<void()> probe) : probe_(std::move(probe)) {}
  int Watch(const std::function<void()>& run, std::function<void()>, platform::ProgressSource) override {
    probe_();
    run();
    return 0;
  }

 private:
  std::function<void()> probe_;
};

// Tables the server holds as data, nothing answered in advance: the
// catalogue, the totals before and after and what the batch does to each
// row are the server's own, so the proof meets the server's arithmetic.
TEST_F(ConversionOnServerTest, TablesHeldAsDataAreConvertedAndProvenOrLeftAsTheyWere) {
  const test::TableRows saclie = test::SmallSuite()[0].rows;
  const test::TableRows safact = test::SmallSuite()[1].rows;
  struct Case {
    const char* name;
    bool small_values, rehearsal;
    std::u16string safact_check;  // a CHECK on SAFACT, empty for none
    Result result;
    test::TableRows saclie, safact;
  };
  const Case cases[] = {
      {"plain", false, false, u"", Result::kCommitted,
       {{u"1.0000", u"0.00"}, {u"1.5000", u"0.00"}, {u"0.5000", u"0.00"}}, {{u"1.20"}, {u"1.30"}}},
      // Credito's 0.00 is below 10000: 0.10; its NULL stays out of the rule.
      {"small values", true, false, u"", Result::kCommitted,
       {{u"1.0000", u"0.10"}, {u"1.5000", u"0.10"}, {u"0.5000", u"0.00"}}, {{u"1.20"}, {u"1.30"}}},
      {"rehearsal", false, true, u"", Result::kRehearsed, saclie, safact},
      // The server refuses SAFACT's UPDATE after SACLIE's went through: all
      // of it is rolled back.
      {"refused by a CHECK", false, false, u"Monto >= 100", Result::kFailed, saclie, safact},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case.
    const std::u16string database = u"SUITE" + FromUtf8(std::to_string(++n));
    ServerConnectionString = u"Provider=SQLNCLI11.1;User ID=sa;password=s3cret;Initial Catalog=" + database +
                             u";Data Source=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u";";
    test::ServeSuiteTables(peer_, {test::SmallSuite()[0]}, database);
    test::UserTable invoices{u"dbo", u"SAFACT", {{u"Monto", u"decimal(18,2)"}}, safact, {}};
    if (!c.safact_check.empty()) invoices.checks.push_back({u"CK_SAFACT_Monto", c.safact_check});
    peer_.CreateTable(database, invoices);

    ConversionOptions options{c.small_values, false};
    options.rehearsal = c.rehearsal;
    const ConversionOutcome outcome = RunReconciledConversion(options);
    EXPECT_EQ(outcome.result, c.result) << ToUtf8(outcome.message) << outcome.diagnostic;
    EXPECT_EQ(peer_.ReadTable(database, u"dbo", u"SACLIE"), c.saclie);
    EXPECT_EQ(peer_.ReadTable(database, u"dbo", u"SAFACT"), c.safact);
    EXPECT_EQ(peer_.ExtendedProperties(database).size(), c.result == Result::kCommitted ? 1u : 0u);
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
  }
}

// Variable and cursor names follow the instance's collation: under a
// case-sensitive one the batch (@FieldName declared, @fieldName used) does
// not compile. It is refused before anything is locked; one pass, which
// has no variables and no cursor, runs.
TEST_F(ConversionOnServerTest, ACaseSensitiveServerRefusesTheBatchBeforeTheLock) {
  Serve(false, u"3.0000", u"2.50");
  test::AnswerTableFacts(peer_);
  peer_.SetServerCollation(u"Latin1_General_CS_AS");
  const ConversionOutcome refused = RunReconciledConversion({false, false});
  EXPECT_EQ(refused.result, Result::kRefused);
  EXPECT_NE(ToUtf8(refused.message).find("la intercalación del servidor, Latin1_General_CS_AS"), std::string::npos)
      << ToUtf8(refused.message);
  EXPECT_EQ(Position(u"sp_getapplock"), std::u16string::npos) << "nothing locked";
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
  ConversionOptions one_pass{false, false};
  one_pass.one_pass = true;
  const ConversionOutcome converted = RunReconciledConversion(one_pass);
  EXPECT_EQ(converted.result, Result::kCommitted) << ToUtf8(converted.message) << converted.diagnostic;
}

// A deadlock between hours of converting and a user's transaction of the
// suite must cost the user's: the conversion's transaction begins with the
// highest deadlock priority of the usual names.
TEST_F(ConversionOnServerTest, TheConversionIsNoDeadlockVictim) {
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  EXPECT_EQ(peer_.TransactionDeadlockPriorities(), std::vector<int>{5}) << "HIGH is 5; NORMAL, the default, 0";
}

// From the totals before the batch to the commit, no other session can
// read, let alone change, a converted table: the proof is of exactly the
// rows it read.
TEST_F(ConversionOnServerTest, TheConvertedTablesStayLockedUntilTheCommit) {
  Serve(false, u"3.0000", u"2.50");
  std::unique_ptr<platform::DbSession> other = database_.CreateSession();
  other->Open(ServerConnectionString);
  const auto read = [&](const std::u16string& table) {
    try {
      other->Query(u"SET LOCK_TIMEOUT 0; SELECT COUNT_BIG(*) FROM [" + table + u"]");
      return 0;
    } catch (const platform::DatabaseError& error) {
      return error.server_error();
    }
  };
  std::vector<int> during;
  ProbingWatch watch([&] { during = {read(u"SACLIE"), read(u"SAFACT"), read(u"SAPROD")}; });
  ConversionOptions options{false, false};
  options.watch = &watch;
  const ConversionOutcome outcome = RunReconciledConversion(options);
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  // Both converted tables were held; the one it does not convert was not.
  EXPECT_EQ(during, (std::vector<int>{1222, 1222, 0}));
  EXPECT_EQ(read(u"SAFACT"), 0) << "released by the commit";
  other->Close();
}

// Another conversion of the database holds the lock: this one is told at
// once instead of waiting for the other to end.
TEST_F(ConversionOnServerTest, ALockHeldByAnotherSessionIsRefusedAtOnce) {
  Serve(false, u"3.0000", u"2.50");
  std::unique_ptr<platform::DbSession> other = database_.CreateSession();
  other->Open(ServerConnectionString);
  EXPECT_EQ(other->Query(u"BEGIN TRANSACTION; DECLARE @granted int; "
                         u"EXEC @granted = sp_getapplock @Resource = N'torva-convertidor:ADMDB', "
                         u"@LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 0; "
                         u"SELECT @granted"),
            (platform::DbRows{{u"0"}}));
  auto conversion = std::async(std::launch::async, [] { return RunReconciledConversion({false, false}); });
  const bool answered = conversion.wait_for(kPatience) == std::future_status::ready;
  // Ends the other transaction: a conversion that waited for it goes on.
  other->Close();
  const ConversionOutcome outcome = conversion.get();
  EXPECT_TRUE(answered) << "the conversion waited for the lock instead of being refused";
  EXPECT_EQ(outcome.result, Result::kLocked);
  EXPECT_EQ(Count(u"McursorCA"), 0u);
  EXPECT_TRUE(Records().empty());
}

// Logins a SQL Server allows, quotes and brackets among them: the record's
// literals carry them, and the record reads back as the program wrote it.
TEST_F(ConversionOnServerTest, TheRecordCarriesAnyLoginExactly) {
  int n = 0;
  for (const std::u16string login : {u"o'brien", u"ad]min'--", u"Ωμέγα"}) {
    SCOPED_TRACE(ToUtf8(login));
    peer_.ClearBehaviour();
    RemoveFiles();
    LaterMinute(n++);
    UseLogin(u"SQLNCLI11.1", login);
    Serve(false, u"3.0000", u"2.50");
    const ConversionOutcome outcome = RunReconciledConversion({false, true});
    ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
    const std::vector<test::ExtendedProperty> kept = Records();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().name, outcome.record_name);
    const auto parsed = ParseConversionRecord(kept.back().value);
    ASSERT_TRUE(parsed.has_value()) << ToUtf8(kept.back().value);
    EXPECT_EQ(parsed->login, login);
    EXPECT_EQ(outcome.login, login);
  }
}

// Only a name that the bracketed pattern matches is a conversion: an
// unbracketed _ would let any character stand for the underscores.
TEST_F(ConversionOnServerTest, APropertyThatOnlyLooksLikeARecordIsNoEarlierConversion) {
  peer_.AddExtendedProperty(u"ADMDB", u"TORVAXCONVERSIONX1", u"fecha=2026-03-01 09:00:00");
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  EXPECT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message);
}

TEST_F(ConversionOnServerTest, AnEarlierConversionAllowedAgainConverts) {
  peer_.AddExtendedProperty(u"ADMDB", u"TORVA_CONVERSION_20250101_000000", u"x");
  Serve(false, u"3.0000", u"2.50");
  EXPECT_EQ(RunReconciledConversion({false, true}).result, Result::kCommitted);
  EXPECT_EQ(Count(u"McursorCA"), 1u);
  EXPECT_EQ(Records().size(), 2u);
}

// The commit is believed only when a new session finds the record: what
// the answer to the COMMIT said, or that none came, decides nothing.
TEST_F(ConversionOnServerTest, TheCommitIsSettledByANewSessionReadingTheRecord) {
  struct Case {
    const char* what;
    std::u16string provider;
    std::function<void(test::TdsPeer&)> arrange;
    Result result;
    std::vector<const char*> said;
  };
  const Case cases[] = {
      {"acknowledged but not kept", u"SQLNCLI11.1",
       [](test::TdsPeer& p) { p.AcknowledgeCommitsWithoutCommitting(true); }, Result::kNotCommitted,
       {"El servidor aceptó la confirmación, pero la conversión NO quedó confirmada", "ningún monto cambió"}},
      {"refused (log full)", u"SQLNCLI11.1",
       [](test::TdsPeer& p) {
         p.FailStatementsContaining(u"COMMIT TRANSACTION", 9002,
                                    u"The transaction log for database 'ADMDB' is full due to 'LOG_BACKUP'.");
       },
       Result::kNotCommitted,
       {"El servidor rechazó la confirmación (", "is full due to 'LOG_BACKUP'", "NO quedó confirmada"}},
      {"lost before it", u"SQLNCLI11.1", [](test::TdsPeer& p) { p.DropConnectionAtCommit(true); },
       Result::kNotCommitted, {"Se perdió la conexión durante la confirmación", "NO quedó confirmada"}},
      {"lost before it, TDS 7.1", u"SQLOLEDB", [](test::TdsPeer& p) { p.DropConnectionAtCommit(true); },
       Result::kNotCommitted, {"Se perdió la conexión durante la confirmación", "NO quedó confirmada"}},
      {"lost after it", u"SQLNCLI11.1", [](test::TdsPeer& p) { p.DropConnectionAfterCommit(true); },
       Result::kCommitted, {"Se perdió la conexión durante la confirmación", "SÍ quedó confirmada"}},
      {"lost after it, TDS 7.1", u"SQLOLEDB", [](test::TdsPeer& p) { p.DropConnectionAfterCommit(true); },
       Result::kCommitted, {"Se perdió la conexión durante la confirmación", "SÍ quedó confirmada"}},
      // Where reads see the last committed version, only a locking read
      // waits for a commit the server is still writing.
      {"lost while the server still commits", u"SQLNCLI11.1",
       [](test::TdsPeer& p) {
         p.SetReadCommittedSnapshot(u"ADMDB", true);
         p.SettleCommitAfterDrop(2s);
       },
       Result::kCommitted, {"SÍ quedó confirmada"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    LaterMinute(static_cast<int>(&c - cases));
    peer_.SetReadCommittedSnapshot(u"ADMDB", false);
    RemoveFiles();
    journal_.clear();
    UseLogin(c.provider, u"sa");
    Serve(false, u"3.0000", u"2.50");
    c.arrange(peer_);
    const std::size_t records_before = Records().size();
    const int connections_before = peer_.connections_accepted();
    const ConversionOutcome outcome = RunReconciledConversion({false, true});
    EXPECT_EQ(outcome.result, c.result);
    const std::string message = ToUtf8(outcome.message);
    for (const char* said : c.said) EXPECT_NE(message.find(said), std::string::npos) << message;
    // The answer came from a second connection.
    EXPECT_EQ(peer_.connections_accepted(), connections_before + 2);
    EXPECT_EQ(Count(ConversionRecordQuery(outcome.record_name)), 1u);
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
    EXPECT_EQ(Records().size(), records_before + (outcome.committed() ? 1 : 0));
    // A report only for a conversion that is in the books.
    EXPECT_EQ(!Files().empty(), outcome.committed());
    EXPECT_EQ(journal_.size(), 1u);
  }
}

// When not even a new session can tell, the program says so and names the
// record to look for.
TEST_F(ConversionOnServerTest, ACommitNobodyCanConfirmIsSaidToBeUnknown) {
  Serve(false, u"3.0000", u"2.50");
  peer_.DropConnectionAtCommit(true);
  // The conversion's own login gets in; the one that would look for the
  // record does not.
  peer_.RefuseLoginsAfter(1);
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  EXPECT_EQ(outcome.result, Result::kCommitUnknown);
  EXPECT_NE(ToUtf8(outcome.message).find("no se pudo comprobar"), std::string::npos) << ToUtf8(outcome.message);
  EXPECT_NE(ToUtf8(outcome.message).find(ToUtf8(outcome.record_name)), std::string::npos);
  EXPECT_NE(outcome.diagnostic.find("Login failed"), std::string::npos) << outcome.diagnostic;
  EXPECT_TRUE(Files().empty());
}

// The ODBC layer as the program gets it, noting the command time-out each
// session's statements were sent under: a limit the driver keeps on the
// client's side, which the server never sees.
class TimeOutsNoted : public platform::Database {
 public:
  struct Sent {
    std::u16string text;
    std::optional<int> timeout;  // none: never set, the driver's default
  };

  explicit TimeOutsNoted(platform::Database& real) : real_(real) {}

  std::unique_ptr<platform::DbConnection> CreateConnection() override { return real_.CreateConnection(); }
  std::unique_ptr<platform::DbCommand> CreateCommand() override { return real_.CreateCommand(); }
  platform::DbTarget DescribeTarget(const std::u16string& connection_string) override {
    return real_.DescribeTarget(connection_string);
  }
  std::unique_ptr<platform::DbSession> CreateSession() override {
    return std::make_unique<Session>(real_.CreateSession(), *this);
  }

  std::vector<Sent> Statements() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  class Session : public platform::DbSession {
   public:
    Session(std::unique_ptr<platform::DbSession> real, TimeOutsNoted& notes)
        : real_(std::move(real)), notes_(notes) {}
    void Open(const std::u16string& connection_string) override { real_->Open(connection_string); }
    void OpenOn(platform::DbConnection& connection) override { real_->OpenOn(connection); }
    void SetCommandTimeout(int seconds) override {
      timeout_ = seconds;
      real_->SetCommandTimeout(seconds);
    }
    void Execute(const std::u16string& text) override {
      notes_.Note(text, timeout_);
      real_->Execute(text);
    }
    platform::DbRows Query(const std::u16string& text) override {
      notes_.Note(text, timeout_);
      return real_->Query(text);
    }
    std::vector<platform::DbRows> QueryEach(const std::vector<std::u16string>& statements) override {
      for (const std::u16string& statement : statements) notes_.Note(statement, timeout_);
      return real_->QueryEach(statements);
    }
    void Rollback() noexcept override { real_->Rollback(); }
    void Cancel() noexcept override { real_->Cancel(); }
    bool Broken() noexcept override { return real_->Broken(); }
    void Close() noexcept override { real_->Close(); }
    void CloseConnection() noexcept override { real_->CloseConnection(); }

   private:
    std::unique_ptr<platform::DbSession> real_;
    TimeOutsNoted& notes_;
    std::optional<int> timeout_;
  };

  void Note(const std::u16string& text, std::optional<int> timeout) {
    std::lock_guard lock(mutex_);
    sent_.push_back({text, timeout});
  }

  platform::Database& real_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// How long the driver lets each statement run: the batch as long as it
// takes; the confirming read for longer than the lock wait its statement
// carries (so that the server's 1222 comes first, and says the record is
// still held), far beyond the 30 s a session gets by default, but not for
// ever: a transaction left open would hold the record as long as it lives.
TEST_F(ConversionOnServerTest, EachStatementRunsUnderTheTimeOutItsWaitNeeds) {
  TimeOutsNoted noted(database_);
  platform_.services.database = &noted;
  platform_.Apply();
  Serve(false, u"3.0000", u"2.50");
  const ConversionOutcome outcome = RunReconciledConversion({false, false});
  ASSERT_EQ(outcome.result, Result::kCommitted) << ToUtf8(outcome.message) << outcome.diagnostic;
  const std::vector<TimeOutsNoted::Sent> sent = noted.Statements();
  const auto first_with = [&](const std::u16string& needle) {
    return std::find_if(sent.begin(), sent.end(),
                        [&](const TimeOutsNoted::Sent& s) { return s.text.find(needle) != std::u16string::npos; });
  };
  const auto batch = first_with(u"McursorCA");
  ASSERT_NE(batch, sent.end());
  ASSERT_TRUE(batch->timeout.has_value()) << "the batch ran under the driver's default of 30 s";
  EXPECT_EQ(*batch->timeout, 0);

  const auto confirming = first_with(u"REPEATABLE READ");
  ASSERT_NE(confirming, sent.end());
  ASSERT_TRUE(confirming->timeout.has_value()) << "the confirmation ran under the driver's default of 30 s";
  const int seconds = *confirming->timeout;
  EXPECT_NE(seconds, 0) << "a confirmation without a time-out may wait for ever";
  const std::size_t at = confirming->text.find(u"SET LOCK_TIMEOUT ");
  ASSERT_NE(at, std::u16string::npos) << ToUtf8(confirming->text);
  const long long lock_wait_ms = std::stoll(ToUtf8(confirming->text.substr(at + 17, 12)));
  EXPECT_GT(lock_wait_ms, 30000);
  EXPECT_GT(seconds * 1000LL, lock_wait_ms) << "the driver would give up before the server says the record is held";
}

// A watch that, like an interrupt during the batch, cancels it from
// another thread once the server has it.
class InterruptingWatch : public platform::BatchWatch {
 public:
  explicit InterruptingWatch(test::TdsPeer& peer) : peer_(peer) {}
  int Watch(const std::function<void()>& run, std::function<void()> cancel, platform::ProgressSource) override {
    std::atomic<bool> interrupted{false};
    std::thread interrupt([&] {
      peer_.WaitForBatchContaining(u"McursorCA", std::chrono::seconds(10));
      interrupted = true;
      cancel();
    });
    run();
    interrupt.join();
    return interrupted ? 2 : 0;
  }

 private:
  test::TdsPeer& peer_;
};

TEST_F(ConversionOnServerTest, AnInterruptDuringTheBatchCancelsItAndRollsBack) {
  Serve(false, u"3.0000", u"2.50");
  peer_.DelayBatchesContaining(u"McursorCA", std::chrono::seconds(30));
  InterruptingWatch watch(peer_);
  ConversionOptions options{false, false};
  options.watch = &watch;
  const auto started = std::chrono::steady_clock::now();
  const ConversionOutcome outcome = RunReconciledConversion(options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(outcome.result, Result::kInterrupted);
  EXPECT_EQ(outcome.signal, 2);
  EXPECT_NE(ToUtf8(outcome.message).find("no se confirmó nada"), std::string::npos);
  EXPECT_EQ(peer_.attentions(), 1);
  EXPECT_TRUE(Has(TransactionEvent::kRollback));
  EXPECT_TRUE(peer_.commit_positions().empty());
  EXPECT_EQ(Position(ColumnTotalsAfterQuery(kSaclieTable, kSaclie)), std::u16string::npos);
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
