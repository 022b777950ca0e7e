#pragma once
// The database access layer: a connection and a command with the properties
// the system uses of ADO. The connection strings are ADO's (OLE DB syntax);
// an implementation maps them to its own driver.

#include <memory>
#include <string>
#include <vector>

namespace torva::platform {

class DbConnection {
 public:
  virtual ~DbConnection() = default;

  virtual void SetConnectionString(const std::u16string& text) = 0;
  // The connection string as the component reports it.
  virtual std::u16string ConnectionString() const = 0;

  // Whether opening may ask the user for credentials; we always switch it off.
  virtual void SetLoginPrompt(bool prompt) = 0;
  virtual bool LoginPrompt() const = 0;

  // true opens the connection (raises DatabaseError with the driver's
  // diagnostics when it cannot), false closes it (never raises).
  virtual void SetConnected(bool connected) = 0;
  virtual bool Connected() const = 0;
};

// Rows of a result set, every field as text (NULL as empty text).
using DbRows = std::vector<std::vector<std::u16string>>;

// A column of a row, and of an answer's first row: empty when the server
// sent fewer columns or no row.
inline std::u16string Field(const std::vector<std::u16string>& row, std::size_t column) {
  return column < row.size() ? row[column] : std::u16string();
}
inline std::u16string Field(const DbRows& rows, std::size_t column) {
  return rows.empty() ? std::u16string() : Field(rows[0], column);
}

class DbCommand {
 public:
  virtual ~DbCommand() = default;

  // The command opens a connection of its own from this string when it
  // executes, and closes it when the command is released.
  virtual void SetConnectionString(const std::u16string& text) = 0;
  virtual std::u16string ConnectionString() const = 0;

  // Runs on this connection, already open, instead of one of its own (ADO's
  // ActiveConnection): no login, and the connection stays open when the
  // command is released. nullptr goes back to the connection string. The
  // connection must outlive the command's use of it.
  virtual void SetConnection(DbConnection* connection) = 0;

  // Parameters: we never pass any; emptying them is all the system does.
  virtual void ClearParameters() = 0;
  virtual int ParameterCount() const = 0;

  // false: the text is not scanned for parameter placeholders.
  virtual void SetParamCheck(bool check) = 0;
  virtual bool ParamCheck() const = 0;

  virtual void SetCommandText(const std::u16string& text) = 0;
  virtual std::u16string CommandText() const = 0;

  // Seconds the execution may take; 0 waits until the server has finished.
  // A new command has 30.
  virtual void SetCommandTimeout(int seconds) = 0;
  virtual int CommandTimeout() const = 0;

  // true: Execute runs the text inside one transaction on the command's
  // connection, committed only when the whole text succeeded and rolled back
  // on any failure. A new command has false.
  virtual void SetInTransaction(bool in_transaction) = 0;
  virtual bool InTransaction() const = 0;

  // Sends the command text verbatim as one batch, consumes every result of
  // it, and raises one DatabaseError carrying the driver's diagnostics on any
  // failure, an error raised late in the batch included.
  virtual void Execute() = 0;

  // As Execute, but gives the rows of the first result set.
  virtual DbRows ExecuteQuery() = 0;

  // Sends these statements instead of the command text, together as one
  // batch, and gives the rows of each one's result set, in order, as
  // DbSession::QueryEach does.
  virtual std::vector<DbRows> ExecuteEach(const std::vector<std::u16string>& statements) = 0;
};

// One connection held for a sequence of statements that form one
// transaction: what a conversion needs to lock, check, change and prove its
// change before anything is committed. The session's own statements open and
// end the transaction (BEGIN / COMMIT TRANSACTION): the connection runs in
// the driver's autocommit, so that no driver adds a level of its own (with
// autocommit off, Microsoft's drivers turn implicit transactions on, under
// which a BEGIN TRANSACTION opens two levels).
class DbSession {
 public:
  virtual ~DbSession() = default;

  // Opens the connection from an ADO connection string. Raises DatabaseError
  // with the driver's diagnostics when it cannot.
  virtual void Open(const std::u16string& connection_string) = 0;
  // As Open, but on this connection, already open, instead of a login of its
  // own; it stays open when the session is closed. The connection must
  // outlive the session.
  virtual void OpenOn(DbConnection& connection) = 0;

  // Seconds each later statement may take; 0 waits until the server has
  // finished. A new session has 30.
  virtual void SetCommandTimeout(int seconds) = 0;

  // Sends the text verbatim as one batch and reads every result of it;
  // raises DatabaseError with the diagnostics on any failure and leaves the
  // transaction to the caller.
  virtual void Execute(const std::u16string& text) = 0;
  // As Execute, but gives the rows of the first result set.
  virtual DbRows Query(const std::u16string& text) = 0;
  // Sends the statements together as one batch, one round trip instead of
  // one each, and gives the rows of each one's result set, in order. Every
  // statement must give exactly one result set: any other count raises
  // DatabaseError, as does any failure (whose failed_statement() tells which
  // statement failed first).
  virtual std::vector<DbRows> QueryEach(const std::vector<std::u16string>& statements) = 0;

  // Rolls back whatever transaction is open on the connection; failures are
  // passed over (a broken connection rolls back when it ends).
  virtual void Rollback() noexcept = 0;

  // May be called from any thread while a statement runs: asks the server to
  // stop it. The statement then fails with DatabaseError.
  virtual void Cancel() noexcept = 0;

  // Whether the connection is gone (the driver found it broken, or it was
  // never opened): a failure then was no answer of the server's.
  virtual bool Broken() noexcept = 0;

  // Ends the session: a connection of its own is closed, and the server
  // rolls back whatever was not committed; a lent one is left open, with
  // its transaction rolled back.
  virtual void Close() noexcept = 0;
  // Ends the session and closes its connection, a lent one too (its owner
  // finds it closed): the server then ends the session, and with it a
  // transaction that a failed rollback would have left open on a lent
  // connection.
  virtual void CloseConnection() noexcept = 0;
};

// Where a connection string leads and as whom, as this layer reads it, for
// telling the operator. It never holds the password.
struct DbTarget {
  std::u16string server;  // as the connection string gives it
  std::u16string database;
  std::u16string login;  // empty with integrated security
  bool integrated_security = false;
  std::u16string provider;
  std::u16string protocol;     // e.g. "TDS 7.4"
  std::u16string driver;       // what carries the connection, e.g. "FreeTDS"
  std::u16string application;  // the name the server shows for the session
};

class Database {
 public:
  virtual ~Database() = default;
  virtual std::unique_ptr<DbConnection> CreateConnection() = 0;
  virtual std::unique_ptr<DbCommand> CreateCommand() = 0;
  // Raises DatabaseError for a connection string it could not connect with.
  virtual DbTarget DescribeTarget(const std::u16string& connection_string) = 0;
  virtual std::unique_ptr<DbSession> CreateSession() = 0;
  // Starts loading the database driver in the background, so that the first
  // connection finds it loaded. Only a head start: connecting works the same
  // without it. The window asks for it while it makes its splash; the
  // console modes do not, as a second thread costs them more than it saves
  // (every change to the process's memory map must then reach both cores).
  virtual void LoadDriverAhead() {}
};

}  // namespace torva::platform
