// The TDS peer driven by the real client stack: unixODBC and the FreeTDS
// driver, with the connection string and calls the product uses.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "tds_peer.h"

namespace torva::test {

// Readable test output for UTF-16 text and events.
inline void PrintTo(const std::u16string& text, std::ostream* os) {
  *os << '"' << ToUtf8(text) << '"';
}
// Printed by name so that a failed ElementsAre on the peer's transaction list reads as kBegin,
// kCommit and so on; a value outside the three cases prints nothing, because the switch has no
// default.
inline void PrintTo(TransactionEvent event, std::ostream* os) {
  switch (event) {
    case TransactionEvent::kBegin:
      *os << "kBegin";
      break;
    case TransactionEvent::kCommit:
      *os << "kCommit";
      break;
    case TransactionEvent::kRollback:
      *os << "kRollback";
      break;
  }
}

namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Generous: only to keep a broken test from hanging, never to time anything.
constexpr auto kLimit = 10s;

// SQL_SUCCESS_WITH_INFO counts as success: the call did its work and only left diagnostic records
// behind.
bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Each char16_t becomes one SQLWCHAR, so a character outside the BMP stays a surrogate pair of two
// units; the trailing zero lets callers pass SQL_NTS instead of a length.
std::vector<SQLWCHAR> Wide(std::u16string_view text) {
  std::vector<SQLWCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

// The port is written in decimal and spliced in with the TDS version, e.g. port 1433 and version
// 7.4 give "...;Port=1433;...;TDS_Version=7.4;"; the user, password, database and server here are
// the values RecordsTheLoginFields expects the peer to have recorded.
std::u16string ConnectionString(std::uint16_t port, std::u16string_view version) {
  return u"Driver=FreeTDS;Server=127.0.0.1;Port=" + FromUtf8(std::to_string(port)) +
         u";Database=ADMDB;UID=sa;PWD=secret;TDS_Version=" + std::u16string(version) +
         u";";
}

// One diagnostic record: state is the five-character SQLSTATE and native is the server's error
// number, which the tests match, e.g. 18456 for a refused login.
struct Diagnostic {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

// Records are numbered from 1 and read until SQLGetDiagRecW stops succeeding, which happens past
// the last record; state has room for five characters plus the terminator, and length is clamped
// to 1023 because it reports the full message length even when the message was cut to fit the
// buffer.
std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> found;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!Succeeded(rc)) break;
    found.push_back({ToUtf8(std::u16string(state, state + 5)), native,
                     ToUtf8(std::u16string(message, message + std::min<SQLSMALLINT>(
                                                          length, 1023)))});
  }
  return found;
}

// One line per record in the form "[SQLSTATE] (native) message", used both as assertion output and
// as the text that HasSubstr searches.
std::string Describe(const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const auto& d : diagnostics) {
    text += "[" + d.state + "] (" + std::to_string(d.native) + ") " + d.message + "\n";
  }
  return text;
}

