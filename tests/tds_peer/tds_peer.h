#pragma once
// A small TDS server on loopback for the database tests. It speaks enough of
// the protocol for the FreeTDS ODBC driver to log in (TDS 7.1 to 7.4, without
// TLS) and send SQL batches, records what arrives, and answers as the test
// asks: success, an error (at once or late in the batch), rows, a delay, or a
// dropped connection. Besides, it models what a server keeps for the few
// statements the program relies on (transactions, variables, application
// and table locks, database-level extended properties, user tables with
// their rows, a few catalogue views and functions, cursors and loops), so
// that a wrong statement gets the answer a server would
// give it. Whatever it does not read it answers with success, as before.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

struct LoginRecord {
  std::u16string user, password, database, app_name, host_name, server_name;
  // As sent in LOGIN7, e.g. 0x74000004 (7.4) or 0x71000001 (7.1).
  std::uint32_t tds_version = 0;
  // The fIntSecurity flag of OptionFlags2.
  bool integrated_security = false;
  // ClientPID: the client's process id, which the server shows as the
  // session's host process.
  std::uint32_t client_pid = 0;
};

enum class TransactionEvent { kBegin, kCommit, kRollback };

// One ERROR token of an answer: the error number and its text.
struct ServerError {
  std::int32_t number = 0;
  std::u16string message;
};

// An UPDATE the model ran on a table it holds: in a batch of the client's
// or in a string the batch ran with EXEC.
struct UpdateRun {
  std::u16string database, schema, table;
  int columns = 0;  // the columns it set
};

// A database-level extended property (class 0).
struct ExtendedProperty {
  std::u16string name, value;
};

// A row of msdb.dbo.backupset. An empty database_guid is the guid the
// database has when the backup is added; finished is "yyyy-mm-dd hh:mi:ss".
struct Backup {
  std::u16string database_name, database_guid;
  std::u16string type = u"D";
  std::u16string finished;
  // Where it was written (msdb.dbo.backupmediafamily's
  // physical_device_name); NUL writes nothing anywhere.
  std::u16string device = u"D:\\RESPALDOS\\ADMDB.BAK";
  bool copy_only = false;
};

// A user table of a database: its columns with their T-SQL types
// ("decimal(18,2)", "int", "bigint", "nvarchar(40)"; "timestamp" or
// "rowversion" may be named, its values are kept as given), its rows (NULL
// as nullopt, other values as text the column's type reads), and CHECK
// constraints, each a T-SQL condition over the columns.
struct TableColumn {
  std::u16string name, type;
};
struct CheckConstraint {
  std::u16string name, condition;
};
using TableRows = std::vector<std::vector<std::optional<std::u16string>>>;
struct UserTable {
  std::u16string schema = u"dbo";
  std::u16string name;
  std::vector<TableColumn> columns;
  TableRows rows;
  std::vector<CheckConstraint> checks;
};

class TdsPeer {
 public:
  // Listens on 127.0.0.1 on an ephemeral port and serves every connection on
  // a thread of its own. Throws std::runtime_error if it cannot listen.
  TdsPeer();
  // Stops listening, cuts every open connection (a delayed answer included)
  // and joins all threads; it never waits for a client.
  ~TdsPeer();
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  std::uint16_t port() const;

  // Behaviour. Every setter may be called at any time from any thread; a
  // batch already being answered keeps the behaviour it started with. When
  // several rules match one batch, the first of these wins: dropping the
  // connection, failing it, failing it late, answering rows. Each call adds a
  // rule (matching is by plain substring, case-sensitive);
  // ClearBehaviour() removes them all and the delays too. The rules on whole
  // batches act first: a batch they drop, fail or cancel has no effect on
  // the server's state. Otherwise the statements run in order, each
  // answered by a rule that matches it or else by the model.

  // Accepts connections and reads what arrives, but answers nothing at all,
  // not even PRELOGIN: a server that hangs. The destructor still cuts every
  // connection.
  void StaySilent(bool silent);

  // LOGIN7 is answered with ERROR 18456 ("Login failed for user '...'.") and
  // no LOGINACK, and the peer then closes the connection as a server does.
  void RefuseLogins(bool refuse);
  // Lets `accepted` more logins in, then refuses every later one as above:
  // a server that goes away between a program's first connection and its
  // next.
  void RefuseLoginsAfter(int accepted);

