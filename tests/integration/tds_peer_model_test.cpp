// The peer's model of the server, driven through unixODBC and the FreeTDS
// driver: what a server keeps between statements, sessions and
// transactions, so that a statement that is wrong for a real server is
// answered as a real server answers it.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "conversion/batch_execution.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"

namespace torva::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Generous: only to keep a broken test from hanging, never to time anything.
constexpr auto kLimit = 20s;

using Cell = std::optional<std::u16string>;
using Rows = std::vector<std::vector<Cell>>;

// A NULL cell prints as the word NULL, so failure messages from Describe tell a NULL apart from an
// empty string, which prints as nothing.
std::string Utf8(const Cell& cell) { return cell ? ToUtf8(*cell) : "NULL"; }

// SQL_SUCCESS_WITH_INFO counts as success because the driver returns it whenever informational
// messages come along with a good result, and those must not fail a call.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Each char16_t unit becomes one SQLWCHAR, so surrogate pairs pass through unchanged, and the
// terminator is appended so the buffer can be handed to the driver with SQL_NTS.
std::vector<SQLWCHAR> Wide(std::u16string_view text) {
  std::vector<SQLWCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

// One diagnostic record: native is the server's error or message number that tests compare, and
// text is the message itself.
struct Message {
  SQLINTEGER native = 0;
  std::string text;
};

// Reads diagnostic records 1, 2, 3 and so on from the handle until SQLGetDiagRecW stops succeeding
// past the last one. The SQLSTATE is read and dropped, because tests only compare native numbers
// and text.
std::vector<Message> Messages(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Message> found;
  // The loop has no upper bound of its own: it ends only when the driver reports that no record
  // exists at that index.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetDiagRecW(type, handle, record, state, &native, text,
                                  static_cast<SQLSMALLINT>(std::size(text)), &length))) {
      break;
    }
    // length is the full message length, which may exceed the buffer. Clamping to 1023 keeps the
    // copy inside the 1024-unit buffer, so a 2000-character message yields only its first 1023
    // characters.
    found.push_back({native, ToUtf8(std::u16string(text, text + std::min<SQLSMALLINT>(length, 1023)))});
  }
  return found;
}

// What a batch answered, in order: each result set, and each error (with
// its number) where it came.
struct Item {
  // error picks which fields mean something: rows for a result set, native and text for an error.
  bool error = false;
  Rows rows;
  SQLINTEGER native = 0;
  std::string text;
};
// items keeps result sets and errors interleaved in the order the batch produced them, so a test
// can check that an error fell between two result sets. infos is kept apart so that informational
// messages never count as errors.
struct Answer {
  std::vector<Item> items;
  std::vector<Message> infos;  // informational messages, in order

  // Only result sets, dropping errors. A result set with zero rows still counts as one entry,
  // which is how a WHERE that matches nothing shows up as an empty Rows.
  std::vector<Rows> results() const {
    std::vector<Rows> found;
    for (const Item& item : items) {
      if (!item.error) found.push_back(item.rows);
    }
    return found;
  }
  // One number per diagnostic record: a statement that raises two records adds two entries.
  std::vector<SQLINTEGER> errors() const {
    std::vector<SQLINTEGER> found;
    for (const Item& item : items) {
      if (item.error) found.push_back(item.native);
    }
    return found;
  }
  // The first value of the first result set.
  Cell scalar() const {
    // Result sets with no rows or no columns are skipped, so the value may come from a later
    // result set. A returned nullopt means either no such value or a NULL value, and callers
    // cannot tell which.
    for (const Item& item : items) {
      if (!item.error && !item.rows.empty() && !item.rows[0].empty()) return item.rows[0][0];
    }
    return std::nullopt;
  }
  // One line per item for failure output. An error prints its number and text; a result set prints
  // each row with every cell followed by a comma, for example a row (1, NULL) prints as "rows:
  // (1,NULL,)".
  std::string Describe() const {
    std::string text;
    for (const Item& item : items) {
      if (item.error) {
        text += "error " + std::to_string(item.native) + " " + item.text + "\n";
        continue;
      }
      text += "rows:";
      for (const auto& row : item.rows) {
        text += " (";
        for (const Cell& cell : row) text += Utf8(cell) + ",";
        text += ")";
      }
      text += "\n";
    }
    return text;
  }
};

// Owns one ODBC environment and one connection handle for its lifetime. Copying is deleted because
// the destructor frees both handles. Each Run allocates and frees its own statement handle, so
// only server-side session state carries from one batch to the next.
class Connection {
 public:
  Connection() {
    // The ODBC version attribute must be set on the environment before a connection handle is
    // allocated from it; the driver manager refuses to allocate a connection on an environment
    // without one.
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), 0);
    // Connecting is left to Open, so a Connection can be built, shared with a background thread
    // and only then opened.
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  // Disconnecting comes first, because a connected handle cannot be freed. The disconnect is what
  // the peer sees as the session going away, which tests observe through WaitForOpenConnections.
  ~Connection() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // An empty database: the login names none, and the server's default
  // (master) is the session's.
  bool Open(std::uint16_t port, std::u16string_view version = u"7.4",
            std::u16string_view database = u"ADMDB", std::u16string_view user = u"sa") {
    // TDS_Version picks the protocol version FreeTDS speaks, such as 7.4 or 7.1 in the
    // parameterised tests. The password is fixed, and the user selects the login whose permissions
    // and default schema the peer applies.
    std::u16string text = u"Driver=FreeTDS;Server=127.0.0.1;Port=" +
                          FromUtf8(std::to_string(port)) + u";UID=" + std::u16string(user) +
                          u";PWD=secret;TDS_Version=" + std::u16string(version) + u";";
    // With an empty database the keyword is left out entirely, so the string ends at TDS_Version
    // and the server picks the session's database.
    if (!database.empty()) text += u"Database=" + std::u16string(database) + u";";
    auto wide = Wide(text);
    SQLWCHAR out[1024];
    SQLSMALLINT out_length = 0;
    // connected_ records success so that Close and the destructor only disconnect a connection
    // that exists.
    connected_ = Succeeded(SQLDriverConnectW(dbc_, nullptr, wide.data(), SQL_NTS, out,
                                             static_cast<SQLSMALLINT>(std::size(out)), &out_length,
                                             SQL_DRIVER_NOPROMPT));
    return connected_;
  }
  // Closes the connection now, as a client that goes away.
  void Close() {
    // Clearing the flag means the destructor, which runs later, does not disconnect a second time.
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
  }

  // Returns whether the driver accepted the change. Turning autocommit off is what makes the
  // driver hold a transaction open across batches until EndTransaction.
  bool SetAutocommit(bool on) {
    return Succeeded(SQLSetConnectAttrW(
        dbc_, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        0));
  }
  // The raw return code is handed back, so a test can check that a commit was reported as failed,
  // as when the peer drops the connection at commit time.
  SQLRETURN EndTransaction(SQLSMALLINT completion) {
    return SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  }

  // Executes a batch and reads every result and error it answers. With a
  // query time-out (seconds) the driver cancels the batch by an ATTENTION
  // when it passes.
  Answer Run(std::u16string_view text, SQLULEN query_timeout = 0) {
    Answer answer;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // A fresh statement handle per batch leaves no cursor or pending result from one Run to the
    // next. Server state such as variables' absence, cursors, transactions and LOCK_TIMEOUT still
    // carries across.
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    // Zero means no time-out. The integer is passed in the pointer argument, as ODBC does for
    // integer attributes.
    SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(query_timeout), 0);
    auto wide = Wide(text);
    SQLRETURN rc = SQLExecDirectW(stmt, wide.data(), SQL_NTS);
    // SQLExecDirectW gives the first result and SQLMoreResults each next one, until SQL_NO_DATA.
    // guard caps the walk at 100 results so that a driver that never reports the end cannot hang a
    // test.
    for (int guard = 0; guard < 100 && rc != SQL_NO_DATA && rc != SQL_INVALID_HANDLE; ++guard) {
      // An error adds one item per diagnostic record and the walk continues, so the results after
      // a failed statement in mid-batch are still read.
      if (rc == SQL_ERROR) {
        for (const Message& m : Messages(SQL_HANDLE_STMT, stmt)) {
          answer.items.push_back({true, {}, m.native, m.text});
        }
      } else {
        // Informational messages go to infos rather than items; the application-lock test reads
        // its message number from infos while the batch still succeeds.
        if (rc == SQL_SUCCESS_WITH_INFO) {
          for (const Message& m : Messages(SQL_HANDLE_STMT, stmt)) answer.infos.push_back(m);
        }
        SQLSMALLINT columns = 0;
        // A result without columns, such as the row count of an UPDATE or EXEC, adds no item. A
        // SELECT that returns no rows still adds one item with empty rows.
        SQLNumResultCols(stmt, &columns);
        if (columns > 0) answer.items.push_back({false, Fetch(stmt, columns), 0, {}});
      }
      rc = SQLMoreResults(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return answer;
  }

  // Connection-level diagnostics, used as extra failure output after EndTransaction.
  std::vector<Message> messages() const { return Messages(SQL_HANDLE_DBC, dbc_); }

 private:
  // Every row and every column is read as wide text whatever its SQL type, so numbers arrive in
  // the server's text form: a decimal(18,2) value comes back as 2.50, not 2.5.
  static Rows Fetch(SQLHSTMT stmt, SQLSMALLINT columns) {
    Rows rows;
    while (Succeeded(SQLFetch(stmt))) {
      auto& row = rows.emplace_back();
      for (SQLUSMALLINT column = 1; column <= columns; ++column) {
        // A new buffer is allocated for each cell, so no characters from a previous value can
        // remain in it.
        std::vector<SQLWCHAR> buffer(8192);
        SQLLEN indicator = 0;
        SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                   static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        // NULL becomes nullopt, so tests can tell a NULL apart from an empty string.
        if (indicator == SQL_NULL_DATA) {
          row.emplace_back(std::nullopt);
        } else {
          // The indicator counts bytes, so it is divided by the width of SQLWCHAR to get
          // characters: the value 2.50 reports 8 bytes and yields 4 characters.
          row.emplace_back(std::u16string(
              buffer.begin(), buffer.begin() + indicator / static_cast<SQLLEN>(sizeof(SQLWCHAR))));
        }
      }
    }
    return rows;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// A connection whose batch may block: it runs on a thread of its own, the
// connection shared with it, so that a test that fails while it waits
// neither hangs nor frees what the thread still uses.
struct Background {
  // Shared ownership lets the detached thread's copy keep the Connection alive after the
  // Background goes out of scope.
  std::shared_ptr<Connection> connection = std::make_shared<Connection>();
  std::future<Answer> Run(std::u16string text) {
    // The promise is shared for the same reason: the thread can still set its value after the test
    // has given up on the future.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The thread is detached and never joined. If the batch never ends, the thread and its
    // connection simply live on, instead of a join blocking the test.
    std::thread([promise, connection = connection, text = std::move(text)] {
      promise->set_value(connection->Run(text));
    }).detach();
    return future;
  }
};

// Waits at most kLimit. On a time-out it records a non-fatal failure and returns an empty Answer,
// so the checks that follow fail with a message instead of blocking inside get().
Answer Get(std::future<Answer>& future) {
  if (future.wait_for(kLimit) != std::future_status::ready) {
    ADD_FAILURE() << "the batch never ended";
    return {};
  }
  return future.get();
}

// Builds a one-row Rows in which a null pointer becomes a NULL cell: Single({u"x", nullptr}) is
// the single row ("x", NULL).
Rows Single(std::initializer_list<const char16_t*> values) {
  std::vector<Cell> row;
  for (const char16_t* v : values) row.emplace_back(v ? Cell(v) : std::nullopt);
  return {row};
}

// Keeps the order in which the peer returns the properties, which ElementsAre then checks.
std::vector<std::u16string> Names(const std::vector<ExtendedProperty>& properties) {
  std::vector<std::u16string> names;
  for (const auto& p : properties) names.push_back(p.name);
  return names;
}

// Name and value are put inside N'...' without doubling quotes, so callers must pass text that
// contains no quote. AddProperty(u"a") yields EXEC sys.sp_addextendedproperty @name = N'a', @value
// = N'v'.
std::u16string AddProperty(std::u16string_view name, std::u16string_view value = u"v") {
  return u"EXEC sys.sp_addextendedproperty @name = N'" + std::u16string(name) + u"', @value = N'" +
         std::u16string(value) + u"'";
}

// The brackets make each underscore literal. The LIKE test shows the difference:
// TORVAXCONVERSIONX1 fails this pattern but matches the same pattern with bare underscores.
constexpr char16_t kEarlierConversions[] =
    u"SELECT name, CAST(value AS nvarchar(4000)) FROM sys.extended_properties "
    u"WHERE class = 0 AND name LIKE N'TORVA[_]CONVERSION[_]%' ORDER BY name";

// Each test gets its own peer_. Tests whose cases need a fresh server state build a local TdsPeer
// instead. Open checks the login only with EXPECT, so a failed login does not stop the test, and
// the connection is returned either way.
class TdsPeerModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Connection> Open(std::u16string_view version = u"7.4",
                                   std::u16string_view database = u"ADMDB",
                                   std::u16string_view user = u"sa") {
    auto connection = std::make_unique<Connection>();
    // The peer's port is handed to the driver, so every connection in a test reaches the same
    // peer_ and shares its databases, locks and sessions.
    EXPECT_TRUE(connection->Open(peer_.port(), version, database, user));
    return connection;
  }

  TdsPeer peer_;
};

// Tests declared with this fixture run once for each TDS version, so each expectation must hold
// for both 7.4 and 7.1.
class TdsPeerModelVersionTest : public TdsPeerModelTest,
                                public ::testing::WithParamInterface<const char16_t*> {};

// The generator turns the version into a name suffix that is a valid identifier, because gtest
// rejects dots in test names.
INSTANTIATE_TEST_SUITE_P(Versions, TdsPeerModelVersionTest, ::testing::Values(u"7.4", u"7.1"),
                         [](const auto& param_info) {
                           return std::u16string(param_info.param) == u"7.4" ? "Tds74" : "Tds71";
                         });

// ---- Literals and text ------------------------------------------------------

TEST_P(TdsPeerModelVersionTest, LiteralsAreStoredAndReadBackAsTheServerParsesThem) {
  // Each case adds a property named name with the literal as its value, then reads it back both
  // from the catalogue and as a plain SELECT.
  struct Case {
    const char16_t* name;     // as written in the literal
    const char16_t* literal;  // the value's literal
    const char16_t* stored;
  };
  const Case cases[] = {
      {u"quote", u"N'o''brien'", u"o'brien"},
      {u"bracket", u"N'a]b[c'", u"a]b[c"},
      {u"letters", u"N'Ωжñ€'", u"Ωжñ€"},
      // Without N the literal is varchar: a letter its code page lacks is lost.
      {u"varchar", u"'Ωñ'", u"?ñ"},
  };
  auto connection = Open(GetParam());
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    // Called without the sys. prefix, unlike AddProperty, so the peer is expected to resolve the
    // procedure by its bare name as well.
    const Answer added = connection->Run(u"EXEC sp_addextendedproperty @name = N'" +
                                         std::u16string(c.name) + u"', @value = " + c.literal);
    EXPECT_THAT(added.errors(), IsEmpty()) << added.Describe();
    const Answer read = connection->Run(
        u"SELECT CAST(value AS nvarchar(4000)) AS v FROM sys.extended_properties WHERE name = N'" +
        std::u16string(c.name) + u"'");
    EXPECT_EQ(read.results(), std::vector<Rows>{Single({c.stored})}) << read.Describe();
    // The same literal as a plain value.
    EXPECT_EQ(connection->Run(u"SELECT " + std::u16string(c.literal)).scalar(), Cell(c.stored));
  }
  // The database is named here in lower case while the sessions use ADMDB, so the peer's lookup is
  // expected to ignore case.
  std::vector<ExtendedProperty> properties = peer_.ExtendedProperties(u"admdb");
  // One property per case, so the count also shows that no case raised an error and left its
  // property out.
  ASSERT_EQ(properties.size(), std::size(cases));
  // bracket was added second but comes first, so ExtendedProperties is expected to return
  // properties ordered by name.
  EXPECT_EQ(properties[0].name, u"bracket");
  EXPECT_EQ(properties[0].value, u"a]b[c");
}