// One environment and one connection, as the product opens them.
class Connection {
 public:
  // The ODBC 3 version must be set on the environment before a connection handle is allocated from
  // it, and the login timeout must be set before connecting; the return codes are not checked
  // here, so a failure shows up in Open.
  Connection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(15)), 0);
  }
  // Disconnects only after a successful Open, and frees the connection handle before the
  // environment handle it was allocated from.
  ~Connection() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // SQL_DRIVER_NOPROMPT keeps the driver from asking for anything; out receives the completed
  // connection string, which is not used, and connected_ follows the result so the destructor
  // knows whether to disconnect.
  SQLRETURN Open(std::uint16_t port, std::u16string_view version = u"7.4") {
    auto text = Wide(ConnectionString(port, version));
    SQLWCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, out,
                                     static_cast<SQLSMALLINT>(std::size(out)),
                                     &out_length, SQL_DRIVER_NOPROMPT);
    connected_ = Succeeded(rc);
    return rc;
  }

  // ODBC passes integer attribute values in the pointer argument, hence the cast; turning
  // autocommit off makes the driver open a transaction, as
  // RecordsCommitAndRollbackWithoutAutocommit expects.
  SQLRETURN SetAutocommit(bool on) {
    return SQLSetConnectAttrW(
        dbc_, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON
                                                             : SQL_AUTOCOMMIT_OFF)),
        0);
  }
  // completion is SQL_COMMIT or SQL_ROLLBACK and applies to every statement on this connection.
  SQLRETURN EndTransaction(SQLSMALLINT completion) {
    return SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  }

  SQLHDBC handle() const { return dbc_; }
  std::vector<Diagnostic> diagnostics() const {
    return Diagnostics(SQL_HANDLE_DBC, dbc_);
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class Statement {
 public:
  // The statement handle belongs to the connection's handle, so the Connection must outlive this
  // object and should already be open.
  explicit Statement(const Connection& connection) {
    SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt_);
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The timeout is in seconds and travels in the pointer argument like other integer attributes.
  SQLRETURN SetQueryTimeout(SQLULEN seconds) {
    return SQLSetStmtAttrW(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(seconds), 0);
  }

  SQLRETURN Execute(std::u16string_view text) {
    auto wide = Wide(text);
    return SQLExecDirectW(stmt_, wide.data(), SQL_NTS);
  }

  // What the product does with a batch: execute it, then move through every
  // result until there are no more. Gives each call's return code; the
  // diagnostics of the first failure are kept in failure().
  std::vector<SQLRETURN> ExecuteAll(std::u16string_view text) {
    // The first code comes from the execute itself, and the loop is capped at 50 codes so that a
    // driver that never says SQL_NO_DATA cannot loop forever.
    std::vector<SQLRETURN> codes{Execute(text)};
    while (codes.size() < 50) {
      // Diagnostics are copied right after the first SQL_ERROR, because the next ODBC call on the
      // handle clears them.
      if (codes.back() == SQL_ERROR && failure_.empty()) failure_ = diagnostics();
      if (codes.back() == SQL_NO_DATA || codes.back() == SQL_INVALID_HANDLE) break;
      // An error from the execute does not end the loop, since the batch may still have results;
      // an error from SQLMoreResults does. E.g. "UPDATE dbo.NoExiste ..." gives {SQL_ERROR,
      // SQL_NO_DATA}, with failure() holding error 208.
      if (codes.back() == SQL_ERROR && codes.size() > 1) break;
      codes.push_back(SQLMoreResults(stmt_));
    }
    return codes;
  }

  SQLHSTMT handle() const { return stmt_; }
  std::vector<Diagnostic> diagnostics() const {
    return Diagnostics(SQL_HANDLE_STMT, stmt_);
  }
  // Empty when no call in ExecuteAll returned SQL_ERROR.
  const std::vector<Diagnostic>& failure() const { return failure_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<Diagnostic> failure_;
};

// name is the TDS_Version put into the connection string, and wire is the version number the peer
// is expected to record from the login.
struct Version {
  const char16_t* name;
  std::uint32_t wire;
};
void PrintTo(const Version& version, std::ostream* os) { *os << ToUtf8(version.name); }

// Each test gets a freshly constructed peer, and the tests connect to it through peer_.port().
class TdsPeerVersionTest : public ::testing::TestWithParam<Version> {
 protected:
  TdsPeer peer_;
};

// Each TEST_P below runs once for TDS 7.4 and once for TDS 7.1.
INSTANTIATE_TEST_SUITE_P(Versions, TdsPeerVersionTest,
                         ::testing::Values(Version{u"7.4", 0x74000004u},
                                           Version{u"7.1", 0x71000001u}),
                         [](const auto& param_info) {
                           // Test names are chosen by wire value; any value other than 0x74000004
                           // is named Tds71.
                           return param_info.param.wire == 0x74000004u ? "Tds74" : "Tds71";
                         });

class TdsPeerTest : public ::testing::Test {
 protected:
  TdsPeer peer_;
};

// Runs f on a thread of its own and gives its result as a future whose
// destructor does not wait, so that a call that never returns fails the test
// instead of hanging it.
template <typename F>
auto Detached(F f) -> std::future<decltype(f())> {
  using Result = decltype(f());
  // The promise is shared with the thread so it outlives this call; a future from get_future,
  // unlike one from std::async, does not block in its destructor, so the test can give up on
  // wait_for and leave the thread running.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  std::thread([promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  }).detach();
  return future;
}

// A batch without result rows comes back as SQL_NO_DATA from FreeTDS when
// the server reports no row count; that is success too.
bool Completed(SQLRETURN rc) { return Succeeded(rc) || rc == SQL_NO_DATA; }

// The connection lives in an inner scope so that, once it is destroyed and disconnects, the peer
// can be seen to reach zero open connections without having accepted another one.
TEST_P(TdsPeerVersionTest, RecordsTheLoginFields) {
  {
    Connection connection;
    SQLRETURN rc = connection.Open(peer_.port(), GetParam().name);
    ASSERT_TRUE(Succeeded(rc)) << Describe(connection.diagnostics());

    auto logins = peer_.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, u"sa");
    EXPECT_EQ(logins[0].password, u"secret");
    EXPECT_EQ(logins[0].database, u"ADMDB");
    EXPECT_EQ(logins[0].server_name, u"127.0.0.1");
    EXPECT_EQ(logins[0].tds_version, GetParam().wire);
    EXPECT_FALSE(logins[0].integrated_security);
    EXPECT_EQ(peer_.connections_accepted(), 1);
    EXPECT_EQ(peer_.open_connections(), 1);
    // Logging in alone sends no batch with this driver.
    EXPECT_THAT(peer_.batches(), IsEmpty());
  }
  // Waits instead of checking at once, because the client's disconnect reaches the peer only after
  // the Connection destructor has already returned.
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, kLimit));
  EXPECT_EQ(peer_.connections_accepted(), 1);
}