  // A batch containing needle is answered with an ERROR token (number,
  // severity 16) and a DONE carrying the error bit. An empty message becomes
  // "Invalid object name '<needle>'.", which suits number 208.
  void FailBatchesContaining(std::u16string needle, std::int32_t number = 208,
                             std::u16string message = {});

  // A batch containing needle is answered with every one of these errors, in
  // order (at least one). With one_result_each false they all belong to one
  // result, as the errors of one statement do: the ERROR tokens, then one
  // DONE with the error bit. With true the batch reads as a statement that
  // affected one row followed by failing statements: a DONE(MORE|COUNT),
  // then each error closes a result of its own (a DONE with the error and
  // MORE bits, the last without MORE). Counts as a rule of
  // FailBatchesContaining for the order of rules.
  void FailBatchesWithErrors(std::u16string needle, std::vector<ServerError> errors,
                             bool one_result_each = false);

  // A batch containing needle gets a DONE(MORE|COUNT) for one statement that
  // affected one row, then the ERROR token and the final DONE with the error
  // bit: an error raised late in the batch. The empty message becomes
  // "The INSERT statement conflicted with the FOREIGN KEY constraint ...",
  // which suits number 547.
  void FailAfterFirstResult(std::u16string needle, std::int32_t number = 547,
                            std::u16string message = {});

  // Waits this long before answering every SQL batch (zero: no wait). An
  // ATTENTION cuts the wait short: the batch is then answered with the DONE
  // that acknowledges the attention alone.
  void DelayBatches(std::chrono::milliseconds delay);
  // The same for batches containing needle only; this wait is used instead
  // of the one of DelayBatches for them.
  void DelayBatchesContaining(std::u16string needle,
                              std::chrono::milliseconds delay);

  // A batch containing needle is recorded and then not answered until the
  // test calls ReleaseHeldBatches (or an ATTENTION cancels it): a server
  // busy with it for exactly as long as the test needs. The held batch is
  // answered as any other after the release.
  void HoldBatchesContaining(std::u16string needle);
  // Lets every batch held now go on.
  void ReleaseHeldBatches();

  // ATTENTION packets are counted but change nothing: a delayed or held
  // batch goes on, as on a server that does not answer a cancel.
  void IgnoreAttentions(bool ignore);

  // A batch containing needle is recorded, then the peer closes the socket
  // without answering.
  void DropConnectionOnBatchContaining(std::u16string needle);

  // A request to commit, by the transaction manager (TDS 7.2+) or by a
  // COMMIT statement that ends the transaction, is dropped as
  // DropConnectionOnBatchContaining drops a batch: the connection is lost at
  // the commit, which does not happen (the session is rolled back), and the
  // client cannot know whether it did.
  void DropConnectionAtCommit(bool drop);

  // A batch containing needle is answered with one result set: COLMETADATA
  // of NVARCHAR(4000) columns with these names, the rows, and DONE(COUNT).
  // It replaces the model's answer of every statement the needle overlaps
  // (their effects still apply, without waiting for any lock) and comes
  // after the last of them.
  // A batch of several statements that contains the needles of several of
  // these rules gets one result set each, in the order the needles appear in
  // it; when two needles overlap in the batch, the rule set first answers.
  // A column holding a value longer than 4000 characters is NVARCHAR(MAX)
  // instead, which exists from TDS 7.2 on: a client of an older version that
  // sends such a batch has its connection closed. Throws
  // std::invalid_argument if there are no columns or a row does not have one
  // value per column.
  void SetRows(std::u16string needle, std::vector<std::u16string> columns,
               std::vector<std::vector<std::u16string>> rows);

  // SetRows whose values may be NULL (nullopt), which the client reads as
  // SQL_NULL_DATA. Same rules and checks as SetRows.
  void SetNullableRows(std::u16string needle, std::vector<std::u16string> columns,
                       std::vector<std::vector<std::optional<std::u16string>>> rows);

  // The statement of a batch that contains needle gets this error (severity
  // 16) in place of its answer and has no effect; the statements around it
  // run and answer as usual. A piece the model does not read counts as one
  // statement up to the next top-level ';'.
  void FailStatementsContaining(std::u16string needle, std::int32_t number,
                                std::u16string message);

