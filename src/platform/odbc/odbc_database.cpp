#include "platform/odbc/odbc_database.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/program_identity.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/odbc/ado_connection_string.h"
#include "platform/odbc/driver_preload.h"
#include "platform/odbc/login_watchdog.h"
#include "platform/odbc/odbc_diagnostics.h"
#include "platform/odbc/odbc_rows.h"
#include "platform/odbc/windows_driver.h"

// Text crosses the ODBC boundary as UTF-16 code units, the same units the
// system keeps its text in.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

namespace torva::platform::odbc {
namespace {

constexpr int kNewCommandTimeoutSeconds = 30;

SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE handle, std::string_view what_failed) {
  std::string text = Diagnostics(type, handle);
  if (text.empty()) {
    text = FillText(texts::kOdbcNoDetails, {what_failed});
  }
  throw DatabaseError(text);
}

// The driver named by $TORVA_ODBC_DRIVER. Without it, Linux uses FreeTDS
// and Windows chooses among its installed drivers for each connection string.
std::string DriverFromEnvironment() {
  const char* name = std::getenv("TORVA_ODBC_DRIVER");
  if (name != nullptr && *name != '\0') return name;
#ifdef _WIN32
  return {};
#else
  return "FreeTDS";
#endif
}

// Every connection names the program to the server.
std::string OdbcConnectionString(const std::u16string& text, const std::string& driver) {
  const std::u16string ado = WithApplicationName(text, kApplicationName);
#ifdef _WIN32
  return MapAdoToWindowsOdbc(ado, driver, InstalledOdbcDrivers());
#else
  return MapAdoToOdbc(ado, driver);
#endif
}

}  // namespace

// The process's ODBC environment, allocated on first use so that a missing
// driver manager shows up as an error of the first connection, where the
// operator sees it, instead of at start-up.
class OdbcEnvironment {
 public:
  OdbcEnvironment() = default;
  ~OdbcEnvironment() {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

  SQLHENV handle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (env_ == SQL_NULL_HENV) {
      SQLHENV env = SQL_NULL_HENV;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        throw DatabaseError(texts::kOdbcManagerNotStarted);
      }
      if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                       reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        std::string text = Diagnostics(SQL_HANDLE_ENV, env);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw DatabaseError(text.empty() ? texts::kOdbcEnvironmentNotStarted : text);
      }
      env_ = env;
    }
    return env_;
  }

 private:
  std::mutex mutex_;
  SQLHENV env_ = SQL_NULL_HENV;
};

namespace {

// One open ODBC connection (or none). Owns its handle on every path.
class Link {
 public:
  Link(std::shared_ptr<OdbcEnvironment> environment, std::chrono::seconds login_timeout)
      : environment_(std::move(environment)), login_timeout_(login_timeout) {}
  ~Link() { Close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool open() const { return dbc_ != SQL_NULL_HDBC; }
  SQLHDBC handle() const { return dbc_; }

  void Open(const std::string& odbc_connection_string) {
    Close();
    SQLHDBC dbc = SQL_NULL_HDBC;
    const SQLHENV env = environment_->handle();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
      Raise(SQL_HANDLE_ENV, env, "SQLAllocHandle");
    }
    // A server that accepts the connection and never answers must not hold
    // the program for good.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_.count())),
                      0);
    // Never a dialog: the credentials are the ones in the string or none.
    SQLRETURN rc = SQL_ERROR;
    const std::chrono::seconds limit =
        login_timeout_.count() > 0 ? login_timeout_ + kLoginGrace : std::chrono::seconds(0);
    if (!ConnectWithin(dbc, FromUtf8(odbc_connection_string), limit, environment_, &rc)) {
      // The abandoned attempt frees the handle when the driver returns.
      throw DatabaseError(FillText(texts::kLoginTimedOut, {std::to_string(login_timeout_.count())}));
    }
    if (!SQL_SUCCEEDED(rc)) {
      std::string diagnostics = Diagnostics(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      throw DatabaseError(diagnostics.empty() ? texts::kCannotConnect : diagnostics);
    }
    dbc_ = dbc;
    autocommit_ = true;
  }

