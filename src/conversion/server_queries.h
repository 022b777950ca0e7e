#pragma once
// Every statement the checks and the conversion send besides the conversion
// batch itself, in one place. Each one is valid T-SQL for SQL Server 2008 and
// later; the comment above each says what its answer proves.

#include <optional>
#include <string>
#include <vector>

namespace torva {

// The major version of a server's "15.0.2000.5" (15); nothing for a text
// without a leading number.
std::optional<int> MajorVersion(const std::u16string& version);

// Text as a T-SQL Unicode literal: N'...' with every quote doubled, so that
// no value (a login, a host name) can end the literal early.
std::u16string SqlUnicodeLiteral(const std::u16string& text);

// ---- The record of a conversion -------------------------------------------
// A conversion is recorded as a database-level extended property named
// TORVA_CONVERSION_yyyymmdd_hhmmss. It is added inside the conversion's own
// transaction, so the record exists exactly when the conversion committed.

// Adds the record `name` with the text `value` to the current database.
std::u16string RecordConversionStatement(const std::u16string& name, const std::u16string& value);

// The records of earlier conversions of the current database, oldest first:
// one row (name, value) per conversion that was committed.
std::u16string EarlierConversionsQuery();

// The one record named `name` (its value), or no row: after a connection was
// lost during the commit, a row proves that the conversion was committed and
// no row that it was not, as the record is written in the same transaction.
std::u16string ConversionRecordQuery(const std::u16string& name);

// ---- The conversion's own transaction ---------------------------------------
// The conversion owns its transaction with these statements, on a connection
// whose driver adds none (autocommit): Microsoft's drivers implement
// "autocommit off" with SET IMPLICIT_TRANSACTIONS ON, under which a BEGIN
// TRANSACTION opens two levels and one COMMIT leaves the work uncommitted.

// A table or column name as an identifier the server cannot misread.
std::u16string SqlIdentifier(const std::u16string& name);

// Opens the conversion's one transaction level (implicit transactions off,
// whatever the server's or login's default) and takes the exclusive
// application lock "torva-convertidor:<database>" for the rest of it,
// without waiting: one row with the result of sp_getapplock, 0 or 1 when
// granted, negative when another conversion of the same database holds it.
// Lock waits are unlimited again from here on (the checks before shorten
// them on the same connection). The session's deadlock priority is HIGH: a
// deadlock with a user's transaction rolls back the user's, not hours of
// conversion.
std::u16string ConversionLockStatement();

// Who, where and when the conversion runs, as the server sees it: one row
// (server, database, login, client host name, the server's clock as
// "yyyy-mm-dd hh:mi:ss", its version as "major.minor.build.revision", the
// database's collation, the session's id). The server's clock names the
// record and dates the report: the program's clock may be in another time
// zone.
std::u16string SessionIdentityQuery();

// The batch's own catalogue query, cut out of it: one row (table, column)
// for each pair the batch converts, in the batch's order.
std::u16string ConversionCatalogueQuery();

// Every decimal column of the user tables with its type: one row (table,
// column, precision, scale) each. The conversion's pairs are all among them.
std::u16string DecimalColumnsQuery();

// The tables of the batch's catalogue as the server resolves their names
// for this login: one row each (object id, schema, name, 1 when OBJECT_ID of
// the bare name, which the batch's EXEC uses, is this very table, else 0,
// the number of user tables of that name in any schema), by name.
std::u16string CatalogueTablesQuery();

// The enabled triggers that fire on UPDATE (AFTER or INSTEAD OF) of these
// tables (object ids, as digits): one row (table id, trigger name) each.
// Read once the tables are held, so that none is enabled in between.
std::u16string UpdateTriggersQuery(const std::vector<std::u16string>& table_ids);

// What sees every change of a row in these tables: one row each (table id,
// 1/0 a rowversion column, change tracking, change data capture, a
// system-versioned temporal table). TableTemporalType exists from SQL
// Server 2016; OBJECTPROPERTY gives NULL for it before, which reads as 0.
std::u16string TableFeaturesQuery(const std::vector<std::u16string>& table_ids);

// [schema].[table]: the one table meant, whatever the login's default
// schema; [table] alone while the schema is not known.
std::u16string SqlTableName(const std::u16string& schema, const std::u16string& table);

// An amount column of one table with its own type, decimal(precision, scale).
struct AmountColumn {
  std::u16string name;
  int precision = 18;
  int scale = 0;
};

// One row for `table`: COUNT_BIG(*), then for each column in order its
// total now and the total it must have after the conversion. The second is
// the sum, row by row, of the value the conversion stores: the same
// expression as the batch (amounts below 10000 become 0.1 with
// small_values) converted to the column's own type, as the assignment
// rounds it. Every total is decimal(38, scale) and 0 for an empty table.
// Read with no lock held afterwards: what --preview shows.
// `table` is written as SqlTableName gives it.
std::u16string ColumnTotalsBeforeQuery(const std::u16string& table,
                                       const std::vector<AmountColumn>& columns,
                                       bool small_values);

// With small_values, both queries above end with each column's count of
// negative amounts, in order (COUNT_BIG, never NULL): the locked read counts
// them again, so that none appears between the question and the batch.

// One row for `table`: for each column in order, its negative amounts, its
// zeros and its other amounts below 10000 (what the small-values variant
// turns into 0.10 without dividing them).
std::u16string SmallAmountsQuery(const std::u16string& table, const std::vector<AmountColumn>& columns);

// The same totals read inside the conversion's transaction with the table
// locked exclusively until the commit (TABLOCKX, HOLDLOCK): no other
// session can change an amount between this read and the commit, so the
// totals after the batch prove the conversion of exactly these rows.
std::u16string HeldColumnTotalsQuery(const std::u16string& table,
                                     const std::vector<AmountColumn>& columns,
                                     bool small_values);

// How long the conversion waits for a table another session has locked
// before it gives up (error 1222), instead of waiting unseen behind it.
inline constexpr int kTableLockWaitMilliseconds = 3000;

// The statements that read every table's held totals in one batch: the
// first sets the short lock wait, the last sets unlimited waits again for
// the batch that follows.
std::vector<std::u16string> HeldTotalsStatements(std::vector<std::u16string> queries);

// The error number of a lock request that waited its time-out out.
inline constexpr int kLockTimeoutError = 1222;

// One row for `table`: COUNT_BIG(*), then each column's total now, as
// ColumnTotalsBeforeQuery gives its first total.
std::u16string ColumnTotalsAfterQuery(const std::u16string& table,
                                      const std::vector<AmountColumn>& columns);

// The transaction as the server has it just before the commit: one row
// (@@TRANCOUNT, XACT_STATE(), the server's clock "yyyy-mm-dd hh:mi:ss").
// Only 1 and 1 (one level, committable) may be committed.
std::u16string TransactionStateQuery();

// What the session `session_id` (an @@SPID) runs now, from the server's
// dynamic views: one row (the text of its batch or dynamic statement, the
// running statement's start and end offsets in bytes, -1 for the end), none
// when it runs nothing. Without the permission ProgressPermission names the
// views show the login only its own session: no row, and no error.
std::u16string RunningStatementQuery(const std::u16string& session_id);

// The permission that shows a login the requests of other sessions on a
// server of this version: VIEW SERVER STATE, from SQL Server 2022 (16) on
// VIEW SERVER PERFORMANCE STATE, which VIEW SERVER STATE includes.
std::u16string ProgressPermission(const std::u16string& server_version);

// Whether the login holds `permission` on the server: one row, 1 or 0.
std::u16string ServerPermissionQuery(const std::u16string& permission);

// Commits the conversion's one level.
std::u16string CommitStatement();

// Whether the record `name` is in the books, asked on a new connection after
// the commit, and the server's clock: two statements, one row (the record's
// value) or none, then one row ("yyyy-mm-dd hh:mi:ss"). The read locks
// (REPEATABLE READ, also where reads see the last committed version): a
// commit still in flight on the server is waited for, never read as
// absent, but not for ever: kConfirmationLockWaitSeconds at most (error
// 1222 then: the record is still locked by a transaction left open).
std::vector<std::u16string> CommittedRecordQueries(const std::u16string& name);

// How long the confirmation waits for the record's lock: five minutes, far
// longer than any commit takes to land; and its command time-out, a little
// longer still, so that the server's answer (1222) comes first.
inline constexpr int kConfirmationLockWaitSeconds = 300;
inline constexpr int kConfirmationCommandSeconds = kConfirmationLockWaitSeconds + 30;

// ---- Checks before a conversion (read-only) --------------------------------

// How long a check waits for a lock before it gives up (error 1222): a
// conversion in progress holds its uncommitted record, and the checks of a
// second program must not wait for the whole of it.
inline constexpr int kCheckLockWaitMilliseconds = 2000;

// Sets that wait on the connection; sent with the checks' first statement.
std::u16string CheckLockWaitStatement();

// Whether a conversion of the current database is running now: one row, 0
// when another session holds the conversion's application lock, 1 when it
// could be taken. Asked first and alone: the records of earlier conversions
// are not read while one is running, as its uncommitted record would make
// the read wait.
std::u16string ConversionRunningQuery();

// The last full backup of the current database: one row (when it finished
// and the server's clock now, both "yyyy-mm-dd hh:mi:ss", the file or
// device it went to, 1 when it is copy-only), none when the database was
// never fully backed up. Both times come from the server's clock, so their
// distance does not depend on ours. A backup counts when its database has
// this database's GUID and its name: a database dropped and created again,
// or restored over, under the same name has another GUID, and one attached
// from copied files keeps the original's GUID under another name. A backup
// to the NUL device restores nothing and does not count; a copy-only one
// does. A login without access to msdb gets an error: then nothing is
// known about the backups.
std::u16string LastFullBackupQuery();

// The server's version, the database's collation and name, and the
// instance's collation: one row ("major.minor.build.revision", collation
// name, database name, collation name).
std::u16string ServerFactsQuery();

// The instance's collation, SERVERPROPERTY('Collation'), which variable and
// cursor names follow: one row.
std::u16string ServerCollationQuery();

// The tables the batch rewrites, for the log's estimate: one row each
// (object id, rows, converted columns, the bytes of the before and after
// images of all of them, 1 when an enabled trigger fires on UPDATE). The
// rows are those of sys.partitions (heap or clustered index); a decimal
// of precision up to 9, 19, 28 and 38 takes 5, 9, 13 and 17 bytes.
std::u16string LogTablesQuery();

// The nonclustered indexes of those tables that hold converted columns (as
// key or included columns): one row each (table id, index id, the converted
// columns it holds, the bytes of one of its rows).
std::u16string LogIndexesQuery();

// The log files of the database: one row each (file id, size, max_size,
// growth, is_percent_growth, FILEPROPERTY(name, 'SpaceUsed')), sizes in 8 KB
// pages, max_size -1 for no maximum, the space used NULL when the server
// does not tell it.
std::u16string LogFilesQuery();

// The log's size and its space used, in bytes: one row, from
// sys.dm_db_log_space_usage (SQL Server 2012 and later; it needs VIEW SERVER
// STATE, or VIEW SERVER PERFORMANCE STATE from 2022).
std::u16string LogSpaceUsageQuery();

// The database's recovery model and what keeps its log from being reused:
// one row (recovery_model_desc, log_reuse_wait_desc).
std::u16string LogReuseQuery();

// Whether accelerated database recovery is on: one row, 1 or 0. The column
// exists from SQL Server 2019 (version 15) on.
std::u16string AcceleratedRecoveryQuery();

// The volume of each log file and its free bytes: one row per file (file
// id, volume_id, available_bytes). sys.dm_os_volume_stats exists from SQL
// Server 2008 R2 SP1 (10.50.2500) on and needs VIEW SERVER STATE; a server
// on Linux gives no volume id.
std::u16string LogVolumesQuery();

// Whether the login holds VIEW SERVER STATE: one row, 1 or 0. Without it the
// session views show only the login's own session, so an empty list of other
// sessions would prove nothing.
std::u16string ViewServerStateQuery();

// The other user sessions on the current database: one row (login, host,
// program) each. Sessions of this very program (same host and client
// process: the connection held open while the window is shown) are not
// others. Meaningful only with VIEW SERVER STATE.
std::u16string OtherSessionsQuery();

}  // namespace torva