  // As FailStatementsContaining, for a query that fails once it has begun
  // to answer: its columns and these rows go out, then the error within the
  // same result, as a server's scan that waits for a lock in vain (1222)
  // answers a client that reads a result as it comes.
  void FailQueriesAfterRows(std::u16string needle, std::vector<std::u16string> columns,
                            std::vector<std::vector<std::u16string>> rows, std::int32_t number,
                            std::u16string message);

  // A statement containing needle, run inside a transaction, leaves it
  // doomed: XACT_STATE() is -1 and COMMIT fails with 3930 until a rollback.
  void DoomTransactionAt(std::u16string needle);

  // Commit fates, looked at in this order when a commit would end a
  // transaction (a COMMIT reaching level 0, or the transaction manager's
  // commit). DropConnectionAtCommit (above) loses the request; after
  // DropConnectionAfterCommit(true) the commit happens, then the connection
  // is closed without an answer; SettleCommitAfterDrop closes it at once
  // without an answer and commits `delay` later, the transaction's locks and
  // properties held until then; AcknowledgeCommitsWithoutCommitting(true)
  // answers every COMMIT as done but removes no level, so the transaction
  // stays open and is rolled back when the session ends.
  void DropConnectionAfterCommit(bool drop);
  void SettleCommitAfterDrop(std::chrono::milliseconds delay);
  void AcknowledgeCommitsWithoutCommitting(bool on);

  // Microsoft's ODBC drivers run autocommit off as SET IMPLICIT_TRANSACTIONS
  // ON and end transactions with IF @@TRANCOUNT > 0 COMMIT TRAN (or ROLLBACK
  // TRAN). With this on, the transaction manager requests of FreeTDS (TDS
  // 7.2+) are read that way: the begin sets implicit mode, the commit ends
  // one level only, and neither asks for a new transaction.
  void EmulateMicrosoftDriver(bool on);

  // Removes every rule, delay and commit fate, and the driver emulation;
  // the server's state (databases, properties, backups, locks, version,
  // clock) stays.
  void ClearBehaviour();

  // ---- Server state ----
  // A database is created when first named (by a login or one of these); its
  // name compares without regard to case.