  void Close() noexcept {
    if (dbc_ == SQL_NULL_HDBC) return;
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
  }

  // Whether the driver found the connection broken (the server went away).
  bool Dead() const {
    if (dbc_ == SQL_NULL_HDBC) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
  }

  void SetAutocommit(bool on) {
    if (on == autocommit_) return;
    const SQLRETURN rc = SQLSetConnectAttr(
        dbc_, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON
                                                             : SQL_AUTOCOMMIT_OFF)),
        0);
    if (!SQL_SUCCEEDED(rc)) Raise(SQL_HANDLE_DBC, dbc_, "SQL_ATTR_AUTOCOMMIT");
    autocommit_ = on;
  }

  void Commit() {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
      Raise(SQL_HANDLE_DBC, dbc_, "SQLEndTran COMMIT");
    }
  }

  // Failures are of no interest: the caller is already reporting the error
  // that made it roll back, and a broken connection rolls back on its own.
  void RollbackQuietly() noexcept {
    if (dbc_ != SQL_NULL_HDBC) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }

 private:
  std::shared_ptr<OdbcEnvironment> environment_;
  std::chrono::seconds login_timeout_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool autocommit_ = true;
};

// A statement handle freed on every path. Freeing it also makes the driver
// discard (or cancel) whatever the server still had to send for it.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      Raise(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    }
  }
  ~Statement() { Free(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return stmt_; }
  void Free() noexcept {
    if (stmt_ == SQL_NULL_HSTMT) return;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
  }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// The statement now running on a session, for a cancel from another thread.
// The handle is published and withdrawn under the mutex, so it is never freed
// while SQLCancel uses it.
class RunningStatement {
 public:
  void Set(SQLHSTMT stmt) {
    std::lock_guard<std::mutex> lock(mutex_);
    stmt_ = stmt;
  }
  void Cancel() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stmt_ != SQL_NULL_HSTMT) SQLCancel(stmt_);
  }

 private:
  std::mutex mutex_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Where the rows of a batch's result sets go: the first one's to `first`,
// or every one's, in order, to `each` (either may be absent).
struct ResultRows {
  DbRows* first = nullptr;
  std::vector<DbRows>* each = nullptr;
};

// Sends the text on the link and reads every result of it into `results`;
// the diagnostics of every failure met on the way go to errors, which stays
// empty when there was none. Gives how many result sets had come before the
// first failure: of statements that each give one, the position of the one
// that failed.
std::size_t RunText(const Link& link, const std::u16string& batch, int timeout, ResultRows results,
                    DiagnosticLog& errors, RunningStatement* running) {
  Statement statement(link.handle());
  const SQLHSTMT stmt = statement.handle();
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeout, 0))), 0);
  struct Publish {
    RunningStatement* running;
    ~Publish() {
      if (running != nullptr) running->Set(SQL_NULL_HSTMT);
    }
  } publish{running};
  if (running != nullptr) running->Set(stmt);

  std::size_t results_before_error = DatabaseError::kUnknownStatement;
  // Results read whole: one whose rows failed half-way (a query that waited
  // for a lock in vain once its columns had gone out) is the one that
  // failed, not one before it.
  std::size_t results_read = 0;
  const auto results_so_far = [&] { return results_read; };
  // Gives whether the driver described the failure.
  const auto note_error = [&](std::string_view what_failed) {
    if (results_before_error == DatabaseError::kUnknownStatement) results_before_error = results_so_far();
    if (errors.Collect(SQL_HANDLE_STMT, stmt) > 0) return true;
    errors.Add(FillText(texts::kOdbcNoDetails, {what_failed}));
    return false;
  };

  std::u16string text = batch;
  SQLRETURN rc = SQLExecDirectW(stmt, Wide(text), static_cast<SQLINTEGER>(text.size()));
  std::string_view step = "SQLExecDirect";
  bool first_taken = results.first == nullptr;
  for (;;) {
    if (SQL_SUCCEEDED(rc)) {
      SQLSMALLINT columns = 0;
      if ((!first_taken || results.each != nullptr) &&
          SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0) {
        DbRows* rows = results.first;
        if (first_taken) {
          rows = &results.each->emplace_back();
        } else {
          first_taken = true;
        }
        if (FetchRows(stmt, columns, *rows)) {
          ++results_read;
        } else {
          note_error("SQLFetch");
        }
      }
    } else if (rc == SQL_ERROR) {
      const bool described = note_error(step);
      // Each failed result is passed over by the next call; but after a
      // broken connection, or a failure the driver could not even
      // describe, nothing more will come.
      if (!described || link.Dead()) break;
    } else if (rc != SQL_NO_DATA) {
      note_error(step);
      break;
    }
    // SQL_NO_DATA straight from SQLExecDirect is a statement that touched
    // no rows; the batch may still have more to say, so go on asking.
    rc = SQLMoreResults(stmt);
    step = "SQLMoreResults";
    if (rc == SQL_NO_DATA) break;
  }
  return results_before_error;
}