TEST_F(TdsPeerModelTest, LikeFollowsTheRulesAndTheCollationOfTheDatabase) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool case_sensitive;
    bool matches;
  };
  // LIKE matches the whole text: ab does not match a. The pattern % matches even the empty string,
  // and [^a-c] matches any single character outside the range.
  const Case cases[] = {
      {u"TORVA_CONVERSION_1", u"TORVA[_]CONVERSION[_]%", false, true},
      {u"TORVAXCONVERSIONX1", u"TORVA[_]CONVERSION[_]%", false, false},
      {u"TORVAXCONVERSIONX1", u"TORVA_CONVERSION_%", false, true},
      {u"torva_conversion_1", u"TORVA[_]CONVERSION[_]%", false, true},
      {u"torva_conversion_1", u"TORVA[_]CONVERSION[_]%", true, false},
      {u"100%", u"100[%]", false, true},
      {u"1000", u"100[%]", false, false},
      {u"b", u"[a-c]", false, true},
      {u"B", u"[a-c]", true, false},
      {u"d", u"[^a-c]", false, true},
      {u"ab", u"a", false, false},
      {u"", u"%", false, true},
  };
  auto connection = Open();
  for (const Case& c : cases) {
    // The collation is set before every case because the cases alternate. Under the case-sensitive
    // collation torva_conversion_1 no longer matches the upper-case pattern, and B falls outside
    // [a-c].
    peer_.SetCollation(u"ADMDB", c.case_sensitive ? u"Latin1_General_CS_AS"
                                                  : u"SQL_Latin1_General_CP1_CI_AS");
    const Answer answer = connection->Run(u"SELECT 1 WHERE N'" + std::u16string(c.text) +
                                          u"' LIKE N'" + c.pattern + u"'");
    EXPECT_EQ(answer.results(), std::vector<Rows>{c.matches ? Single({u"1"}) : Rows{}})
        << ToUtf8(c.text) << " LIKE " << ToUtf8(c.pattern) << (c.case_sensitive ? " (CS)" : "");
  }
}

TEST_F(TdsPeerModelTest, TheRecordsQueryFindsOnlyItsOwnNamesInOrder) {
  // Both spellings of the prefix match under the default case-insensitive collation.
  // TORVAXCONVERSIONX1 fails the bracketed underscores, and MS_Description fails the prefix.
  for (const char16_t* name : {u"TORVA_CONVERSION_20260102_000000", u"TORVAXCONVERSIONX1",
                               u"MS_Description", u"torva_conversion_20250101_000000"}) {
    peer_.AddExtendedProperty(u"ADMDB", name, std::u16string(u"de ") + name);
  }
  // The same kind of name in another database must not appear, because sys.extended_properties
  // covers only the session's database.
  peer_.AddExtendedProperty(u"OTRA", u"TORVA_CONVERSION_20240101_000000", u"otra base");
  auto connection = Open();
  const Answer answer = connection->Run(kEarlierConversions);
  // The lower-case name sorts first: ORDER BY name ignores case here, so the digits decide the
  // order.
  const Rows expected = {
      {u"torva_conversion_20250101_000000", u"de torva_conversion_20250101_000000"},
      {u"TORVA_CONVERSION_20260102_000000", u"de TORVA_CONVERSION_20260102_000000"}};
  EXPECT_EQ(answer.results(), std::vector<Rows>{expected}) << answer.Describe();
}

// ---- Transactions -----------------------------------------------------------

TEST_P(TdsPeerModelVersionTest, ImplicitModeMakesBeginTranTwoLevelsAndADisconnectRollsBack) {
  auto first = Open(GetParam());
  // In implicit mode the SELECT opens no transaction, so the first count is 0. BEGIN TRAN first
  // opens the implicit transaction and then nests, giving 2. COMMIT ends only the inner level, so
  // the property is added inside a transaction that is still open.
  const Answer answer = first->Run(
      u"SET IMPLICIT_TRANSACTIONS ON; SELECT @@TRANCOUNT AS before_begin; BEGIN TRAN; "
      u"SELECT @@TRANCOUNT AS after_begin; COMMIT; SELECT @@TRANCOUNT AS after_commit; " +
      AddProperty(u"pendiente"));
  EXPECT_EQ(answer.results(),
            (std::vector<Rows>{Single({u"0"}), Single({u"2"}), Single({u"1"})}))
      << answer.Describe();
  // The first session is counted as being in a transaction even though its batch has ended.
  EXPECT_EQ(peer_.sessions_in_transaction(), 1);

  // Another session does not see the property; once the first goes, it is
  // gone for good.
  auto second = Open(GetParam());
  // LOCK_TIMEOUT 0 makes the blocked read fail at once with 1222 instead of waiting for the first
  // session.
  EXPECT_THAT(second->Run(u"SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM sys.extended_properties").errors(),
              ElementsAre(1222));
  // The test waits until the peer counts only the second connection, so the rollback of the first
  // session's transaction has taken effect before the checks below.
  first->Close();
  ASSERT_TRUE(peer_.WaitForOpenConnections(1, kLimit));
  EXPECT_EQ(second->Run(u"SELECT COUNT(*) FROM sys.extended_properties").scalar(), Cell(u"0"));
  EXPECT_THAT(peer_.ExtendedProperties(u"ADMDB"), IsEmpty());
  EXPECT_EQ(peer_.sessions_in_transaction(), 0);
}

TEST_P(TdsPeerModelVersionTest, ATransactionCommitsOnlyWhenItsOutermostLevelDoes) {
  auto connection = Open(GetParam());
  // COMMIT TRAN uno only lowers the nesting from 2 to 1, so the property stays uncommitted and
  // XACT_STATE still reports 1.
  const Answer answer = connection->Run(
      u"BEGIN TRAN; BEGIN TRANSACTION uno; " + AddProperty(u"anidada") +
      u"; COMMIT TRAN uno; SELECT @@TRANCOUNT, XACT_STATE()");
  EXPECT_EQ(answer.results(), std::vector<Rows>{Single({u"1", u"1"})}) << answer.Describe();
  EXPECT_THAT(peer_.ExtendedProperties(u"ADMDB"), IsEmpty());
  // COMMIT WORK ends the outermost level, which is what makes the property visible to the peer.
  EXPECT_THAT(connection->Run(u"COMMIT WORK").errors(), IsEmpty());
  EXPECT_THAT(Names(peer_.ExtendedProperties(u"ADMDB")), ElementsAre(u"anidada"));
  // There are no semicolons here: the peer must still split BEGIN TRAN, the EXEC and ROLLBACK into
  // three statements, and the rollback undoes the new property.
  const Answer rolled = connection->Run(u"BEGIN TRAN " + AddProperty(u"deshecha") + u" ROLLBACK");
  EXPECT_THAT(rolled.errors(), IsEmpty()) << rolled.Describe();
  EXPECT_THAT(Names(peer_.ExtendedProperties(u"ADMDB")), ElementsAre(u"anidada"));
}