  // SERVERPROPERTY('ProductVersion'), "15.0.2000.5" unless set; @@VERSION
  // names the matching release.
  void SetServerVersion(std::u16string product_version);
  // @@SERVERNAME, "TDSPEER" unless set.
  void SetServerName(std::u16string name);
  // GETDATE() from now on: "yyyy-mm-dd hh:mi:ss", advancing with the real
  // clock; the host's local time unless set. Throws std::invalid_argument
  // for another format.
  void SetServerClock(std::u16string now);
  // GETDATE() gives `now` and nothing later: for a test whose names depend
  // on the very second.
  void FreezeServerClock(std::u16string now);
  // A wait for a lock under SET LOCK_TIMEOUT n lasts n / divisor
  // milliseconds (at least one), then fails with 1222 as it would: the end
  // of a wait of minutes, in a test. The server's state: ClearBehaviour
  // keeps it.
  void ShortenLockWaits(int divisor);
  // HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE') (and 'VIEW SERVER
  // PERFORMANCE STATE', which it includes); granted unless set. Without it
  // sys.dm_exec_requests shows a login only its own session, as a server
  // does: rows set for it are not sent (its columns are), and no error.
  void GrantViewServerState(bool granted);
  // The login may not ALTER its database: sp_addextendedproperty fails with
  // 15247 and HAS_PERMS_BY_NAME(db, 'DATABASE', 'ALTER') is 0.
  void DenyAlterDatabase(std::u16string login);
  // SQL_Latin1_General_CP1_CI_AS unless set. Text comparisons and LIKE are
  // case-sensitive when its name has _CS or _BIN.
  void SetCollation(std::u16string database, std::u16string collation);
  // is_read_committed_snapshot_on: READ COMMITTED then reads past another
  // transaction's rows instead of waiting for them.
  void SetReadCommittedSnapshot(std::u16string database, bool on);
  // Every database has a distinct guid unless set.
  void SetDatabaseGuid(std::u16string database, std::u16string guid);
  void AddBackup(Backup backup);
  // A committed property, as if added earlier.
  void AddExtendedProperty(std::u16string database, std::u16string name, std::u16string value);
  // The committed properties of a database, by name.
  std::vector<ExtendedProperty> ExtendedProperties(const std::u16string& database) const;
  // For every transaction a session began, in order, the deadlock priority
  // it had then (SET DEADLOCK_PRIORITY: LOW -5, NORMAL 0, HIGH 5): which
  // side a deadlock would choose as its victim.
  std::vector<int> TransactionDeadlockPriorities() const;
  // Every UPDATE the model ran on its tables, in order, dynamic ones
  // included: how many statements rewrote each table.
  std::vector<UpdateRun> UpdatesRun() const;
  // Removes every committed property of a database, as a restore of a
  // backup from before them would: a test's next conversion starts afresh.
  void DropExtendedProperties(const std::u16string& database);
  // The instance's collation, SERVERPROPERTY('Collation'):
  // SQL_Latin1_General_CP1_CI_AS unless set. Variable and cursor names
  // compare by it, case-sensitively when its name has _CS or _BIN.
  void SetServerCollation(std::u16string collation);
  // A user table with its rows, committed, in the database; its name and
  // columns compare by the database's collation. Statements the model
  // reads (SELECT, UPDATE, the catalogue views SysObjects and SysColumns,
  // OBJECT_ID) see it. Throws std::invalid_argument for a type the model
  // does not know, a value that does not convert to its column's type, a
  // row without one value per column, a condition it cannot read, or a
  // table of that schema and name that exists.
  void CreateTable(std::u16string database, UserTable table);
  // The committed rows of a table, in order, as the server renders them
  // (decimal(18,2) as "2.50"); throws std::invalid_argument when there is
  // no such table.
  TableRows ReadTable(const std::u16string& database, const std::u16string& schema,
                      const std::u16string& table) const;
  // The default schema of the login's user in the database (dbo unless
  // set), where a name without schema is looked for before dbo. A login
  // named sa is sysadmin, whose default schema is always dbo.
  void SetDefaultSchema(std::u16string database, std::u16string login, std::u16string schema);
  // Another session holds this table (its name without schema or brackets)
  // until released: statements naming it wait, or fail with 1222 when their
  // LOCK_TIMEOUT passes, unless they read with NOLOCK.
  void HoldTableLock(std::u16string database, std::u16string table);
  void ReleaseTableLock(const std::u16string& database, const std::u16string& table);

  // Records: snapshots, safe to take at any time.
  std::vector<LoginRecord> logins() const;
  // Every SQL batch, in order of arrival over all connections, the text as
  // received (UTF-16, without the ALL_HEADERS of TDS 7.2+). The driver's own
  // statements are included. A remote procedure call is recorded as "RPC:"
  // followed by the name of the procedure, e.g. "RPC:sp_executesql".
  std::vector<std::u16string> batches() const;
  // Transactions, from transaction manager requests (packet type 14) and from
  // the statements of batches that the peer answered without error: BEGIN
  // TRAN[SACTION], COMMIT, ROLLBACK and SET IMPLICIT_TRANSACTIONS ON (which
  // counts as a begin), in the order they appear. A commit or rollback that
  // asks for a new transaction at once is recorded as that event followed by
  // kBegin.
  std::vector<TransactionEvent> transactions() const;
  // For each commit answered, how many batches had arrived before it (over
  // all connections): tells which statements came before the commit.
  std::vector<std::size_t> commit_positions() const;
  int connections_accepted() const;
  int open_connections() const;
  int attentions() const;  // ATTENTION packets received
  // Sessions whose transaction level is above 0 now (a transaction settling
  // after a drop included).
  int sessions_in_transaction() const;

  // Wait until the condition holds or limit passes; return whether it holds.
  // WaitForOpenConnections waits for exactly count open connections, so that
  // 0 waits for every client to have gone.
  bool WaitForBatches(std::size_t count,
                      std::chrono::milliseconds limit) const;
  bool WaitForBatchContaining(const std::u16string& needle,
                              std::chrono::milliseconds limit) const;
  bool WaitForOpenConnections(int count,
                              std::chrono::milliseconds limit) const;
  bool WaitForAttentions(int count, std::chrono::milliseconds limit) const;
  // Waits for exactly count sessions blocked on a lock (an application lock,
  // a table, another transaction's row).
  bool WaitForWaitingSessions(int count, std::chrono::milliseconds limit) const;

 private:
  void StartServerClock(std::u16string now, bool frozen);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torva::test
