#pragma once
// The state a server keeps for the statements the peer reads: databases
// with their extended properties and user tables, backups, application and
// table locks, and per session its transaction level, variables, cursors
// and options. Not thread-safe: the peer calls it under its one mutex.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tds_peer.h"
#include "tds_peer_sql.h"
#include "tds_peer_tables.h"

namespace torva::test {

// Where a statement that holds others (a block, a loop, EXEC of a string)
// stands, so that one of them that waits for a lock goes on from there.
struct Continuation;

// One piece of a statement's answer, in order.
struct ModelAnswer {
  // kHeaderThenError: a result's column names, then the error within that
  // result, as a server that fails a query once it has started sending it
  // (a lock wait that runs out) answers.
  enum class Kind { kRows, kError, kInfo, kBegin, kCommit, kRollback, kHeaderThenError };
  Kind kind = Kind::kRows;
  std::vector<std::u16string> columns;
  std::vector<std::vector<std::optional<std::u16string>>> rows;
  sql::SqlError error;  // kError, kInfo
};

// One statement across the waits it may go through.
struct Attempt {
  bool covered = false;    // a rule answers it: it waits for locks, never for an application lock
  bool waited = false;     // it waited and was woken
  bool timed_out = false;  // its wait ran out: it fails as a server fails it
  bool started = false;    // deadline holds the end of its wait
  std::optional<std::chrono::steady_clock::time_point> deadline;  // none: for ever
  std::shared_ptr<Continuation> continuation;
};

struct Step {
  enum class Kind {
    kDone,
    kBlocked,  // wait until woken or the attempt's deadline, then run it again
    kDrop,     // close the connection without an answer
    kSettle,   // close it, and commit the transaction after settle_delay
  };
  Kind kind = Kind::kDone;
  std::chrono::milliseconds settle_delay{0};
};

enum class TmRequest { kBegin, kCommit, kRollback };

class ServerModel {
 public:
  ServerModel();

  // ---- Settings ----
  std::u16string product_version = u"15.0.2000.5";
  std::u16string server_name;
  std::u16string server_collation = u"SQL_Latin1_General_CP1_CI_AS";
  bool view_server_state = true;
  // A lock wait of LOCK_TIMEOUT n ms lasts n / lock_wait_divisor ms.
  int lock_wait_divisor = 1;
  bool emulate_microsoft_driver = false;
  // The clock: the host's local time, or a start set by the test that
  // advances with the real clock, unless frozen.
  std::optional<std::pair<sql::DateTime, std::chrono::steady_clock::time_point>> clock;
  bool clock_frozen = false;
  // Commit fates, in the order they are looked at.
  bool drop_at_commit = false;
  bool drop_after_commit = false;
  std::optional<std::chrono::milliseconds> settle_delay;
  bool acknowledge_without_committing = false;

  void DenyAlterDatabase(const std::u16string& login);
  void SetCollation(const std::u16string& database, const std::u16string& collation);
  void SetReadCommittedSnapshot(const std::u16string& database, bool on);
  void SetDatabaseGuid(const std::u16string& database, const std::u16string& guid);
  void AddBackup(const Backup& backup);
  void AddExtendedProperty(const std::u16string& database, const std::u16string& name,
                           const std::u16string& value);
  std::vector<ExtendedProperty> ExtendedProperties(const std::u16string& database) const;
  void DropExtendedProperties(const std::u16string& database);
  // Every UPDATE run on a table the model holds, in order.
  std::vector<UpdateRun> updates_run;
  // For every transaction begun, its session's deadlock priority then.
  std::vector<int> transaction_deadlock_priorities;
  void CreateTable(const std::u16string& database, const UserTable& table);
  TableRows ReadTable(const std::u16string& database, const std::u16string& schema,
                      const std::u16string& table);
  void SetDefaultSchema(const std::u16string& database, const std::u16string& login,
                        const std::u16string& schema);
  void HoldTableLock(const std::u16string& database, const std::u16string& table);
  void ReleaseTableLock(const std::u16string& database, const std::u16string& table);
  int sessions_in_transaction() const;
  // Counts every change that may let a waiting statement go on.
  std::uint64_t releases() const { return releases_; }

  // ---- Sessions ----
  void OpenSession(int spid, const LoginRecord& login);
  // The connection ended: its transaction is rolled back and its locks
  // released, unless it is settling.
  void CloseSession(int spid);
  // A settling session's transaction commits now, and the session goes.
  void SettleCommit(int spid);

  // Whether the session would find the user table a statement names.
  bool HoldsTable(int spid, const sql::Source& source);

  // Starts a batch: its variables are declared. Returns the error the server
  // reports for the whole batch before running any of it (a syntax error, an
  // undeclared variable); statements a rule answers are not checked.
  std::optional<sql::SqlError> Compile(int spid, const std::vector<sql::Statement>& statements,
                                       const std::vector<bool>& covered);
  // Runs one statement of the batch. `doom`: it leaves its transaction
  // doomed.
  Step Execute(int spid, const sql::Statement& statement, Attempt& attempt, bool doom,
               std::vector<ModelAnswer>& out);
  // A statement a rule fails: it runs nothing, but a doom still applies.
  void Doom(int spid);
  Step TransactionManager(int spid, TmRequest request, bool new_transaction,
                          std::vector<ModelAnswer>& out);