// With autocommit off FreeTDS keeps a transaction open (TDS 7.4: the
// transaction manager; 7.1: BEGIN TRANSACTION batches); Microsoft's drivers
// use implicit mode, where the program's own BEGIN TRANSACTION adds a second
// level that the driver's commit does not end.
TEST_F(TdsPeerModelTest, UnderMicrosoftsDriverABeginTranOfTheProgramIsNeverCommitted) {
  struct Case {
    bool microsoft;
    const char16_t* level_before;  // @@TRANCOUNT once autocommit is off
    const char16_t* level_after;   // and after the program's batch
    bool committed;
  };
  // With FreeTDS the driver's transaction is already open, so the IF does nothing, the level stays
  // 1 and the driver's commit ends it. Under the emulation the level starts at 0, the IF opens two
  // levels, and the commit leaves one that the disconnect rolls back.
  const Case cases[] = {{false, u"1", u"1", true}, {true, u"0", u"2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microsoft ? "Microsoft's driver" : "FreeTDS");
    // Each case gets its own peer, so EmulateMicrosoftDriver and the stored property apply to that
    // case only.
    TdsPeer peer;
    peer.EmulateMicrosoftDriver(c.microsoft);
    {
      Connection connection;
      ASSERT_TRUE(connection.Open(peer.port()));
      ASSERT_TRUE(connection.SetAutocommit(false));
      EXPECT_EQ(connection.Run(u"SELECT @@TRANCOUNT").scalar(), Cell(c.level_before));
      const Answer answer = connection.Run(
          u"IF @@TRANCOUNT = 0 BEGIN TRANSACTION; " + AddProperty(u"registro") +
          u"; SELECT @@TRANCOUNT");
      EXPECT_EQ(answer.scalar(), Cell(c.level_after)) << answer.Describe();
      EXPECT_TRUE(Succeeded(connection.EndTransaction(SQL_COMMIT))) << connection.messages().size();
      EXPECT_EQ(peer.ExtendedProperties(u"ADMDB").size(), c.committed ? 1u : 0u);
    }
    // Zero open connections means the session has ended, so any transaction it left open has been
    // settled by the time the count is read.
    ASSERT_TRUE(peer.WaitForOpenConnections(0, kLimit));
    EXPECT_EQ(peer.ExtendedProperties(u"ADMDB").size(), c.committed ? 1u : 0u);
    EXPECT_EQ(peer.sessions_in_transaction(), 0);
  }
}

TEST_F(TdsPeerModelTest, StatementsThatAServerRefusesGetItsErrors) {
  // Denies ALTER on the database to the lector login, which the end of the test uses.
  peer_.DenyAlterDatabase(u"lector");
  // The property exists in lower case, so adding EXISTENTE collides with it under the
  // case-insensitive collation and fails with 15233.
  peer_.AddExtendedProperty(u"ADMDB", u"existente", u"1");
  struct Case {
    const char16_t* batch;
    SQLINTEGER error;
  };
  // Each batch must yield exactly one error, with no others around it: COMMIT and ROLLBACK without
  // a transaction, a variable never declared, a variable declared twice, an expression as a
  // procedure argument, a duplicate property, a failed cast, and a subquery that returns more than
  // one row.
  const Case cases[] = {
      {u"COMMIT", 3902},
      {u"ROLLBACK TRANSACTION", 3903},
      // Variables live for one batch only.
      {u"SELECT @resource", 137},
      {u"DECLARE @a int; DECLARE @a int", 134},
      // A procedure takes constants and variables, not expressions.
      {u"EXEC sp_getapplock @Resource = N'x' + DB_NAME(), @LockMode = 'Exclusive'", 102},
      {u"EXEC sp_addextendedproperty @name = N'EXISTENTE', @value = N'2'", 15233},
      {u"SELECT CAST(N'diez' AS int)", 245},
      {u"SELECT (SELECT name FROM sys.databases)", 512},
  };
  auto connection = Open();
  for (const Case& c : cases) {
    EXPECT_THAT(connection->Run(c.batch).errors(), ElementsAre(c.error)) << ToUtf8(c.batch);
  }
  // An error found before the batch runs leaves all of it undone.
  EXPECT_THAT(connection->Run(u"BEGIN TRAN; SELECT @sin_declarar").errors(), ElementsAre(137));
  // BEGIN TRAN never ran in the failed batch, so no transaction is left open.
  EXPECT_EQ(connection->Run(u"SELECT @@TRANCOUNT").scalar(), Cell(u"0"));
  // The lector login is refused the property with 15247, and HAS_PERMS_BY_NAME agrees by reporting
  // 0, so the catalogue keeps only the property added directly on the peer.
  auto reader = Open(u"7.4", u"ADMDB", u"lector");
  EXPECT_THAT(reader->Run(AddProperty(u"prohibida")).errors(), ElementsAre(15247));
  EXPECT_EQ(reader->Run(u"SELECT HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', 'ALTER')").scalar(), Cell(u"0"));
  EXPECT_THAT(Names(peer_.ExtendedProperties(u"ADMDB")), ElementsAre(u"existente"));
}

TEST_F(TdsPeerModelTest, ADoomedTransactionCanOnlyBeRolledBack) {
  // The peer dooms the transaction when a statement contains this text.
  peer_.DoomTransactionAt(u"UPDATE Cuentas");
  auto connection = Open();
  const Answer doomed = connection->Run(
      u"BEGIN TRAN; " + AddProperty(u"condenada") +
      u"; UPDATE Cuentas SET Saldo = 0; SELECT XACT_STATE() AS estado; COMMIT; "
      u"SELECT @@TRANCOUNT AS nivel");
  // Three items, because the UPDATE produces no result set: XACT_STATE is -1, COMMIT fails with
  // 3930, and the transaction is still at level 1 afterwards.
  ASSERT_EQ(doomed.items.size(), 3u) << doomed.Describe();
  EXPECT_EQ(doomed.items[0].rows, Single({u"-1"}));
  EXPECT_EQ(doomed.items[1].native, 3930);
  EXPECT_EQ(doomed.items[2].rows, Single({u"1"}));
  EXPECT_THAT(connection->Run(u"ROLLBACK; SELECT XACT_STATE(), @@TRANCOUNT").results(),
              ElementsAre(Single({u"0", u"0"})));
  EXPECT_THAT(peer_.ExtendedProperties(u"ADMDB"), IsEmpty());
  // Outside a transaction the same statement dooms nothing.
  EXPECT_EQ(connection->Run(u"UPDATE Cuentas SET Saldo = 1; SELECT XACT_STATE()").scalar(), Cell(u"0"));
}

// ---- Commit fates -----------------------------------------------------------

TEST_P(TdsPeerModelVersionTest, CommitFatesDecideWhatTheServerKept) {
  struct Case {
    const char* name;
    void (*arrange)(TdsPeer&);
    bool commit_answered;
    bool committed;
  };
  // The four cases cover each combination of whether the commit was answered and whether the
  // server kept the data. When the connection drops after the commit, the client sees a failure
  // even though the data was kept.
  const Case cases[] = {
      {"normal", [](TdsPeer&) {}, true, true},
      {"dropped at the commit", [](TdsPeer& p) { p.DropConnectionAtCommit(true); }, false, false},
      {"dropped after the commit", [](TdsPeer& p) { p.DropConnectionAfterCommit(true); }, false, true},
      {"acknowledged only", [](TdsPeer& p) { p.AcknowledgeCommitsWithoutCommitting(true); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsPeer peer;
    // A lambda with no captures converts to the plain function pointer that arrange holds.
    c.arrange(peer);
    {
      Connection connection;
      ASSERT_TRUE(connection.Open(peer.port(), GetParam()));
      ASSERT_TRUE(connection.SetAutocommit(false));
      EXPECT_THAT(connection.Run(AddProperty(u"registro")).errors(), IsEmpty());
      // Whether the driver reports the commit as succeeded must follow the case, not whether the
      // data was kept.
      EXPECT_EQ(Succeeded(connection.EndTransaction(SQL_COMMIT)), c.commit_answered);
    }
    // The checks below run only once the peer has seen the session end.
    ASSERT_TRUE(peer.WaitForOpenConnections(0, kLimit));
    EXPECT_EQ(peer.ExtendedProperties(u"ADMDB").size(), c.committed ? 1u : 0u);
    EXPECT_EQ(peer.sessions_in_transaction(), 0);
  }
}

TEST_F(TdsPeerModelTest, ACommitSettlingAfterTheDropKeepsItsLocksUntilItLands) {
  // Long enough never to land during the test: the transaction stays open.
  peer_.SettleCommitAfterDrop(10min);
  {
    Connection connection;
    ASSERT_TRUE(connection.Open(peer_.port()));
    ASSERT_TRUE(connection.SetAutocommit(false));
    EXPECT_THAT(connection.Run(AddProperty(u"en_vuelo")).errors(), IsEmpty());
    EXPECT_FALSE(Succeeded(connection.EndTransaction(SQL_COMMIT)));
  }
  ASSERT_TRUE(peer_.WaitForOpenConnections(0, kLimit));
  // The connection is gone, but the peer still counts its transaction as open, and the open
  // transaction keeps blocking readers.
  EXPECT_EQ(peer_.sessions_in_transaction(), 1);
  auto reader = Open();
  // With LOCK_TIMEOUT 0 the reader fails at once with 1222 instead of waiting for a commit that
  // never lands.
  EXPECT_THAT(reader->Run(u"SET LOCK_TIMEOUT 0; SELECT name FROM sys.extended_properties").errors(),
              ElementsAre(1222));
  EXPECT_THAT(peer_.ExtendedProperties(u"ADMDB"), IsEmpty());

  // One that lands at once: a reader that waits for the row gets it.
  peer_.SettleCommitAfterDrop(0ms);
  {
    Connection connection;
    // This connection uses OTRA, so the read below touches nothing that the first, still-pending
    // transaction holds in ADMDB.
    ASSERT_TRUE(connection.Open(peer_.port(), u"7.4", u"OTRA"));
    ASSERT_TRUE(connection.SetAutocommit(false));
    EXPECT_THAT(connection.Run(AddProperty(u"aterrizada")).errors(), IsEmpty());
    EXPECT_FALSE(Succeeded(connection.EndTransaction(SQL_COMMIT)));
  }
  // The session keeps its LOCK_TIMEOUT: back to waiting without end.
  const Answer landed = reader->Run(u"SET LOCK_TIMEOUT -1; SELECT name FROM OTRA.sys.extended_properties");
  // The commit is reported as failed, yet it lands, and the waiting read returns the new property.
  EXPECT_EQ(landed.results(), std::vector<Rows>{Single({u"aterrizada"})}) << landed.Describe();
}

// ---- Statements, rules and answers -------------------------------------------

TEST_P(TdsPeerModelVersionTest, AFailedStatementInTheMiddleLeavesTheOthersToRun) {
  // Any statement containing the text fails with this number and message. The peer matches on the
  // statement's text, so the same rule catches both the SELECT and the EXEC.
  peer_.FailStatementsContaining(u"N'segunda'", 2627, u"Violation of PRIMARY KEY constraint.");
  auto connection = Open(GetParam());
  const Answer answer = connection->Run(u"SELECT N'primera'; SELECT N'segunda'; SELECT N'tercera'");
  ASSERT_EQ(answer.items.size(), 3u) << answer.Describe();
  EXPECT_EQ(answer.items[0].rows, Single({u"primera"}));
  EXPECT_TRUE(answer.items[1].error);
  EXPECT_EQ(answer.items[1].native, 2627);
  EXPECT_THAT(answer.items[1].text, HasSubstr("Violation of PRIMARY KEY constraint."));
  EXPECT_EQ(answer.items[2].rows, Single({u"tercera"}));

  // The failed statement has no effect; those around it have theirs.
  const Answer added = connection->Run(AddProperty(u"primera") + u"; " + AddProperty(u"segunda") +
                                       u"; " + AddProperty(u"tercera"));
  // Exactly one error: the first and third additions still take effect, and the second leaves
  // nothing behind.
  EXPECT_THAT(added.errors(), ElementsAre(2627)) << added.Describe();
  EXPECT_THAT(Names(peer_.ExtendedProperties(u"ADMDB")), ElementsAre(u"primera", u"tercera"));
}

TEST_P(TdsPeerModelVersionTest, ARuleAnswersItsStatementAndTheModelTheOthersInOrder) {
  // Only the statement matching the rule is answered with the rule's rows. The others are answered
  // by the model, and in the order they appear.
  peer_.SetRows(u"SELECT N'regla'", {u"r"}, {{u"de la regla"}});
  auto connection = Open(GetParam());
  // The comment and the UPDATE produce no result set, so three result sets are expected for the
  // three SELECTs.
  const Answer answer = connection->Run(
      u"SELECT 1 AS a; SELECT N'regla' AS b; /* nada */ UPDATE Otra SET x = 1; SELECT DB_NAME()");
  EXPECT_EQ(answer.results(), (std::vector<Rows>{Single({u"1"}), Single({u"de la regla"}),
                                                 Single({u"ADMDB"})}))
      << answer.Describe();
}

TEST_P(TdsPeerModelVersionTest, NullsArriveAsNulls) {
  // The rule matches any statement containing FROM Monedas, and a NULL can sit in either column.
  peer_.SetNullableRows(u"FROM Monedas", {u"Codigo", u"Nombre"},
                        {{u"EUR", std::nullopt}, {std::nullopt, u"Peso"}});
  auto connection = Open(GetParam());
  EXPECT_EQ(connection->Run(u"SELECT Codigo, Nombre FROM Monedas").results(),
            (std::vector<Rows>{{{u"EUR", std::nullopt}, {std::nullopt, u"Peso"}}}));
  // A declared variable starts as NULL. MAX over a backup table with no rows gives one NULL row,
  // and concatenating with NULL yields NULL.
  const Answer answer = connection->Run(
      u"DECLARE @v nvarchar(10); SELECT NULL, @v, ISNULL(@v, N'x'), "
      u"(SELECT MAX(backup_finish_date) FROM msdb.dbo.backupset), N'' + NULL");
  EXPECT_EQ(answer.results(),
            std::vector<Rows>{Single({nullptr, nullptr, u"x", nullptr, nullptr})})
      << answer.Describe();
}

// ---- Sessions and server --------------------------------------------------------

TEST_F(TdsPeerModelTest, EachSessionSeesItsLoginDatabaseAndItself) {
  struct Case {
    const char16_t* database;  // empty: none in the login
    const char16_t* user;
    const char16_t* name;
    const char16_t* id;
  };
  // Databases after the server's four are numbered in order of first mention.
  const Case cases[] = {{u"ADMDB", u"sa", u"ADMDB", u"5"},
                        {u"Contable", u"torva", u"Contable", u"6"},
                        {u"admdb", u"torva", u"ADMDB", u"5"},
                        {u"", u"sa", u"master", u"1"}};
  // Each case opens its own session with its own login and database.
  for (const Case& c : cases) {
    auto connection = Open(u"7.4", c.database, c.user);
    const Answer answer = connection->Run(u"SELECT DB_NAME(), DB_ID(), SUSER_SNAME(), @@SPID");
    const std::vector<Rows> results = answer.results();
    ASSERT_EQ(results.size(), 1u) << answer.Describe();
    const std::vector<Cell>& row = results[0][0];
    EXPECT_EQ(row[0], Cell(c.name));
    EXPECT_EQ(row[1], Cell(c.id));
    EXPECT_EQ(row[2], Cell(c.user));
    // @@SPID is parsed as a number so the check compares values rather than text.
    EXPECT_GE(std::stoi(ToUtf8(*row[3])), 51);
  }
}

// Without VIEW SERVER STATE (which includes 2022's VIEW SERVER PERFORMANCE
// STATE) a login's sys.dm_exec_requests holds its own session only: another
// session's request set for a test is not there, and nothing fails.
TEST_F(TdsPeerModelTest, WithoutViewServerStateAnotherSessionsRequestIsNotSeen) {
  // The rule's row stands for another session's request. Only a login holding VIEW SERVER STATE
  // sees it.
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"}, {{u"UPDATE SAFACT SET Monto=0", u"0", u"-1"}});
  for (const bool granted : {true, false}) {
    SCOPED_TRACE(granted ? "granted" : "not granted");
    peer_.GrantViewServerState(granted);
    auto connection = Open();
    for (const char16_t* permission : {u"VIEW SERVER STATE", u"VIEW SERVER PERFORMANCE STATE"}) {
      EXPECT_EQ(connection->Run(std::u16string(u"SELECT HAS_PERMS_BY_NAME(NULL, NULL, N'") + permission + u"')")
                    .scalar(),
                Cell(granted ? u"1" : u"0"));
    }
    // The query gives one result set either way: one row when the permission is granted, no rows
    // when it is not, and never an error.
    const Answer requests = connection->Run(u"SELECT t.text FROM sys.dm_exec_requests AS r WHERE r.session_id = 53");
    ASSERT_EQ(requests.results().size(), 1u) << requests.Describe();
    // results() is evaluated again here; it rebuilds the same vector from items, so both calls
    // agree.
    EXPECT_EQ(requests.results()[0].size(), granted ? 1u : 0u);
  }
}

TEST_F(TdsPeerModelTest, TheServerTellsItsVersionNameAndClock) {
  struct Case {
    const char16_t* version;
    const char* release;
  };
  const Case cases[] = {{u"15.0.2000.5", "SQL Server 2019"},
                        {u"10.50.1600.1", "SQL Server 2008 R2"},
                        {u"11.0.7001.0", "SQL Server 2012"}};
  // The doubled backslash in the literal is a single backslash in the instance name.
  peer_.SetServerName(u"CAJA1\\SQLEXPRESS");
  peer_.SetServerClock(u"2026-03-07 14:00:00");
  auto connection = Open();
  for (const Case& c : cases) {
    peer_.SetServerVersion(c.version);
    const Answer answer = connection->Run(
        u"SELECT SERVERPROPERTY('ProductVersion'), @@VERSION, @@SERVERNAME");
    const std::vector<Rows> results = answer.results();
    ASSERT_EQ(results.size(), 1u) << answer.Describe();
    const std::vector<Cell>& row = results[0][0];
    EXPECT_EQ(row[0], Cell(c.version));
    EXPECT_THAT(Utf8(row[1]), HasSubstr(c.release));
    EXPECT_THAT(Utf8(row[1]), HasSubstr(ToUtf8(c.version)));
    EXPECT_EQ(row[2], Cell(u"CAJA1\\SQLEXPRESS"));
  }
  // The clock starts where it was set and runs on from there.
  const Cell now = connection->Run(u"SELECT CONVERT(nvarchar(19), GETDATE(), 120)").scalar();
  ASSERT_TRUE(now);
  // Style 120 gives fixed-width text ordered from year down to second, so comparing the strings
  // compares the times. The upper bound is the next day's prefix, so the clock must start at the
  // set time and may not jump ahead a day.
  EXPECT_GE(*now, u"2026-03-07 14:00:00");
  EXPECT_LT(*now, u"2026-03-08");
}

TEST_F(TdsPeerModelTest, TheLastFullBackupIsTheLatestOfThisDatabase) {
  peer_.SetServerClock(u"2026-03-07 14:00:00");
  auto connection = Open();
  // type = 'D' keeps full backups only, and DB_NAME() limits the rows to the session's database.
  const std::u16string last_full =
      u"SELECT CONVERT(nvarchar(19), MAX(backup_finish_date), 120) "
      u"FROM msdb.dbo.backupset WHERE database_name = DB_NAME() AND type = 'D'";
  // Never backed up: one row, NULL.
  EXPECT_EQ(connection->Run(last_full).results(), std::vector<Rows>{Single({nullptr})});
  // The fields are database, guid, type and finish time. The empty guid is passed as it stands.
  peer_.AddBackup({u"ADMDB", u"", u"D", u"2026-03-01 10:00:00"});
  peer_.AddBackup({u"ADMDB", u"", u"D", u"2026-03-05 09:30:00"});
  peer_.AddBackup({u"ADMDB", u"", u"L", u"2026-03-06 08:00:00"});
  peer_.AddBackup({u"OTRA", u"", u"D", u"2026-03-07 12:00:00"});
  // The log backup is excluded by type and the OTRA backup by name, so the later of the two full
  // backups of ADMDB wins.
  EXPECT_EQ(connection->Run(last_full).scalar(), Cell(u"2026-03-05 09:30:00"));
  // A database restored under the same name has another guid: its backups
  // are those whose guid is the database's own.
  peer_.SetDatabaseGuid(u"ADMDB", u"0f3c2a6e-1111-4222-8333-444455556666");
  const std::u16string same_database =
      u"SELECT COUNT(*) FROM msdb.dbo.backupset WHERE database_name = DB_NAME() AND "
      u"database_guid = (SELECT database_guid FROM sys.database_recovery_status WHERE database_id = DB_ID())";
  EXPECT_EQ(connection->Run(same_database).scalar(), Cell(u"0"));
  // A backup added after the guid was set is counted, so the peer is expected to give an empty
  // guid the database's guid at the moment the backup is added.
  peer_.AddBackup({u"ADMDB", u"", u"D", u"2026-03-07 13:00:00"});
  EXPECT_EQ(connection->Run(same_database).scalar(), Cell(u"1"));
  // The guid is set in lower case but read back in upper case.
  EXPECT_EQ(connection->Run(u"SELECT database_guid FROM sys.database_recovery_status WHERE database_id = 5")
                .scalar(),
            Cell(u"0F3C2A6E-1111-4222-8333-444455556666"));
}

// ---- Waiting for other sessions -------------------------------------------------

TEST_F(TdsPeerModelTest, AReaderWaitsForAnotherTransactionsRowAsItsIsolationSays) {
  // The writer holds an uncommitted new property. The reader runs the records query in the
  // background and is expected to end in one of four ways, depending on its own settings and on
  // whether the database reads committed versions.
  struct Case {
    const char* name;
    const char16_t* setup;  // the reader's own settings
    bool snapshot;          // the database reads committed versions
    enum { kWaitsThenSees, kTimesOut, kSkips, kSeesAtOnce } outcome;
  };
  // Read committed and repeatable read both wait for the writer's commit and then see both rows. A
  // 50 ms lock time-out fails, the snapshot setting reads the last committed version, and read
  // uncommitted sees the new row at once.
  const Case cases[] = {
      {"read committed", u"", false, Case::kWaitsThenSees},
      {"repeatable read", u"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ;", false, Case::kWaitsThenSees},
      {"lock time-out", u"SET LOCK_TIMEOUT 50;", false, Case::kTimesOut},
      {"read committed snapshot", u"", true, Case::kSkips},
      {"read uncommitted", u"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;", false, Case::kSeesAtOnce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsPeer peer;
    // The setting is per database and is set before any session opens.
    peer.SetReadCommittedSnapshot(u"ADMDB", c.snapshot);
    peer.AddExtendedProperty(u"ADMDB", u"TORVA_CONVERSION_20250101_000000", u"antigua");
    Connection writer;
    ASSERT_TRUE(writer.Open(peer.port()));
    EXPECT_THAT(writer.Run(u"BEGIN TRAN; " + AddProperty(u"TORVA_CONVERSION_20260307_140000", u"nueva"))
                    .errors(),
                IsEmpty());
    Background reader;
    ASSERT_TRUE(reader.connection->Open(peer.port()));
    // The reader's settings go first in the same batch, so they apply to the query that follows.
    std::future<Answer> read = reader.Run(std::u16string(c.setup) + kEarlierConversions);
    const Rows old_only = {{u"TORVA_CONVERSION_20250101_000000", u"antigua"}};
    const Rows both = {{u"TORVA_CONVERSION_20250101_000000", u"antigua"},
                       {u"TORVA_CONVERSION_20260307_140000", u"nueva"}};
    switch (c.outcome) {
      case Case::kWaitsThenSees: {
        // First the peer must report the reader as waiting, and the future must still be unready,
        // so the test proves that the read blocked rather than merely ran late.
        ASSERT_TRUE(peer.WaitForWaitingSessions(1, kLimit));
        // wait_for(0s) only polls, so this check cannot block.
        EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
        EXPECT_THAT(writer.Run(u"COMMIT").errors(), IsEmpty());
        const Answer answer = Get(read);
        EXPECT_EQ(answer.results(), std::vector<Rows>{both}) << answer.Describe();
        break;
      }
      case Case::kTimesOut:
        // The lock time-out ends the read with 1222 alone, and no result set comes with it.
        EXPECT_THAT(Get(read).errors(), ElementsAre(1222));
        break;
      case Case::kSkips:
        // The snapshot read returns the committed old row without waiting, and the writer's
        // uncommitted row is left out.
        EXPECT_EQ(Get(read).results(), std::vector<Rows>{old_only});
        break;
      case Case::kSeesAtOnce:
        // The dirty read returns both rows without waiting for the writer.
        EXPECT_EQ(Get(read).results(), std::vector<Rows>{both});
        break;
    }
    // Every case must end with no session left waiting, whichever way the read ended.
    EXPECT_TRUE(peer.WaitForWaitingSessions(0, kLimit));
  }
}

TEST_F(TdsPeerModelTest, ApplicationLocksAreHeldPerResourceAgainstOtherSessions) {
  // The time-out is left off the end so that each use appends its own: 0 for no wait, 100 ms, or
  // -1 for waiting without end. The return code lands in @r.
  const std::u16string get =
      u"DECLARE @r int; EXEC @r = sp_getapplock @Resource = N'torva:ADMDB', @LockMode = 'Exclusive', "
      u"@LockOwner = 'Transaction', @LockTimeout = ";
  auto holder = Open();
  // A lock granted without waiting returns 0.
  EXPECT_EQ(holder->Run(u"BEGIN TRAN; " + get + u"0; SELECT @r").scalar(), Cell(u"0"));

  auto other = Open();
  // Without waiting, and after waiting in vain.
  for (const char16_t* timeout : {u"0", u"100"}) {
    // Both with no wait and after a 100 ms wait the request returns -1, and the ROLLBACK ends the
    // transaction the batch opened.
    EXPECT_EQ(other->Run(u"BEGIN TRAN; " + get + timeout + u"; SELECT @r; ROLLBACK").scalar(), Cell(u"-1"))
        << ToUtf8(timeout);
  }
  // Resources compare in binary: another case is another lock.
  EXPECT_EQ(other->Run(u"BEGIN TRAN; DECLARE @r int; EXEC @r = sp_getapplock N'TORVA:ADMDB', "
                       u"'Exclusive', 'Transaction', 0; SELECT @r, APPLOCK_TEST('public', N'torva:ADMDB', "
                       u"'Exclusive', 'Transaction'); ROLLBACK")
                .results(),
            std::vector<Rows>{Single({u"0", u"0"})});
  // A transactional lock needs a transaction.
  const Answer outside = other->Run(get + u"0; SELECT @r");
  // Without a transaction the request returns -999 along with an informational message rather than
  // an error. The test expects that message to be the only one.
  EXPECT_EQ(outside.scalar(), Cell(u"-999"));
  ASSERT_EQ(outside.infos.size(), 1u);
  EXPECT_EQ(outside.infos[0].native, 15626);

  // Waiting without end: granted once the holder commits.
  Background waiter;
  ASSERT_TRUE(waiter.connection->Open(peer_.port()));
  // A time-out of -1 waits for as long as it takes, so this batch blocks until the holder commits.
  std::future<Answer> waiting = waiter.Run(u"BEGIN TRAN; " + get + u"-1; SELECT @r");
  ASSERT_TRUE(peer_.WaitForWaitingSessions(1, kLimit));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  EXPECT_THAT(holder->Run(u"COMMIT").errors(), IsEmpty());
  // A lock granted after waiting returns 1, not 0.
  EXPECT_EQ(Get(waiting).scalar(), Cell(u"1"));
}

TEST_F(TdsPeerModelTest, ATableHeldElsewhereMakesStatementsWaitOrTimeOut) {
  // The peer holds the table itself, without any session. Only statements on SACLIE are affected.
  peer_.HoldTableLock(u"ADMDB", u"SACLIE");
  auto connection = Open();
  struct Case {
    const char16_t* batch;
    std::vector<SQLINTEGER> errors;
  };
  // Different spellings of the table (a schema prefix, brackets, other case, an alias) all meet
  // the same lock. A 20 ms time-out fails too. NOLOCK reads past the lock, and another table is
  // not affected.
  const Case cases[] = {
      {u"SET LOCK_TIMEOUT 0; UPDATE dbo.SACLIE SET Saldo = 0", {1222}},
      {u"SET LOCK_TIMEOUT 20; SELECT COUNT(*) FROM [dbo].[saclie] AS c", {1222}},
      {u"SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM SACLIE WITH (NOLOCK)", {}},
      {u"SET LOCK_TIMEOUT 0; UPDATE SAFACT SET Monto = 0", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection->Run(c.batch).errors(), c.errors) << ToUtf8(c.batch);
  }

  // Without a time-out the statement waits for the release.
  Background waiter;
  ASSERT_TRUE(waiter.connection->Open(peer_.port()));
  // There is no LOCK_TIMEOUT in this batch, so the UPDATE waits until the lock is released below.
  std::future<Answer> waiting = waiter.Run(u"UPDATE SACLIE SET Saldo = 1; SELECT 1");
  ASSERT_TRUE(peer_.WaitForWaitingSessions(1, kLimit));
  // Releasing only after the peer reports the waiter proves the statement really waited instead of
  // running first.
  peer_.ReleaseTableLock(u"ADMDB", u"SACLIE");
  EXPECT_EQ(Get(waiting).scalar(), Cell(u"1"));

  // TABLOCKX in a transaction holds the table to its end.
  EXPECT_THAT(connection->Run(u"BEGIN TRAN; UPDATE SAFACT WITH (TABLOCKX, HOLDLOCK) SET Monto = 1").errors(),
              IsEmpty());
  // TABLOCKX with HOLDLOCK keeps SAFACT locked until the transaction ends, so another session's
  // read fails at once, and succeeds once COMMIT ends the transaction.
  EXPECT_THAT(waiter.connection->Run(u"SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM SAFACT").errors(),
              ElementsAre(1222));
  EXPECT_THAT(connection->Run(u"COMMIT").errors(), IsEmpty());
  EXPECT_THAT(waiter.connection->Run(u"SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM SAFACT").errors(),
              IsEmpty());
}

TEST_F(TdsPeerModelTest, AnAttentionEndsAWaitAndTheSessionGoesOn) {
  peer_.HoldTableLock(u"ADMDB", u"SACLIE");
  auto connection = Open();
  // The query time-out of the driver sends the ATTENTION.
  const Answer cancelled = connection->Run(u"SELECT 1; UPDATE SACLIE SET Saldo = 1; SELECT 2", 1);
  // A one-second time-out makes the driver cancel the batch while the UPDATE waits on the held
  // table. At least one error must come back; the test checks no particular number.
  EXPECT_FALSE(cancelled.errors().empty()) << cancelled.Describe();
  // The peer must see the ATTENTION, and after it no session may be left waiting on the lock.
  EXPECT_TRUE(peer_.WaitForAttentions(1, kLimit));
  EXPECT_TRUE(peer_.WaitForWaitingSessions(0, kLimit));
  EXPECT_EQ(connection->Run(u"SELECT N'sigue'").scalar(), Cell(u"sigue"));
}


// ---- User tables ----------------------------------------------------------------

TableRows Column(std::initializer_list<const char16_t*> values) {
  // A one-column table: each value is one row, and a null pointer becomes a NULL cell.
  TableRows rows;
  for (const char16_t* v : values) rows.push_back({v ? Cell(v) : std::nullopt});
  return rows;
}

// One amount column, decimal(18,2) unless said, with a CHECK if given.
UserTable Amounts(std::u16string name, TableRows rows, std::u16string type = u"decimal(18,2)",
                  std::vector<CheckConstraint> checks = {}) {
  // No schema is set here, so callers that need one, like the ventas table below, set it
  // afterwards.
  UserTable table;
  table.name = std::move(name);
  table.columns = {{u"Monto", std::move(type)}};
  table.rows = std::move(rows);
  table.checks = std::move(checks);
  return table;
}

TEST_F(TdsPeerModelTest, UserTablesAreTheRowsOfTheLegacyCatalogueViews) {
  // The second table has the same name in another schema, and the third is numeric rather than
  // decimal. The fourth lives in another database, so only the SAFACT tables should appear.
  peer_.CreateTable(u"ADMDB", {u"dbo", u"SAFACT",
                               {{u"Codigo", u"nvarchar(10)"}, {u"Monto", u"decimal(18,2)"},
                                {u"Cambio", u"timestamp"}, {u"Renglones", u"int"}},
                               {}, {}});
  peer_.CreateTable(u"ADMDB", {u"ventas", u"SAFACT", {{u"Monto", u"decimal(28,4)"}}, {}, {}});
  peer_.CreateTable(u"ADMDB", {u"dbo", u"SAPROD", {{u"Peso", u"numeric(18,2)"}}, {}, {}});
  peer_.CreateTable(u"OTRA", {u"dbo", u"SACLIE", {{u"Saldo", u"decimal(18,2)"}}, {}, {}});
  auto connection = Open();
  // ORDER BY A.uid is expected to put dbo before ventas, and the precision and scale come from
  // xprec and xscale.
  const Answer decimals = connection->Run(
      u"SELECT A.Name, B.Name, B.xprec, B.xscale, SCHEMA_NAME(A.uid) FROM SysObjects A, SysColumns B "
      u"WHERE (A.Id=B.Id) And (A.xtype='U') And (B.xtype=106) ORDER BY A.uid, B.Name");
  // numeric is xtype 108, not 106; the other database's table is not here.
  EXPECT_EQ(decimals.results(), (std::vector<Rows>{{{u"SAFACT", u"Monto", u"18", u"2", u"dbo"},
                                                    {u"SAFACT", u"Monto", u"28", u"4", u"ventas"}}}))
      << decimals.Describe();
  const Answer columns = connection->Run(
      u"SELECT B.colid, B.Name, B.xtype FROM sysobjects AS o, syscolumns AS B "
      u"WHERE o.id = B.id AND o.id = OBJECT_ID(N'dbo.SAFACT') ORDER BY 1 DESC");
  // colid follows the order in which the columns were declared, and ORDER BY 1 DESC reverses it.
  // Each xtype is that column type's number in the legacy views.
  EXPECT_EQ(columns.results(), (std::vector<Rows>{{{u"4", u"Renglones", u"56"},
                                                   {u"3", u"Cambio", u"189"},
                                                   {u"2", u"Monto", u"106"},
                                                   {u"1", u"Codigo", u"231"}}}))
      << columns.Describe();
}

TEST_F(TdsPeerModelTest, TheConversionsCatalogueQueryKeepsOnlyTheSuitesAmounts) {
  // Each AmountColumn gives a name, a precision and a scale. Only the four pairs below are
  // expected back: the query is expected to drop MontoMEx, SACVEN, SA_COPIA, the Monto of SAITCV,
  // OTRA and SACLIE's Descto.
  ServeSuiteTables(peer_, {{u"dbo", u"SAFACT", {{u"Monto", 18, 2}, {u"MontoMEx", 18, 2}}, {}},
                           {u"dbo", u"sbtran", {{u"Total", 18, 2}}, {}},
                           {u"dbo", u"SACVEN", {{u"Monto", 18, 2}}, {}},
                           {u"dbo", u"SA_COPIA", {{u"Monto", 18, 2}}, {}},
                           {u"dbo", u"SAITCV", {{u"Monto", 18, 2}, {u"Precio", 18, 2}}, {}},
                           {u"dbo", u"OTRA", {{u"Monto", 18, 2}}, {}},
                           {u"dbo", u"SACLIE", {{u"Saldo", 28, 4}, {u"Descto", 18, 2}}, {}}});
  auto connection = Open();
  // The expected rows are ordered by table name: SACLIE, SAFACT, SAITCV, then sbtran.
  const Answer answer = connection->Run(ConversionCatalogueQuery());
  EXPECT_EQ(answer.results(), (std::vector<Rows>{{{u"SACLIE", u"Saldo"},
                                                  {u"SAFACT", u"Monto"},
                                                  {u"SAITCV", u"Precio"},
                                                  {u"sbtran", u"Total"}}}))
      << answer.Describe();
  // Under a case-sensitive database collation LIKE 'sa%' misses them all.
  peer_.SetCollation(u"ADMDB", u"Latin1_General_CS_AS");
  // Only the lower-case table survives the case-sensitive collation.
  EXPECT_EQ(connection->Run(ConversionCatalogueQuery()).results(),
            (std::vector<Rows>{{{u"sbtran", u"Total"}}}));
}

TEST_F(TdsPeerModelTest, ANameWithoutSchemaIsLookedForInTheDefaultSchemaThenDbo) {
  // Both tables go to dbo, because Amounts leaves the schema empty.
  peer_.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"1.00"})));
  peer_.CreateTable(u"ADMDB", Amounts(u"SACLIE", Column({u"2.00"})));
  UserTable sales = Amounts(u"SAFACT", Column({u"3.00"}));
  sales.schema = u"ventas";
  peer_.CreateTable(u"ADMDB", sales);
  // vendedor's default schema is ventas. Unqualified names are looked for there first and then in
  // dbo.
  peer_.SetDefaultSchema(u"ADMDB", u"vendedor", u"ventas");
  // sysadmin's user is dbo whatever default schema the login was given.
  peer_.SetDefaultSchema(u"ADMDB", u"sa", u"ventas");
  struct Case {
    const char16_t* login;
    const char16_t* name;
    const char16_t* schema;  // OBJECT_SCHEMA_NAME of what it finds; null: none
  };
  // SACLIE has no ventas table, so vendedor falls back to dbo. An explicit dbo or ventas prefix,
  // or a three-part name, wins over the default. ventas.SACLIE does not exist. A bracketed name
  // with a dot inside is a single name, and an unclosed bracket is no name at all, so these give
  // NULL.
  const Case cases[] = {
      {u"sa", u"SAFACT", u"dbo"},
      {u"vendedor", u"SAFACT", u"ventas"},
      {u"vendedor", u"safact", u"ventas"},
      {u"vendedor", u"SACLIE", u"dbo"},
      {u"vendedor", u"dbo.SAFACT", u"dbo"},
      {u"sa", u"[ventas].[SAFACT]", u"ventas"},
      {u"sa", u"ADMDB.ventas.SAFACT", u"ventas"},
      {u"sa", u"ventas.SACLIE", nullptr},
      {u"sa", u"[ventas.SAFACT]", nullptr},
      {u"sa", u"[SAFACT", nullptr},
  };
  // Each case logs in as its own login, so SCHEMA_NAME() shows that login's default schema.
  for (const Case& c : cases) {
    auto connection = Open(u"7.4", u"ADMDB", c.login);
    const Answer answer = connection->Run(u"SELECT OBJECT_SCHEMA_NAME(OBJECT_ID(N'" + std::u16string(c.name) +
                                          u"')), SCHEMA_NAME(), QUOTENAME(N'" + c.name + u"')");
    const std::vector<Rows> results = answer.results();
    ASSERT_EQ(results.size(), 1u) << answer.Describe();
    EXPECT_EQ(results[0][0][0], c.schema ? Cell(c.schema) : std::nullopt) << ToUtf8(c.login) << " " << ToUtf8(c.name);
    EXPECT_EQ(results[0][0][1], Cell(std::u16string(c.login) == u"sa" ? u"dbo" : u"ventas"));
  }
  // QUOTENAME doubles a closing bracket, accepts a double quote as the quote character, and
  // returns NULL for a character it does not accept as one.
  EXPECT_EQ(Open()->Run(u"SELECT QUOTENAME(N'a]b'), QUOTENAME(N'x', '\"'), QUOTENAME(N'x', 'z')").results(),
            std::vector<Rows>{Single({u"[a]]b]", u"\"x\"", nullptr})});
  // The same statement changes the table the login's name means.
  EXPECT_THAT(Open(u"7.4", u"ADMDB", u"vendedor")->Run(u"UPDATE SAFACT SET Monto = Monto * 10").errors(), IsEmpty());
  // vendedor's unqualified UPDATE changed the ventas table (3.00 × 10 = 30.00) and left dbo's
  // table at 1.00.
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"ventas", u"SAFACT"), Column({u"30.00"}));
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"1.00"}));
}

