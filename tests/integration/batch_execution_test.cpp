// "Ejecutar" through the real database layer: unixODBC and FreeTDS to the TDS
// peer on loopback.

#include "conversion/batch_execution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "conversion/conversion_window.h"
#include "platform/error.h"
#include "platform/odbc/odbc_database.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

using test::TransactionEvent;
using testing::ElementsAre;

// The journal line that ErrorBoxes counts, one per error box shown.
constexpr char kErrorBox[] = "message error ok: ERROR EN LA EJECUCION DEL COMANDO";

// Runs the batch code against the TDS peer through the real ODBC layer, with a fake UI that writes
// to journal_. Members are built in declaration order, so journal_ exists before ui_ takes it.
// peer_, built first and destroyed last, outlives every connection the database layer holds.
class BatchOnServerTest : public testing::Test {
 protected:
  BatchOnServerTest() : ui_(journal_) {
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    // Apply comes after both services are set, so the platform sees this fixture's UI and
    // database.
    platform_.Apply();
    // The global connection string points at this fixture's peer. The destructor clears it, so no
    // later test inherits it.
    ServerConnectionString = ConnectionString(u"SQLNCLI11.1");
    // Appending an empty element makes the path end with a separator.
    TempoPath = FromUtf8((folder_.path() / "").string());
  }
  ~BatchOnServerTest() override { ServerConnectionString.clear(); }

  std::u16string ConnectionString(const std::u16string& provider) const {
    return u"Provider=" + provider + u";Persist Security Info=False;User ID=sa;password=s3cret;" +
           u"Initial Catalog=ADMDB;Data Source=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u";";
  }

  // The batches that carry the conversion, without the driver's own.
  std::vector<std::u16string> ConversionBatches() const {
    std::vector<std::u16string> found;
    for (const std::u16string& batch : peer_.batches()) {
      // Only the conversion script carries this marker; the statements the driver sends on its own
      // do not.
      if (batch.find(u"McursorCA") != std::u16string::npos) found.push_back(batch);
    }
    return found;
  }

  bool Has(TransactionEvent event) const {
    const std::vector<TransactionEvent> events = peer_.transactions();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::vector<std::filesystem::path> Dumps() const {
    std::vector<std::filesystem::path> dumps;
    // Every entry in the temporary folder counts, so the folder must hold nothing but dumps.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) dumps.push_back(entry.path());
    return dumps;
  }

  int ErrorBoxes() const { return static_cast<int>(std::count(journal_.begin(), journal_.end(), kErrorBox)); }

  test::TdsPeer peer_;
  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  platform::odbc::OdbcDatabase database_;
};

TEST_F(BatchOnServerTest, TheServerReceivesThePrefixAndTheScriptInOneCommittedTransaction) {
  // Both script variants run, each in its own call. Two calls give two conversion batches and two
  // accepted connections.
  for (bool small_values : {false, true}) {
    ExecuteSqlBatch(BuildConversionScript(small_values));
    const std::vector<std::u16string> batches = ConversionBatches();
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.back(), u"SET DATEFORMAT YMD \r" + BuildConversionScript(small_values));
  }
  EXPECT_EQ(ConversionBatches().size(), 2u);
  EXPECT_TRUE(Has(TransactionEvent::kCommit));
  EXPECT_FALSE(Has(TransactionEvent::kRollback));
  EXPECT_EQ(ErrorBoxes(), 0);
  EXPECT_TRUE(Dumps().empty());
  // Each call had a connection of its own, closed when it returned.
  EXPECT_EQ(peer_.connections_accepted(), 2);
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, std::chrono::seconds(10)));
}

TEST_F(BatchOnServerTest, TheLoginCarriesTheCredentialsAndTheProviderVersion) {
  struct Case {
    std::u16string provider;
    std::uint32_t tds_version;
  };
  // Each provider name must lead to its own TDS version in the login record.
  for (const Case& c : {Case{u"SQLNCLI11.1", 0x74000004u}, Case{u"SQLOLEDB", 0x71000001u}}) {
    ServerConnectionString = ConnectionString(c.provider);
    ExecuteSqlBatch(u"SELECT 1");
    const test::LoginRecord login = peer_.logins().back();
    EXPECT_EQ(login.user, u"sa");
    EXPECT_EQ(login.password, u"s3cret");
    EXPECT_EQ(login.database, u"ADMDB");
    EXPECT_EQ(login.tds_version, c.tds_version);
    EXPECT_FALSE(login.integrated_security);
  }
}