// line_ends holds a lone CR inside a string literal, CRLF, a bare LF and a character outside the
// BMP, so any line-end normalisation or surrogate mishandling by the peer would change the
// recorded text.
TEST_P(TdsPeerVersionTest, RecordsBatchesVerbatim) {
  const std::u16string line_ends =
      u"UPDATE Monedas SET Nombre = N'Peso\r' WHERE Código = N'ñ'\r\n"
      u"SELECT N'\U0001F4B1'\n";
  // Well over one 4096-byte packet, with characters of every width in it, so
  // that a seam between packets falling inside one would show.
  std::u16string large = u"INSERT INTO Historico (Texto) VALUES (N'";
  while (large.size() < 12000) large += u"año\r€\U0001F4B1 0123456789 ";
  large += u"')";

  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());
  Statement statement(connection);
  EXPECT_TRUE(Completed(statement.Execute(line_ends))) << Describe(statement.diagnostics());
  EXPECT_TRUE(Completed(statement.Execute(large))) << Describe(statement.diagnostics());

  // Both batches must come back exactly as sent and in order, with nothing added for the login.
  EXPECT_THAT(peer_.batches(), ElementsAre(line_ends, large));
}

// Even a refused login is recorded with its fields; after refusing is turned off, a new connection
// on the same peer succeeds.
TEST_F(TdsPeerTest, RefusedLoginFailsTheConnect) {
  peer_.RefuseLogins(true);
  {
    Connection refused;
    EXPECT_EQ(refused.Open(peer_.port()), SQL_ERROR);
    auto diagnostics = refused.diagnostics();
    EXPECT_THAT(Describe(diagnostics), HasSubstr("Login failed for user 'sa'."));
    EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(),
                            [](const Diagnostic& d) { return d.native == 18456; }))
        << Describe(diagnostics);
  }
  // The login list still has exactly one entry after the refusal, so a refused connect is not
  // retried by the driver.
  ASSERT_EQ(peer_.logins().size(), 1u);
  EXPECT_EQ(peer_.logins()[0].password, u"secret");
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, kLimit));

  peer_.RefuseLogins(false);
  Connection accepted;
  EXPECT_TRUE(Succeeded(accepted.Open(peer_.port()))) << Describe(accepted.diagnostics());
}