// The failure of a text, with the server's error number and the statement
// that failed.
DatabaseError Failure(const DiagnosticLog& errors, std::size_t results_before_error) {
  return DatabaseError(errors.Text(), errors.first_native(), results_before_error);
}

// Statements sent together: a line of its own ends each one, so that none
// can reach into the next (a comment at its end, a statement the next could
// continue).
std::u16string OneBatch(const std::vector<std::u16string>& statements) {
  std::u16string batch;
  for (const std::u16string& statement : statements) {
    if (!batch.empty()) batch += u"\r\n;\r\n";
    batch += statement;
  }
  return batch;
}

// A statement without a result set would shift every later answer onto
// the wrong statement: the count must be exact.
void CheckOneResultEach(const std::vector<DbRows>& results, std::size_t statements) {
  if (results.size() != statements) {
    throw DatabaseError(FillText(texts::kResultCountDiffers, {std::to_string(results.size()), std::to_string(statements)}));
  }
}

class OdbcConnection : public DbConnection {
 public:
  OdbcConnection(std::shared_ptr<OdbcEnvironment> environment, std::string driver,
                 std::chrono::seconds login_timeout)
      : driver_(std::move(driver)), link_(std::move(environment), login_timeout) {}

  void SetConnectionString(const std::u16string& text) override { text_ = text; }
  std::u16string ConnectionString() const override { return text_; }

  void SetLoginPrompt(bool prompt) override { prompt_ = prompt; }
  bool LoginPrompt() const override { return prompt_; }

  void SetConnected(bool connected) override {
    if (!connected) {
      link_.Close();
    } else if (!link_.open()) {
      link_.Open(OdbcConnectionString(text_, driver_));
    }
  }
  bool Connected() const override { return link_.open(); }

  // For a command that runs on this connection.
  Link& link() { return link_; }

 private:
  std::string driver_;
  std::u16string text_;
  // Stored for callers that read it back; the driver is never allowed to
  // prompt, whatever it says.
  bool prompt_ = true;
  Link link_;
};

class OdbcCommand : public DbCommand {
 public:
  OdbcCommand(std::shared_ptr<OdbcEnvironment> environment, std::string driver,
              std::chrono::seconds login_timeout)
      : driver_(std::move(driver)), link_(std::move(environment), login_timeout) {}

  void SetConnectionString(const std::u16string& text) override { connection_string_ = text; }
  std::u16string ConnectionString() const override { return connection_string_; }

  void SetConnection(DbConnection* connection) override {
    if (connection == nullptr) {
      shared_ = nullptr;
      return;
    }
    auto* odbc = dynamic_cast<OdbcConnection*>(connection);
    if (odbc == nullptr) throw DatabaseError(texts::kForeignConnection);
    shared_ = odbc;
  }

  // No parameter is ever bound, so there is nothing to empty.
  void ClearParameters() override {}
  int ParameterCount() const override { return 0; }

  // The text is never scanned for placeholders here, whatever the setting:
  // with no parameter bound FreeTDS sends it as it is ("?" inside literals
  // and comments included). The one thing it still does is turn ODBC escape
  // clauses outside literals and comments ({d '...'}, {call ...}) into
  // plain T-SQL, which the server would have accepted either way.
  void SetParamCheck(bool check) override { param_check_ = check; }
  bool ParamCheck() const override { return param_check_; }