TEST_F(TdsPeerModelTest, AnUpdateReadsTheOldRowRoundsOnAssignmentAndIsAllOrNothing) {
  struct Case {
    const char* name;
    const char16_t* statement;
    std::vector<SQLINTEGER> errors;
    TableRows after;  // Monto, Saldo
  };
  // The CHECK allows -20 and above but not 1. Row three's Monto is NULL.
  const TableRows before = {{u"10.00", u"-20.00"}, {u"0.20", u"5.00"}, {std::nullopt, u"7.50"}};
  // Every case gets a fresh peer, so each UPDATE starts from before. A failed statement leaves
  // every row exactly as before, even the rows it would have changed without breaking anything.
  const Case cases[] = {
      // Every right-hand side reads the row as it was: a swap.
      {"swap", u"UPDATE [dbo].[SAFACT] SET [Monto] = [Saldo], [Saldo] = [Monto]", {},
       {{u"-20.00", u"10.00"}, {u"5.00", u"0.20"}, {u"7.50", std::nullopt}}},
      // Rounded to the column's two decimals, half away from zero.
      {"rounding", u"UPDATE SAFACT SET Monto = Monto / 8, Saldo = Saldo / 3", {},
       {{u"1.25", u"-6.67"}, {u"0.03", u"1.67"}, {std::nullopt, u"2.50"}}},
      {"where", u"UPDATE dbo.SAFACT SET Saldo = ISNULL(Monto, 0) WHERE Saldo > 0", {},
       {{u"10.00", u"-20.00"}, {u"0.20", u"0.20"}, {std::nullopt, u"0.00"}}},
      // 10.00 * 10^16 needs 19 digits: decimal(18,2) cannot hold it.
      {"overflow", u"UPDATE SAFACT SET Saldo = 0, Monto = Monto * 10000000000000000", {8115}, before},
      {"check", u"UPDATE SAFACT SET Saldo = Saldo - 6", {547}, before},
      {"unknown column", u"UPDATE SAFACT SET Total = 0", {207}, before},
  };
  // Each case starts from the same table state, so a statement that failed in an earlier case
  // cannot affect a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rounding in the second case works half away from zero: 0.20 / 8 = 0.025 becomes 0.03, -20.00
    // / 3 becomes -6.67, and 7.50 / 3 is exactly 2.50.
    TdsPeer peer;
    peer.CreateTable(u"ADMDB", {u"dbo", u"SAFACT", {{u"Monto", u"decimal(18,2)"}, {u"Saldo", u"decimal(18,2)"}},
                                before, {{u"CK_SAFACT_Saldo", u"Saldo >= -20 AND Saldo <> 1"}}});
    Connection connection;
    ASSERT_TRUE(connection.Open(peer.port()));
    const Answer answer = connection.Run(c.statement);
    // In the check case row one would become -26, below -20, so the statement fails with 547 even
    // though row two's -1.00 would pass.
    EXPECT_EQ(answer.errors(), c.errors) << answer.Describe();
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), c.after);
  }
}