TEST_P(TdsPeerVersionTest, ErrorAnswerFailsTheExecute) {
  // With only the text, the peer is expected to answer with error 208 and an invalid-object-name
  // message quoting that text; the second call sets the number and message itself.
  peer_.FailBatchesContaining(u"dbo.NoExiste");
  peer_.FailBatchesContaining(u"Cotizaciones", 547, u"Conflicto con la clave ajena.");
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());

  struct Case {
    std::u16string batch;
    SQLINTEGER number;
    std::string message;
  };
  const Case cases[] = {
      {u"UPDATE dbo.NoExiste SET Tasa = 1", 208, "Invalid object name 'dbo.NoExiste'."},
      {u"DELETE FROM Cotizaciones", 547, "Conflicto con la clave ajena."},
  };
  // A new Statement for each case, so that failure() starts empty and holds that case's error
  // only.
  for (const auto& c : cases) {
    Statement statement(connection);
    auto codes = statement.ExecuteAll(c.batch);
    EXPECT_EQ(codes.front(), SQL_ERROR) << ToUtf8(c.batch);
    const auto& failure = statement.failure();
    EXPECT_THAT(Describe(failure), HasSubstr(c.message));
    EXPECT_TRUE(std::any_of(failure.begin(), failure.end(),
                            [&](const Diagnostic& d) { return d.native == c.number; }))
        << Describe(failure);
  }

  // The connection outlives a failed batch, as with a server.
  Statement next(connection);
  EXPECT_TRUE(Completed(next.Execute(u"SELECT 1"))) << Describe(next.diagnostics());
}

// The last argument of FailBatchesWithErrors chooses the shape of the answer: false sends both
// errors in one result, so the execute fails with two records; true ends a result after each
// error, so each error comes from its own SQLMoreResults.
TEST_P(TdsPeerVersionTest, SeveralErrorsComeInOneResultOrInOneEach) {
  const std::vector<ServerError> errors = {{208, u"Invalid object name 'A'."},
                                           {207, u"Invalid column name 'b'."}};
  peer_.FailBatchesWithErrors(u"-- juntos", errors, false);
  peer_.FailBatchesWithErrors(u"-- separados", errors, true);
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());

  auto natives = [](const std::vector<Diagnostic>& diagnostics) {
    std::vector<SQLINTEGER> found;
    for (const auto& d : diagnostics) found.push_back(d.native);
    return found;
  };
  {
    Statement statement(connection);
    EXPECT_EQ(statement.Execute(u"SELECT b FROM A -- juntos"), SQL_ERROR);
    EXPECT_THAT(natives(statement.diagnostics()), ElementsAre(208, 207));
    EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_NO_DATA);
  }
  {
    Statement statement(connection);
    // The first result is fine, so the execute succeeds and the two errors follow one per
    // SQLMoreResults call.
    EXPECT_TRUE(Succeeded(statement.Execute(u"SELECT 1 FROM A\r\nSELECT b FROM T -- separados")));
    EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_ERROR);
    EXPECT_THAT(natives(statement.diagnostics()), ElementsAre(208));
    EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_ERROR);
    EXPECT_THAT(natives(statement.diagnostics()), ElementsAre(207));
    EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_NO_DATA);
  }
}