  void SetCommandText(const std::u16string& text) override { text_ = text; }
  std::u16string CommandText() const override { return text_; }

  void SetCommandTimeout(int seconds) override { timeout_ = seconds; }
  int CommandTimeout() const override { return timeout_; }

  void SetInTransaction(bool in_transaction) override { in_transaction_ = in_transaction; }
  bool InTransaction() const override { return in_transaction_; }

  void Execute() override { Run(text_, {}); }

  DbRows ExecuteQuery() override {
    DbRows rows;
    Run(text_, {&rows, nullptr});
    return rows;
  }

  std::vector<DbRows> ExecuteEach(const std::vector<std::u16string>& statements) override {
    if (statements.empty()) return {};
    std::vector<DbRows> results;
    Run(OneBatch(statements), {nullptr, &results});
    CheckOneResultEach(results, statements.size());
    return results;
  }

 private:
  // The link to run on: the shared connection's as it is, or the command's
  // own. A connection the server dropped, or one opened for another string,
  // is replaced by a new one.
  Link& Connect() {
    if (shared_ != nullptr) {
      if (!shared_->link().open()) throw DatabaseError(texts::kConnectionNotOpen);
      return shared_->link();
    }
    if (link_.open() && (linked_string_ != connection_string_ || link_.Dead())) link_.Close();
    if (!link_.open()) {
      link_.Open(OdbcConnectionString(connection_string_, driver_));
      linked_string_ = connection_string_;
    }
    return link_;
  }

  void Run(const std::u16string& text, ResultRows results) {
    Link& link = Connect();
    // With autocommit off the driver opens the transaction itself, and after
    // a COMMIT or ROLLBACK opens the next one at once. Autocommit is left off
    // afterwards: FreeTDS turns it back on by rolling that empty transaction
    // back, which is only worth doing when a later text runs outside one.
    link.SetAutocommit(!in_transaction_);

    DiagnosticLog errors;
    std::size_t failed = DatabaseError::kUnknownStatement;
    try {
      failed = RunText(link, text, timeout_, results, errors, nullptr);
    } catch (const DatabaseError&) {
      if (in_transaction_) link.RollbackQuietly();
      throw;
    }
    if (!errors.empty()) {
      if (in_transaction_) link.RollbackQuietly();
      throw Failure(errors, failed);
    }
    if (in_transaction_) {
      try {
        link.Commit();
      } catch (const DatabaseError&) {
        link.RollbackQuietly();
        throw;
      }
    }
  }

  std::string driver_;
  std::u16string connection_string_;
  std::u16string text_;
  int timeout_ = kNewCommandTimeoutSeconds;
  bool param_check_ = true;
  bool in_transaction_ = false;
  Link link_;
  std::u16string linked_string_;
  OdbcConnection* shared_ = nullptr;
};

class OdbcSession : public DbSession {
 public:
  OdbcSession(std::shared_ptr<OdbcEnvironment> environment, std::string driver,
              std::chrono::seconds login_timeout)
      : driver_(std::move(driver)), own_(std::move(environment), login_timeout) {}
  ~OdbcSession() override { Close(); }

  // In the driver's autocommit: the session's own statements open and end
  // its transaction, and no driver adds a level of its own.
  void Open(const std::u16string& connection_string) override {
    Close();
    own_.Open(OdbcConnectionString(connection_string, driver_));
  }

  void OpenOn(DbConnection& connection) override {
    auto* odbc = dynamic_cast<OdbcConnection*>(&connection);
    if (odbc == nullptr) throw DatabaseError(texts::kForeignConnection);
    if (!odbc->link().open()) throw DatabaseError(texts::kConnectionNotOpen);
    Close();
    odbc->link().SetAutocommit(true);
    link_ = &odbc->link();
  }

  void SetCommandTimeout(int seconds) override { timeout_ = seconds; }

  void Execute(const std::u16string& text) override { Run(text, {}); }