 private:
  friend struct Continuation;
  struct Database {
    std::u16string name;
    int id = 0;
    std::u16string guid;
    std::u16string collation = u"SQL_Latin1_General_CP1_CI_AS";
    bool read_committed_snapshot = false;
    std::vector<std::pair<std::u16string, sql::Value>> properties;  // committed
    UserTables tables;
    std::map<std::u16string, std::u16string> default_schemas;  // by folded login
  };
  struct Pending {
    std::u16string database;  // folded
    std::u16string name;
    sql::Value value;
  };
  struct BackupRow {
    std::u16string database_name, type;
    sql::Value guid, finished;
    std::u16string device;
    bool copy_only = false;
  };
  struct Variable {
    sql::TypeSpec type;
    sql::Value value;
  };
  // Variables by name as the instance's collation compares them.
  using Variables = std::map<std::u16string, Variable>;
  struct Cursor {
    std::u16string name;
    std::shared_ptr<const sql::Select> select;
    bool open = false;
    std::vector<std::vector<sql::Value>> rows;  // read when opened
    std::size_t next = 0;
  };
  struct Session {
    int spid = 0;
    std::u16string login, host, database;
    int trancount = 0;
    bool doomed = false;
    bool implicit_transactions = false;
    std::int64_t lock_timeout = -1;
    int deadlock_priority = 0;  // SET DEADLOCK_PRIORITY: NORMAL unless set
    sql::Isolation isolation = sql::Isolation::kReadCommitted;
    std::vector<Pending> pending;
    Variables variables;
    std::map<std::u16string, Cursor> cursors;  // global to the session, by name as variables
    int fetch_status = -9;  // @@FETCH_STATUS: no fetch yet
    bool settling = false;
  };
  struct AppLock {
    int spid = 0;
    bool session_owned = false;
    int count = 0;
  };
  // Who holds a table lock: a session, or the test.
  static constexpr int kTest = 0;
  struct TableLock {
    int spid = kTest;
    bool transaction = false;  // taken with TABLOCKX in a transaction
  };

  friend class Evaluator;

  Database& Db(const std::u16string& name);
  const Database* FindDb(std::u16string_view name) const;
  const Database* FindDb(int id) const;
  Session& S(int spid) { return sessions_.at(spid); }
  sql::DateTime Now() const;
  std::u16string Version() const;

  // A name as the instance's collation compares it: variables and cursors.
  std::u16string InstanceKey(std::u16string_view name) const;
  std::optional<sql::SqlError> CompileBatch(Session& s, const std::vector<sql::Statement>& statements,
                                            const std::vector<bool>& covered);
  // One statement that holds no others: the waits for its tables, its run,
  // the table locks it keeps.
  Step ExecuteOne(Session& s, const sql::Statement& statement, Attempt& attempt,
                  std::vector<ModelAnswer>& out);
  // A block, a loop or EXEC of a string, statement by statement.
  Step ExecuteCompound(Session& s, const sql::Statement& statement, Attempt& attempt,
                       std::vector<ModelAnswer>& out);
  Step Run(Session& s, const sql::Statement& statement, Attempt& attempt,
           std::vector<ModelAnswer>& out);
  void Update(Session& s, const sql::Statement& statement, std::vector<ModelAnswer>& out);
  void CursorStatement(Session& s, const sql::Statement& statement);
  // The user table a name means for this session: a name without schema in
  // the user's default schema, else in dbo. Null when there is none.
  TableData* ResolveTable(Session& s, Database& db, std::u16string_view schema, std::u16string_view name);
  std::u16string DefaultSchema(const Session& s, const Database& db) const;
  // The rows of a table as a statement of this session sees them.
  const std::vector<Row>& VisibleRows(const Session& s, const TableData& table, bool dirty) const;
  void ImplicitBegin(Session& s, std::vector<ModelAnswer>& out);
  void Begin(Session& s, std::vector<ModelAnswer>& out);
  Step Commit(Session& s, std::vector<ModelAnswer>& out, bool statement);
  void Rollback(Session& s, std::vector<ModelAnswer>& out);
  void EndTransaction(Session& s, bool commit);
  // Waits (by a blocked step) or fails with 1222 when another holder has a
  // table this statement names.
  std::optional<Step> CheckTableLocks(Session& s, const sql::Statement& statement,
                                      Attempt& attempt, std::vector<ModelAnswer>& out);
  std::optional<Step> Block(Session& s, Attempt& attempt, std::int64_t timeout_ms);
  Step Procedure(Session& s, const sql::Statement& statement, Attempt& attempt,
                 std::vector<ModelAnswer>& out);
  void Assign(Session& s, const std::u16string& variable, const sql::Value& value);

  std::vector<Database> databases_;
  std::vector<BackupRow> backups_;
  std::set<std::u16string> denied_alter_;  // folded logins
  std::map<int, Session> sessions_;
  std::map<std::pair<std::u16string, std::u16string>, AppLock> app_locks_;  // (db folded, resource)
  std::map<std::pair<std::u16string, std::u16string>, TableLock> table_locks_;  // both folded
  std::uint64_t releases_ = 0;
};

}  // namespace torva::test