// The first INSERT is answered with one affected row and the error 547 comes only with the second
// result, so the execute succeeds and the failure shows on SQLMoreResults.
TEST_P(TdsPeerVersionTest, LateErrorSurfacesAfterTheFirstResult) {
  peer_.FailAfterFirstResult(u"INSERT INTO Cambios");
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());
  Statement statement(connection);

  SQLRETURN rc = statement.Execute(u"INSERT INTO Cambios VALUES (1)\r\nINSERT INTO Cambios VALUES (2)");
  ASSERT_TRUE(Succeeded(rc)) << Describe(statement.diagnostics());
  SQLLEN rows = -1;
  ASSERT_TRUE(Succeeded(SQLRowCount(statement.handle(), &rows)));
  EXPECT_EQ(rows, 1);

  EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_ERROR);
  auto diagnostics = statement.diagnostics();
  EXPECT_THAT(Describe(diagnostics), HasSubstr("FOREIGN KEY constraint"));
  EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(),
                          [](const Diagnostic& d) { return d.native == 547; }))
      << Describe(diagnostics);
}

// The peer records the batch before closing the connection, so the failed call still leaves one
// recorded batch and no open connection.
TEST_F(TdsPeerTest, DroppedConnectionFailsTheCall) {
  peer_.DropConnectionOnBatchContaining(u"dbo.Corte");
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port()))) << Describe(connection.diagnostics());
  Statement statement(connection);

  EXPECT_EQ(statement.Execute(u"UPDATE dbo.Corte SET Tasa = 2"), SQL_ERROR);
  EXPECT_THAT(statement.diagnostics(), Not(IsEmpty()));
  // Waits up to kLimit for the batch to be recorded before reading the list, instead of reading it
  // at once.
  EXPECT_TRUE(peer_.WaitForBatches(1, kLimit));
  EXPECT_THAT(peer_.batches(), ElementsAre(u"UPDATE dbo.Corte SET Tasa = 2"));
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, kLimit));
}

TEST_P(TdsPeerVersionTest, RecordsCommitAndRollbackWithoutAutocommit) {
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());
  ASSERT_TRUE(Succeeded(connection.SetAutocommit(false))) << Describe(connection.diagnostics());
  {
    // Each statement is freed before EndTransaction, so the commit or rollback is the only work
    // left on the connection.
    Statement statement(connection);
    EXPECT_TRUE(Completed(statement.Execute(u"UPDATE Monedas SET Tasa = 1")));
  }
  ASSERT_TRUE(Succeeded(connection.EndTransaction(SQL_COMMIT)))
      << Describe(connection.diagnostics());
  {
    Statement statement(connection);
    EXPECT_TRUE(Completed(statement.Execute(u"UPDATE Monedas SET Tasa = 2")));
  }
  ASSERT_TRUE(Succeeded(connection.EndTransaction(SQL_ROLLBACK)))
      << Describe(connection.diagnostics());

  // With autocommit off the driver keeps a transaction open at all times:
  // each commit or rollback starts the next one.
  using enum TransactionEvent;
  EXPECT_THAT(peer_.transactions(),
              ElementsAre(kBegin, kCommit, kBegin, kRollback, kBegin));
  EXPECT_THAT(peer_.batches(), AllOf(Contains(u"UPDATE Monedas SET Tasa = 1"),
                                     Contains(u"UPDATE Monedas SET Tasa = 2")));
}