  DbRows Query(const std::u16string& text) override {
    DbRows rows;
    Run(text, {&rows, nullptr});
    return rows;
  }

  std::vector<DbRows> QueryEach(const std::vector<std::u16string>& statements) override {
    if (statements.empty()) return {};
    std::vector<DbRows> results;
    Run(OneBatch(statements), {nullptr, &results});
    CheckOneResultEach(results, statements.size());
    return results;
  }

  void Rollback() noexcept override {
    if (!link_->open() || link_->Dead()) return;
    try {
      DiagnosticLog ignored;
      RunText(*link_, u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", timeout_, {}, ignored, nullptr);
    } catch (const DatabaseError&) {
      // The caller is already reporting what made it roll back, and a
      // connection that fails now rolls back when it ends.
    }
    unsettled_ = false;
  }
  void Cancel() noexcept override { running_.Cancel(); }
  bool Broken() noexcept override { return link_->Dead(); }
  // A connection of the session's own is closed, and the server rolls back
  // what was not committed. A lent one stays open for its owner: whatever
  // transaction is left there is rolled back first.
  void Close() noexcept override {
    if (!link_->open()) return;
    if (link_ == &own_) {
      own_.Close();
    } else if (unsettled_) {
      Rollback();
    }
    unsettled_ = false;
    link_ = &own_;
  }
  void CloseConnection() noexcept override {
    link_->Close();
    unsettled_ = false;
    link_ = &own_;
  }

 private:
  void Run(const std::u16string& text, ResultRows results) {
    if (!link_->open()) throw DatabaseError(texts::kConnectionNotOpen);
    unsettled_ = true;
    DiagnosticLog errors;
    const std::size_t failed = RunText(*link_, text, timeout_, results, errors, &running_);
    if (!errors.empty()) throw Failure(errors, failed);
  }

  std::string driver_;
  int timeout_ = kNewCommandTimeoutSeconds;
  Link own_;
  // The connection the session runs on: its own, or one lent by OpenOn.
  Link* link_ = &own_;
  // A statement ran since the session opened or last rolled back.
  bool unsettled_ = false;
  RunningStatement running_;
};

}  // namespace

OdbcDatabase::OdbcDatabase() : OdbcDatabase(kLoginTimeout) {}

OdbcDatabase::OdbcDatabase(std::chrono::seconds login_timeout)
    : driver_(DriverFromEnvironment()),
      login_timeout_(login_timeout),
      environment_(std::make_shared<OdbcEnvironment>()) {}

OdbcDatabase::~OdbcDatabase() = default;

void OdbcDatabase::LoadDriverAhead() {
  if (preload_ == nullptr) preload_ = std::make_unique<DriverPreload>(driver_);
}

std::unique_ptr<DbConnection> OdbcDatabase::CreateConnection() {
  return std::make_unique<OdbcConnection>(environment_, driver_, login_timeout_);
}

std::unique_ptr<DbCommand> OdbcDatabase::CreateCommand() {
  return std::make_unique<OdbcCommand>(environment_, driver_, login_timeout_);
}

DbTarget OdbcDatabase::DescribeTarget(const std::u16string& connection_string) {
  const AdoTarget ado = DescribeAdoTarget(WithApplicationName(connection_string, kApplicationName));
  DbTarget target;
  target.server = ado.server;
  target.database = ado.database;
  target.integrated_security = ado.integrated_security;
  if (!ado.integrated_security) target.login = ado.login;
  target.provider = ado.provider;
  if (!ado.tds_version.empty()) target.protocol = u"TDS " + FromUtf8(ado.tds_version);
  std::string driver = driver_;
#ifdef _WIN32
  if (driver.empty()) driver = ChooseWindowsDriver(ado.provider, InstalledOdbcDrivers());
#endif
  target.driver = FromUtf8(driver);
  target.application = ado.application;
  return target;
}

std::unique_ptr<DbSession> OdbcDatabase::CreateSession() {
  return std::make_unique<OdbcSession>(environment_, driver_, login_timeout_);
}

}  // namespace torva::platform::odbc