TEST_F(TdsPeerModelTest, AnUpdateIsTheTransactionsUntilItEnds) {
  struct Case {
    const char* name;
    const char16_t* end;  // empty: the session goes away
    bool doomed;
    bool kept;
  };
  // The update must be kept only after COMMIT. ROLLBACK, a session that goes away, and a doomed
  // transaction rolled back all restore the old value.
  const Case cases[] = {{"commit", u"COMMIT", false, true},
                        {"rollback", u"ROLLBACK", false, false},
                        {"session gone", u"", false, false},
                        {"doomed", u"ROLLBACK", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsPeer peer;
    peer.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"250000.00"})));
    // The doom falls on the SELECT after the UPDATE, yet the batch still returns both result sets.
    if (c.doomed) peer.DoomTransactionAt(u"SELECT N'condena'");
    auto writer = std::make_unique<Connection>();
    ASSERT_TRUE(writer->Open(peer.port()));
    // 250000.00 / 100000 is 2.50. The batch's own SELECT sees its uncommitted change.
    const Answer update = writer->Run(u"BEGIN TRAN; UPDATE SAFACT SET Monto = Monto / 100000; SELECT N'condena'; "
                                      u"SELECT Monto FROM SAFACT");
    EXPECT_EQ(update.results(), (std::vector<Rows>{Single({u"condena"}), Single({u"2.50"})})) << update.Describe();
    Connection reader;
    ASSERT_TRUE(reader.Open(peer.port()));
    // Held to the transaction's end; only a dirty read sees the change.
    EXPECT_THAT(reader.Run(u"SET LOCK_TIMEOUT 0; SELECT Monto FROM SAFACT").errors(), ElementsAre(1222));
    // The dirty read sees 2.50 while the table, read directly through the peer, still holds
    // 250000.00, the last committed value.
    EXPECT_EQ(reader.Run(u"SELECT Monto FROM SAFACT WITH (NOLOCK)").scalar(), Cell(u"2.50"));
    // ReadTable is expected to give only committed data while the transaction stays open.
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"250000.00"}));
    // An empty end means the writer goes away: resetting it disconnects, and the wait for one open
    // connection, the reader, makes sure the rollback has happened before the checks.
    if (std::u16string(c.end).empty()) {
      writer.reset();
      // Waiting for exactly one connection leaves the reader, which the checks below still use.
      ASSERT_TRUE(peer.WaitForOpenConnections(1, kLimit));
    } else {
      EXPECT_THAT(writer->Run(c.end).errors(), IsEmpty());
    }
    // The char16_t literal converts to the Cell, and c_str() below turns it back into a pointer
    // for Column.
    const Cell expected = c.kept ? u"2.50" : u"250000.00";
    EXPECT_EQ(reader.Run(u"SET LOCK_TIMEOUT 0; SELECT Monto FROM SAFACT").scalar(), expected);
    // The result the reader saw and the table the peer holds must agree once the transaction has
    // ended.
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({expected->c_str()}));
  }
}