// Only batches that got a normal answer count: BEGIN TRAN and COMMIT TRANSACTION in the first
// batch count, but the same words inside brackets, quotes and comments do not, and the COMMIT of
// the batch answered with an error does not either.
TEST_F(TdsPeerTest, RecordsTransactionStatementsOfAnsweredBatches) {
  peer_.FailBatchesContaining(u"dbo.Falla");
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port()))) << Describe(connection.diagnostics());

  const std::u16string batches[] = {
      u"BEGIN TRAN\r\nUPDATE T SET [Commit] = 'ROLLBACK' -- commit later\r\n"
      u"/* ROLLBACK */ COMMIT TRANSACTION",
      u"SELECT @@TRANCOUNT, \"begin tran\"",
      u"UPDATE dbo.Falla SET x = 1 COMMIT",  // failed: nothing happened
      u"set implicit_transactions on",
      u"IF @@TRANCOUNT > 0 ROLLBACK",
  };
  for (const auto& batch : batches) {
    Statement statement(connection);
    statement.ExecuteAll(batch);
  }
  using enum TransactionEvent;
  EXPECT_THAT(peer_.transactions(), ElementsAre(kBegin, kCommit, kBegin, kRollback));
  // Every batch is recorded, the failed one included, so there are exactly five.
  EXPECT_EQ(peer_.batches().size(), std::size(batches));
}

TEST_P(TdsPeerVersionTest, RowsAreReadableWithFetch) {
  // 4000 units of a two-byte character are 8000 bytes, more than one 4096-byte packet.
  const std::u16string long_value(4000, u'Ω');  // the answer spans packets
  const std::vector<std::vector<std::u16string>> rows = {
      {u"EUR", u"Euro"}, {u"ARS", u"Peso argentino ñ"}, {u"", long_value}};
  peer_.SetRows(u"FROM Monedas", {u"Codigo", u"Nombre"}, rows);
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());
  Statement statement(connection);

  ASSERT_TRUE(Succeeded(statement.Execute(u"SELECT Codigo, Nombre FROM Monedas")))
      << Describe(statement.diagnostics());
  SQLSMALLINT columns = 0;
  ASSERT_TRUE(Succeeded(SQLNumResultCols(statement.handle(), &columns)));
  ASSERT_EQ(columns, 2);
  SQLWCHAR name[64] = {};
  SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_TRUE(Succeeded(SQLDescribeColW(statement.handle(), 2, name, 64, &name_length,
                                        &type, &size, &digits, &nullable)));
  EXPECT_EQ(std::u16string(name, name + name_length), u"Nombre");
  EXPECT_EQ(type, SQL_WVARCHAR);

  std::vector<std::vector<std::u16string>> fetched;
  SQLRETURN rc;
  // The loop stops at the first code other than SQL_SUCCESS, and the check after it requires that
  // to be SQL_NO_DATA rather than an error.
  while ((rc = SQLFetch(statement.handle())) == SQL_SUCCESS) {
    auto& row = fetched.emplace_back();
    for (SQLUSMALLINT column = 1; column <= 2; ++column) {
      // 4100 units hold the longest value, 4000 units, plus the terminator, so no value is
      // truncated.
      std::vector<SQLWCHAR> buffer(4100);
      SQLLEN indicator = 0;
      ASSERT_TRUE(Succeeded(SQLGetData(statement.handle(), column, SQL_C_WCHAR,
                                       buffer.data(),
                                       static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)),
                                       &indicator)))
          << Describe(statement.diagnostics());
      // The indicator is a length in bytes; a NULL would be negative and fail here, which keeps
      // the empty string apart from NULL.
      ASSERT_GE(indicator, 0);
      // Bytes are turned into UTF-16 units, e.g. "Euro" reports 8 bytes and yields 4 units, and
      // the empty code reports 0 and yields an empty string.
      row.emplace_back(buffer.begin(),
                       buffer.begin() + indicator / static_cast<SQLLEN>(sizeof(SQLWCHAR)));
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Describe(statement.diagnostics());
  EXPECT_EQ(fetched, rows);
  // The SELECT returns exactly one result set, so nothing follows it.
  EXPECT_EQ(SQLMoreResults(statement.handle()), SQL_NO_DATA);
}