// With no text, no connection is opened and nothing is shown.
TEST_F(BatchOnServerTest, AnEmptyBatchNeverConnects) {
  ExecuteSqlBatch(u"");
  EXPECT_EQ(peer_.connections_accepted(), 0);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(BatchOnServerTest, EveryKindOfFailureGivesTheBoxOnceARollbackAndTheDump) {
  const std::u16string script = BuildConversionScript(false);
  std::string expected_dump;
  // Rebuilds the dump the code must write: each piece ending in '\r' becomes a line ending in
  // "\r\n". For "A\rB\r" that is "A\r\nB\r\n"; text after the last '\r' is not included.
  for (std::size_t start = 0, end; (end = script.find(u'\r', start)) != std::u16string::npos; start = end + 1) {
    expected_dump += ToUtf8(script.substr(start, end - start)) + "\r\n";
  }
  struct Case {
    const char* name;
    void (*arrange)(test::TdsPeer&);
    bool rollback_seen;  // a dropped connection leaves the rollback to the server
  };
  const Case cases[] = {
      {"error answered", [](test::TdsPeer& p) { p.FailBatchesContaining(u"McursorCA"); }, true},
      {"error after the first result", [](test::TdsPeer& p) { p.FailAfterFirstResult(u"McursorCA"); }, true},
      {"connection dropped", [](test::TdsPeer& p) { p.DropConnectionOnBatchContaining(u"McursorCA"); }, false},
      {"login refused", [](test::TdsPeer& p) { p.RefuseLogins(true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // peer_, journal_ and the folder live across all cases, so each one starts by clearing what
    // the previous case left.
    peer_.ClearBehaviour();
    peer_.RefuseLogins(false);
    journal_.clear();
    for (const auto& dump : Dumps()) std::filesystem::remove(dump);
    // Only events after this count belong to this case; the slice below drops earlier ones.
    const std::size_t transactions_before = peer_.transactions().size();
    c.arrange(peer_);
    ExecuteSqlBatch(script);
    EXPECT_EQ(ErrorBoxes(), 1);
    const std::vector<std::filesystem::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    // The name is compared as a whole, so its exact form matters.
    EXPECT_EQ(dumps[0].filename().string(), "ERRORQRY0307_14_05.SQL");
    EXPECT_EQ(test::ReadBytes(dumps[0]), expected_dump);
    const std::vector<TransactionEvent> events = peer_.transactions();
    const std::vector<TransactionEvent> during(events.begin() + static_cast<long>(transactions_before), events.end());
    EXPECT_EQ(std::count(during.begin(), during.end(), TransactionEvent::kCommit), 0);
    if (c.rollback_seen) {
      EXPECT_EQ(std::count(during.begin(), during.end(), TransactionEvent::kRollback), 1);
    }
  }
}

// The error box is shown first; writing the dump then fails, and that FileError leaves
// ExecuteSqlBatch. No file is created, and the connection still closes.
TEST_F(BatchOnServerTest, AMissingDumpFolderGivesTheBoxThenTheFileError) {
  peer_.FailBatchesContaining(u"SELECT");
  TempoPath = FromUtf8((folder_ / "missing" / "").string());
  EXPECT_THROW(ExecuteSqlBatch(u"SELECT 1"), platform::FileError);
  EXPECT_EQ(ErrorBoxes(), 1);
  EXPECT_TRUE(Dumps().empty());
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, std::chrono::seconds(10)));
}

TEST_F(BatchOnServerTest, EjecutarInTheWindowConvertsOnTheServer) {
  test::FakeConversionView view(journal_);
  TForm4 form(view);
  // The peer is given answers for the checks and the totals, so OkBtnClick reaches the conversion
  // and its success message.
  test::AnswerPreflight(peer_);  // the checks before "Ejecutar" find no risk
  test::AnswerConversion(peer_);  // and the totals add up
  view.checked = true;
  form.OkBtnClick();
  ASSERT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(ConversionBatches()[0], u"SET DATEFORMAT YMD \r" + BuildConversionScript(true));
  EXPECT_EQ(journal_.back(), "message plain ok: Proceso concluido!");
  EXPECT_TRUE(Has(TransactionEvent::kCommit));
  // The record was written inside the transaction, before its commit.
  const auto batches = peer_.batches();
  const auto record = std::find_if(batches.begin(), batches.end(), [](const std::u16string& b) {
    return b.find(u"sp_addextendedproperty") != std::u16string::npos;
  });
  ASSERT_NE(record, batches.end());
  ASSERT_EQ(peer_.commit_positions().size(), 1u);
  // A record batch that comes after the commit would fail this; it must come before the one
  // commit.
  EXPECT_LT(static_cast<std::size_t>(record - batches.begin()), peer_.commit_positions()[0]);
}

}  // namespace
}  // namespace torva