// ---- Totals and decimal types ---------------------------------------------------

TEST_F(TdsPeerModelTest, TheTotalsQueriesAddUpTheTablesRows) {
  // The non-NULL amounts add up to 105000.00. The NULL row still counts among the five rows, and
  // -150000.00 is the only negative amount.
  peer_.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"120000.00", u"130000.00", nullptr, u"5000.00", u"-150000.00"})));
  peer_.CreateTable(u"ADMDB", Amounts(u"SACLIE", Column({u"12345.6789", u"9999.9999"}), u"decimal(28,4)"));
  peer_.CreateTable(u"ADMDB", Amounts(u"SAPROD", {}));
  const std::vector<AmountColumn> amount18 = {{u"Monto", 18, 2}};
  const std::vector<AmountColumn> amount28 = {{u"Monto", 28, 4}};
  // SqlTableName makes the qualified name. The bare-name case passes the bracketed name alone, and
  // both must give the same totals.
  const std::u16string safact = SqlTableName(u"dbo", u"SAFACT");
  struct Case {
    const char* name;
    std::u16string query;
    std::vector<Cell> row;
  };
  // In the small-values case, 120000 and 130000 become 1.20 and 1.30, while 5000 and -150000
  // become 0.10 each: 2.70 in all. On SACLIE, 12345.6789 and 9999.9999 become 0.12 and 0.10,
  // giving 0.2200, just as the conversion batch turns them into 0.1200 and 0.1000.
  const Case cases[] = {
      {"plain", ColumnTotalsBeforeQuery(safact, amount18, false), {u"5", u"105000.00", u"1.05"}},
      // Below 10000 becomes 0.1; NULL stays out of the rule and counts 0.
      // The count of negative amounts ends the row.
      {"small values", ColumnTotalsBeforeQuery(safact, amount18, true), {u"5", u"105000.00", u"2.70", u"1"}},
      {"held, with schema", HeldColumnTotalsQuery(safact, amount18, false), {u"5", u"105000.00", u"1.05"}},
      {"bare name", ColumnTotalsBeforeQuery(u"[SAFACT]", amount18, false), {u"5", u"105000.00", u"1.05"}},
      {"after", ColumnTotalsAfterQuery(safact, amount18), {u"5", u"105000.00"}},
      {"four decimals", ColumnTotalsBeforeQuery(SqlTableName(u"dbo", u"SACLIE"), amount28, false),
       {u"2", u"22345.6788", u"0.2200"}},
      {"four decimals, small", ColumnTotalsBeforeQuery(SqlTableName(u"dbo", u"SACLIE"), amount28, true),
       {u"2", u"22345.6788", u"0.2200", u"0"}},
      {"empty table", ColumnTotalsBeforeQuery(SqlTableName(u"dbo", u"SAPROD"), amount18, false),
       {u"0", u"0.00", u"0.00"}},
      // What the small-values variant turns into 0.10: negative, zero, below 10000.
      {"small amounts", SmallAmountsQuery(safact, amount18), {u"1", u"0", u"1"}},
      {"count", u"SELECT SUM(CASE WHEN [Monto]<0 THEN 1 ELSE 0 END), COUNT(Monto) FROM SAFACT", {u"1", u"4"}},
  };
  // All cases run on one session against the same tables, because none of the queries changes
  // them.
  auto connection = Open();
  for (const Case& c : cases) {
    const Answer answer = connection->Run(c.query);
    EXPECT_EQ(answer.results(), std::vector<Rows>{Rows{c.row}}) << c.name << "\n" << answer.Describe();
  }
}