// The peer holds the batch for 60 s while the statement timeout is 1 s; the driver must give up,
// send an attention to the peer and report SQLSTATE HYT00.
TEST_P(TdsPeerVersionTest, QueryTimeoutSendsAttention) {
  peer_.DelayBatchesContaining(u"WAITFOR", 60s);
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port(), GetParam().name)))
      << Describe(connection.diagnostics());
  {
    Statement statement(connection);
    ASSERT_TRUE(Succeeded(statement.SetQueryTimeout(1)));
    // The execute runs on its own thread so that, if the timeout never fires, the test fails after
    // kLimit instead of waiting out the peer's 60 s delay.
    auto call = Detached([&] { return statement.Execute(u"WAITFOR DELAY '00:01:00'"); });
    ASSERT_EQ(call.wait_for(kLimit), std::future_status::ready) << "the timeout never fired";
    EXPECT_EQ(call.get(), SQL_ERROR);
    auto diagnostics = statement.diagnostics();
    EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(),
                            [](const Diagnostic& d) { return d.state == "HYT00"; }))
        << Describe(diagnostics);
  }
  EXPECT_TRUE(peer_.WaitForAttentions(1, kLimit));
  EXPECT_EQ(peer_.attentions(), 1);

  // The cancelled batch is over; the connection takes the next one.
  Statement next(connection);
  EXPECT_TRUE(Completed(next.Execute(u"SELECT 1"))) << Describe(next.diagnostics());
  // The last batch the peer records is the new one, so the cancelled batch was not answered late
  // or replayed.
  EXPECT_EQ(peer_.batches().back(), u"SELECT 1");
}

// The peer's destructor must return while one connection sits idle and another waits for an answer
// held back for ten minutes.
TEST(TdsPeerLifetimeTest, DestructorReturnsWithConnectionsOpenAndABatchWaiting) {
  auto peer = std::make_unique<TdsPeer>();
  Connection idle;
  ASSERT_TRUE(Succeeded(idle.Open(peer->port()))) << Describe(idle.diagnostics());
  Connection busy;
  ASSERT_TRUE(Succeeded(busy.Open(peer->port()))) << Describe(busy.diagnostics());
  ASSERT_TRUE(peer->WaitForOpenConnections(2, kLimit));
  EXPECT_EQ(peer->connections_accepted(), 2);

  peer->DelayBatches(10min);
  Statement statement(busy);
  auto call = Detached([&] { return statement.Execute(u"SELECT 'lento'"); });
  // Waits until the peer holds the batch, so the destructor really runs while a batch is waiting.
  ASSERT_TRUE(peer->WaitForBatches(1, kLimit));

  // Ownership moves into a shared_ptr captured by the detached thread, so a destructor that never
  // returns fails the wait below instead of hanging the test.
  auto destroyed = Detached([p = std::shared_ptr<TdsPeer>(std::move(peer))]() mutable {
    p.reset();
  });
  ASSERT_EQ(destroyed.wait_for(kLimit), std::future_status::ready)
      << "the peer's destructor did not return";
  // The client waiting for its answer sees the connection go.
  ASSERT_EQ(call.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(call.get(), SQL_ERROR);
}

// A bound parameter makes the driver send the query as a remote procedure call to sp_executesql
// instead of as a text batch, and the peer records such a call as "RPC:" followed by the procedure
// name instead of the query text.
TEST_F(TdsPeerTest, RemoteProcedureCallIsRecordedByName) {
  Connection connection;
  ASSERT_TRUE(Succeeded(connection.Open(peer_.port()))) << Describe(connection.diagnostics());
  Statement statement(connection);
  SQLINTEGER value = 7;
  SQLLEN indicator = 0;
  ASSERT_TRUE(Succeeded(SQLBindParameter(statement.handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                         SQL_INTEGER, 0, 0, &value, 0, &indicator)));
  auto codes = statement.ExecuteAll(u"SELECT ?");
  EXPECT_TRUE(Completed(codes.front())) << Describe(statement.diagnostics());
  EXPECT_THAT(peer_.batches(), ElementsAre(u"RPC:sp_executesql"));
}
}  // namespace
}  // namespace torva::test