TEST_F(TdsPeerModelTest, DecimalResultsHaveThePrecisionAndScaleSqlServerGivesThem) {
  struct Case {
    const char16_t* expression;
    const char16_t* value;  // null: the error instead
    const char16_t* precision;
    const char16_t* scale;
    SQLINTEGER error = 0;
  };
  // For 2.50 / 100000, precision is 18 - 2 + 0 + max(6, 2 + 10 + 1) = 29 and scale is 13. For 1.5
  // - 3, decimal(2,1) and decimal(10,0) give precision 1 + 10 + 1 = 12 and scale 1. ROUND keeps
  // its argument's type, so the result ROUND(748.58, -3) would need, 1000.00, cannot fit in
  // decimal(5,2).
  const Case cases[] = {
      {u"0.1", u"0.1", u"1", u"1"},
      {u"0.0", u"0.0", u"1", u"1"},
      {u"123.45", u"123.45", u"5", u"2"},
      // int is decimal(10,0) here: p1 - s1 + s2 + max(6, s1 + p2 + 1).
      {u"CAST(2.50 AS decimal(18,2)) / 100000", u"0.0000250000000", u"29", u"13"},
      // 39 digits: the integral part (24) keeps its room, the scale gives one.
      {u"CAST(300000.0000 AS decimal(28,4)) / 100000", u"3.00000000000000", u"38", u"14"},
      {u"CAST(0.0000009000 AS decimal(30,20)) * CAST(1.0000000000 AS decimal(30,20))", u"0.00000090000000000",
       u"38", u"17"},
      {u"CAST(0.0000009000 AS decimal(30,10)) * CAST(1.0000000000 AS decimal(30,10))", u"0.000001", u"38", u"6"},
      {u"CAST(1 AS decimal(38,0)) + CAST(0.5 AS decimal(38,37))", u"2", u"38", u"0"},
      {u"1.5 - 3", u"-1.5", u"12", u"1"},
      {u"ROUND(CAST(2.345 AS decimal(9,3)), 2)", u"2.350", u"9", u"3"},
      {u"ROUND(-2.345, 2)", u"-2.350", u"4", u"3"},
      {u"ROUND(150.75, 0, 1)", u"150.00", u"5", u"2"},
      {u"ROUND(748.58, -4)", u"0.00", u"5", u"2"},
      {u"ROUND(748.58, -3)", nullptr, nullptr, nullptr, 8115},
      {u"CONVERT(decimal(18,2), -2.345)", u"-2.35", u"18", u"2"},
      {u"CONVERT(decimal(3,1), 99.96)", nullptr, nullptr, nullptr, 8115},
      {u"CASE WHEN 1 < 2 THEN 0.1 ELSE CAST(5 AS decimal(18,2)) / 100000 END", u"0.1000000000000", u"29", u"13"},
      {u"IIF(1 > 2, 0.1, CAST(5 AS decimal(18,2)) / 100000)", u"0.0000500000000", u"29", u"13"},
      {u"ISNULL(CAST(NULL AS decimal(9,3)), 1)", u"1.000", u"9", u"3"},
      {u"1.0 / 0", nullptr, nullptr, nullptr, 8134},
  };
  auto connection = Open();
  for (const Case& c : cases) {
    const std::u16string e = c.expression;
    // The expression is written three times, so its value, precision and scale all come from the
    // same typing.
    const Answer answer = connection->Run(u"SELECT " + e + u", SQL_VARIANT_PROPERTY(" + e +
                                          u", 'Precision'), SQL_VARIANT_PROPERTY(" + e + u", 'Scale')");
    if (!c.value) {
      EXPECT_EQ(answer.errors(), std::vector<SQLINTEGER>{c.error}) << ToUtf8(e) << "\n" << answer.Describe();
      continue;
    }
    EXPECT_EQ(answer.results(), std::vector<Rows>{Single({c.value, c.precision, c.scale})})
        << ToUtf8(e) << "\n" << answer.Describe();
  }
  // SUM of decimal(p,s) is decimal(38,s).
  peer_.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"1.25", u"2.50"})));
  // The sum of 1.25 and 2.50 keeps scale 2, while its precision rises to 38.
  EXPECT_EQ(connection->Run(u"SELECT SUM(Monto), SQL_VARIANT_PROPERTY(SUM(Monto), 'Precision') FROM SAFACT").results(),
            std::vector<Rows>{Single({u"3.75", u"38"})});
}

TEST_F(TdsPeerModelTest, IifIsUnknownBeforeSqlServer2012AndTheWholeBatchFails) {
  struct Case {
    const char16_t* version;
    std::vector<SQLINTEGER> errors;
    std::vector<Rows> results;
  };
  // On the older version IIF fails when the batch is compiled, so not even the first SELECT
  // returns its row. On the newer one both SELECTs run.
  const Case cases[] = {{u"10.50.6000.34", {195}, {}},
                        {u"11.0.7001.0", {}, {Single({u"antes"}), Single({u"0.1"})}}};
  auto connection = Open();
  for (const Case& c : cases) {
    peer_.SetServerVersion(c.version);
    // The same session is reused while the server version changes between cases, so the version is
    // expected to take effect on the next batch.
    const Answer answer = connection->Run(u"SELECT N'antes'; SELECT IIF(1 < 2, 0.1, 0.2)");
    EXPECT_EQ(answer.errors(), c.errors) << ToUtf8(c.version);
    EXPECT_EQ(answer.results(), c.results) << ToUtf8(c.version);
  }
}

// ---- The conversion batch -----------------------------------------------------------

// The suite's tables with amounts at the edges of the rules, and tables and
// columns the batch must leave alone.
std::vector<SuiteTable> EdgeSuite() {
  // Each table gives its amount columns as name, precision and scale, then its rows. SAFACT's
  // Total has scale 0, so rounding on assignment shows there. SACVEN, SAPROD and OTRA must stay at
  // 500000.00.
  return {
      {u"dbo", u"SAFACT", {{u"Monto", 18, 2}, {u"Total", 18, 0}},
       {{u"123456.78", u"250000"}, {u"99999.99", u"-250000"}, {u"5000.00", u"1"},
        {std::nullopt, std::nullopt}, {u"-150000.00", u"0"}}},
      {u"dbo", u"SACLIE", {{u"Saldo", 28, 4}}, {{u"300000.0000"}, {u"12345.6789"}, {u"9999.9999"}}},
      {u"dbo", u"SACVEN", {{u"Monto", 18, 2}}, {{u"500000.00"}}},
      {u"dbo", u"SAPROD", {{u"Existen", 18, 2}}, {{u"500000.00"}}},
      {u"dbo", u"OTRA", {{u"Monto", 18, 2}}, {{u"500000.00"}}},
  };
}

TEST_F(TdsPeerModelTest, TheConversionBatchConvertsTheTablesOnTheModel) {
  struct Case {
    bool small_values;
    TableRows safact, saclie;
  };
  // In the plain case 123456.78 becomes 1.23, 99999.99 becomes 1.00, 5000.00 becomes 0.05 and
  // -150000.00 becomes -1.50, while NULL ends up 0.00. With small values, Total's -250000 becomes
  // 0.10 and then rounds to 0 in decimal(18,0).
  const Case cases[] = {
      // Total is decimal(18,0): 2.50 rounds again on the assignment.
      {false,
       {{u"1.23", u"3"}, {u"1.00", u"-3"}, {u"0.05", u"0"}, {u"0.00", u"0"}, {u"-1.50", u"0"}},
       {{u"3.0000"}, {u"0.1200"}, {u"0.1000"}}},
      // Below 10000 becomes 0.10, the negative amount too; NULL is 0.
      {true,
       {{u"1.23", u"3"}, {u"1.00", u"0"}, {u"0.10", u"0"}, {u"0.00", u"0"}, {u"0.10", u"0"}},
       {{u"3.0000"}, {u"0.1200"}, {u"0.1000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small_values ? "small values" : "plain");
    TdsPeer peer;
    ServeSuiteTables(peer, EdgeSuite());
    Connection connection;
    ASSERT_TRUE(connection.Open(peer.port()));
    // kDateFormatPrefix goes in front of the script in the same batch, just as the second run
    // below sends it.
    const Answer answer = connection.Run(kDateFormatPrefix + BuildConversionScript(c.small_values));
    EXPECT_THAT(answer.errors(), IsEmpty()) << answer.Describe();
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), c.safact);
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SACLIE"), c.saclie);
    for (const char16_t* untouched : {u"SACVEN", u"SAPROD", u"OTRA"}) {
      EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", untouched), Column({u"500000.00"})) << ToUtf8(untouched);
    }
    // The batch deallocated its cursor: it runs again on the same session.
    EXPECT_THAT(connection.Run(kDateFormatPrefix + BuildConversionScript(c.small_values)).errors(), IsEmpty());
  }
}

TEST_F(TdsPeerModelTest, TheConversionBatchIsRefusedWhereAServerRefusesIt) {
  struct Case {
    const char* name;
    const char16_t* server_collation;
    const char16_t* version;
    bool small_values;
    std::vector<SQLINTEGER> errors;
    bool ran;  // the statements before the error ran
  };
  // A case-sensitive or binary instance fails at compile time with 137 and runs nothing. Only the
  // old version runs the first SELECT, with one 195 for each failing EXEC.
  const Case cases[] = {
      // @fieldName is not @FieldName there: a compile error, nothing runs.
      {"case-sensitive instance", u"Latin1_General_CS_AS", u"15.0.2000.5", false, {137}, false},
      {"binary instance", u"Latin1_General_BIN2", u"15.0.2000.5", true, {137}, false},
      // Each EXEC's batch fails to compile, once per pair; the loop goes on.
      {"IIF on SQL Server 2008 R2", u"SQL_Latin1_General_CP1_CI_AS", u"10.50.6000.34", true, {195, 195, 195}, true},
  };
  // The driver reads no result after a first one that is an error: a row
  // first lets every error of the batch be seen.
  const std::u16string first = u"SELECT N'antes';";
  // Each case gets a fresh peer, so its instance collation and server version apply only to that
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsPeer peer;
    peer.SetServerCollation(c.server_collation);
    peer.SetServerVersion(c.version);
    ServeSuiteTables(peer, SmallSuite());
    Connection connection;
    ASSERT_TRUE(connection.Open(peer.port()));
    // The leading SELECT only shows whether the batch started: its row is the only result
    // expected.
    const Answer answer = connection.Run(first + kDateFormatPrefix + BuildConversionScript(c.small_values));
    EXPECT_EQ(answer.errors(), c.errors) << answer.Describe();
    EXPECT_EQ(answer.results(), c.ran ? std::vector<Rows>{Single({u"antes"})} : std::vector<Rows>{})
        << answer.Describe();
    // Whatever the failure, neither table may be changed.
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"120000.00", u"130000.00"}));
    EXPECT_EQ(peer.ReadTable(u"ADMDB", u"dbo", u"SACLIE"), SmallSuite()[0].rows);
  }
}

TEST_F(TdsPeerModelTest, CursorNamesFollowTheInstancesCollationAndFailAtRunTime) {
  struct Case {
    const char16_t* collation;
    std::vector<SQLINTEGER> errors;
    std::vector<Cell> fetched;  // @n and @@FETCH_STATUS
  };
  // Under the case-sensitive instance OPEN LISTA and FETCH lista name no declared cursor (16916
  // twice), and CLOSE Lista fails with 16917. @n stays NULL and @@FETCH_STATUS stays at -9, its
  // value before any fetch.
  const Case cases[] = {{u"SQL_Latin1_General_CP1_CI_AS", {}, {u"7", u"0"}},
                        {u"Latin1_General_CS_AS", {16916, 16916, 16917}, {std::nullopt, u"-9"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.collation));
    TdsPeer peer;
    peer.SetServerCollation(c.collation);
    Connection connection;
    ASSERT_TRUE(connection.Open(peer.port()));
    // A run-time error stops its statement only: the others run. Lista was
    // never opened there, so CLOSE finds it closed.
    const Answer answer = connection.Run(
        u"DECLARE @n int; DECLARE Lista CURSOR FOR SELECT 7 AS siete; SELECT @@FETCH_STATUS; OPEN LISTA; "
        u"FETCH NEXT FROM lista INTO @n; SELECT @n, @@FETCH_STATUS; CLOSE Lista; DEALLOCATE Lista");
    // The three errors must come back while every other statement still runs and returns its
    // result set.
    EXPECT_EQ(answer.errors(), c.errors) << answer.Describe();
    // The first SELECT runs before any fetch, so it reads -9 under both collations.
    EXPECT_EQ(answer.results(), (std::vector<Rows>{Single({u"-9"}), Rows{c.fetched}})) << answer.Describe();
    EXPECT_EQ(connection.Run(u"SELECT SERVERPROPERTY('Collation')").scalar(), Cell(c.collation));
  }
  // A cursor outlives its batch until deallocated.
  auto connection = Open();
  // The cursor declared here stays after its batch ends, so declaring it again in the next batch
  // fails with 16915.
  EXPECT_THAT(connection->Run(u"DECLARE c CURSOR FOR SELECT 1 AS uno").errors(), IsEmpty());
  // The first DECLARE of c has already succeeded, so this second one is the only statement that
  // fails.
  EXPECT_THAT(connection->Run(u"DECLARE c CURSOR FOR SELECT 1 AS uno").errors(), ElementsAre(16915));
  // @x is not declared in this batch, so the FETCH fails with 137 before running, and the cursor
  // is left unopened.
  EXPECT_THAT(connection->Run(u"FETCH NEXT FROM c INTO @x").errors(), ElementsAre(137));
  // The first fetch returns 1 with status 0. The second finds no row and sets status -1.
  // DEALLOCATE then frees the cursor.
  EXPECT_EQ(connection->Run(u"DECLARE @x int; OPEN c; FETCH NEXT FROM c INTO @x; SELECT @x, @@FETCH_STATUS; "
                            u"FETCH NEXT FROM c INTO @x; SELECT @@FETCH_STATUS; DEALLOCATE c")
                .results(),
            (std::vector<Rows>{Single({u"1", u"0"}), Single({u"-1"})}));
}

TEST_F(TdsPeerModelTest, AnExecutedStringIsABatchOfItsOwnInTheSessionsTransaction) {
  peer_.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"4.00"})));
  auto connection = Open();
  // The first EXEC builds its statement from the caller's @t and halves 4.00 to 2.00. The second
  // declares its own @t, and the third fails because the caller's variables do not exist inside
  // the string.
  const Answer answer = connection->Run(
      u"DECLARE @t sysname; SET @t = N'SAFACT'; BEGIN TRAN; "
      u"EXEC ('UPDATE ' + @t + ' SET Monto = Monto / 2'); "
      u"EXEC ('DECLARE @t int; SET @t = 5; SELECT @t'); "
      u"EXEC ('SELECT @t'); "  // the caller's variables are not the string's
      u"SELECT @t, @@TRANCOUNT, Monto FROM SAFACT");
  // Only the third EXEC fails. The caller's @t keeps its value, and the update from the first EXEC
  // stays inside the caller's open transaction.
  EXPECT_EQ(answer.errors(), std::vector<SQLINTEGER>{137}) << answer.Describe();
  // The expected results are the second EXEC's 5, then the caller's row: its own @t, level 1 and
  // the halved amount.
  EXPECT_EQ(answer.results(), (std::vector<Rows>{Single({u"5"}), Single({u"SAFACT", u"1", u"2.00"})}))
      << answer.Describe();
  // ROLLBACK undoes the change made inside EXEC, because it belonged to the session's transaction.
  EXPECT_THAT(connection->Run(u"ROLLBACK").errors(), IsEmpty());
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"4.00"}));
  // A WHILE loop over BEGIN ... END blocks.
  EXPECT_EQ(connection->Run(u"DECLARE @i int; SET @i = 0; WHILE @i < 3 BEGIN SET @i = @i + 1; "
                            u"UPDATE SAFACT SET Monto = Monto + 1 END; SELECT @i")
                .scalar(),
            Cell(u"3"));
  // The loop body ran three times: 4.00 + 3 = 7.00, and @i ends at 3.
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"7.00"}));
}

TEST_F(TdsPeerModelTest, ANestedUpdateWaitsForAnotherSessionsTableAndGoesOn) {
  peer_.CreateTable(u"ADMDB", Amounts(u"SAFACT", Column({u"100000.00"})));
  peer_.HoldTableLock(u"ADMDB", u"SAFACT");
  Background batch;
  ASSERT_TRUE(batch.connection->Open(peer_.port()));
  // Each turn of the loop runs the UPDATE through EXEC, and the first turn blocks on the held
  // table.
  std::future<Answer> running = batch.Run(
      u"DECLARE @i int; SET @i = 0; WHILE @i < 2 BEGIN SET @i = @i + 1; "
      u"EXEC ('UPDATE SAFACT SET Monto = Monto / 10') END; SELECT @i");
  // Once the batch is waiting, the table must still hold its old value: nothing ran ahead of the
  // lock.
  ASSERT_TRUE(peer_.WaitForWaitingSessions(1, kLimit));
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"100000.00"}));
  // The release lets the waiting UPDATE finish, and the second turn then runs without blocking.
  peer_.ReleaseTableLock(u"ADMDB", u"SAFACT");
  const Answer answer = Get(running);
  // The outer batch goes on after the wait, runs both turns and returns @i = 2. Two divisions by
  // 10 take 100000.00 to 1000.00.
  EXPECT_EQ(answer.results(), std::vector<Rows>{Single({u"2"})}) << answer.Describe();
  // Each turn ran once: divided by 100, not more.
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), Column({u"1000.00"}));
}

}  // namespace
}  // namespace torva::test
