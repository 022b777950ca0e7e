#include "conversion/server_queries.h"

#include <string_view>

#include "conversion/conversion_script.h"

namespace torva {

std::optional<int> MajorVersion(const std::u16string& version) {
  int major = 0;
  std::size_t i = 0;
  for (; i < version.size() && version[i] >= u'0' && version[i] <= u'9' && major < 1000; ++i) {
    major = major * 10 + (version[i] - u'0');
  }
  if (i == 0) return std::nullopt;
  return major;
}

std::u16string SqlUnicodeLiteral(const std::u16string& text) {
  std::u16string literal = u"N'";
  for (char16_t c : text) {
    literal += c;
    if (c == u'\'') literal += u'\'';
  }
  return literal + u"'";
}

std::u16string RecordConversionStatement(const std::u16string& name, const std::u16string& value) {
  return u"EXEC sys.sp_addextendedproperty @name = " + SqlUnicodeLiteral(name) +
         u", @value = " + SqlUnicodeLiteral(value);
}

std::u16string EarlierConversionsQuery() {
  // The LIKE pattern brackets the underscores: unbracketed they would match
  // any character.
  return u"SELECT name, CAST(value AS nvarchar(4000)) FROM sys.extended_properties "
         u"WHERE class = 0 AND name LIKE N'TORVA[_]CONVERSION[_]%' ORDER BY name";
}

std::u16string ConversionRecordQuery(const std::u16string& name) {
  return u"SELECT CAST(value AS nvarchar(4000)) FROM sys.extended_properties "
         u"WHERE class = 0 AND name = " + SqlUnicodeLiteral(name);
}

// ---- The conversion's own transaction ---------------------------------------

std::u16string SqlIdentifier(const std::u16string& name) {
  std::u16string quoted = u"[";
  for (char16_t c : name) {
    quoted += c;
    if (c == u']') quoted += u']';
  }
  return quoted + u"]";
}

std::u16string ConversionLockStatement() {
  // A procedure's arguments must be constants or variables, hence the
  // resource name in a variable of its own. The name is the one
  // ConversionRunningQuery tests.
  return u"SET IMPLICIT_TRANSACTIONS OFF; SET DEADLOCK_PRIORITY HIGH; SET LOCK_TIMEOUT -1; BEGIN TRANSACTION; "
         u"DECLARE @resource nvarchar(255), @granted int; "
         u"SET @resource = N'torva-convertidor:' + DB_NAME(); "
         u"EXEC @granted = sp_getapplock @Resource = @resource, @LockMode = 'Exclusive', "
         u"@LockOwner = 'Transaction', @LockTimeout = 0; "
         u"SELECT @granted";
}

std::u16string SessionIdentityQuery() {
  // SERVERPROPERTY and DATABASEPROPERTYEX give sql_variant: cast, every
  // driver reads nvarchar. Style 120 is yyyy-mm-dd hh:mi:ss on every server
  // language.
  return u"SELECT @@SERVERNAME, DB_NAME(), SUSER_SNAME(), HOST_NAME(), "
         u"CONVERT(nvarchar(19), GETDATE(), 120), "
         u"CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), "
         u"CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)), @@SPID";
}

std::u16string ConversionCatalogueQuery() {
  const std::u16string script = BuildConversionScript(false);
  const std::size_t start = script.find(u"SELECT ");
  const std::u16string_view end_marker = u"ORDER BY A.Name, B.Name";
  const std::size_t end = script.find(end_marker, start);
  return script.substr(start, end + end_marker.size() - start);
}

std::u16string DecimalColumnsQuery() {
  // The catalogue the batch itself reads: xtype 106 is decimal.
  return u"SELECT A.Name, B.Name, B.xprec, B.xscale FROM SysObjects A, SysColumns B "
         u"WHERE (A.Id=B.Id) And (A.xtype='U') And (B.xtype=106)";
}

namespace {

// The instance's collation, which variable and cursor names follow.
std::u16string ServerCollationExpression() { return u"CAST(SERVERPROPERTY('Collation') AS nvarchar(128))"; }

// The catalogue's FROM and WHERE, without its ORDER BY: the batch's own
// choice of (table, column) pairs, for queries of its tables.
std::u16string CatalogueSource() {
  const std::u16string catalogue = ConversionCatalogueQuery();
  const std::size_t from = catalogue.find(u"FROM ");
  const std::size_t order = catalogue.find(u"ORDER BY");
  return catalogue.substr(from, order - from);
}

// Its WHERE condition alone.
std::u16string CatalogueCondition() {
  const std::u16string source = CatalogueSource();
  return source.substr(source.find(u"WHERE ") + 6);
}

// Object ids for an IN list: digits only, so nothing else reaches the text.
std::u16string IdList(const std::vector<std::u16string>& ids) {
  std::u16string list;
  for (const std::u16string& id : ids) {
    std::u16string digits;
    for (char16_t c : id) {
      if ((c >= u'0' && c <= u'9') || (c == u'-' && digits.empty())) digits += c;
    }
    if (digits.empty() || digits == u"-") continue;
    if (!list.empty()) list += u", ";
    list += digits;
  }
  return list.empty() ? u"NULL" : list;
}

}  // namespace

std::u16string CatalogueTablesQuery() {
  // The batch's EXEC writes the bare name, which the server resolves through
  // the login's default schema, then dbo: OBJECT_ID of the quoted one-part
  // name resolves it the same way.
  return u"SELECT CAST(A.Id AS nvarchar(20)), OBJECT_SCHEMA_NAME(A.Id), A.Name, "
         u"CASE WHEN OBJECT_ID(QUOTENAME(A.Name)) = A.Id THEN 1 ELSE 0 END, "
         u"(SELECT COUNT(*) FROM SysObjects O WHERE O.Name = A.Name AND O.xtype = 'U') "
         u"FROM SysObjects A WHERE EXISTS (SELECT 1 FROM SysColumns B WHERE " +
         CatalogueCondition() + u") ORDER BY A.Name";
}

std::u16string UpdateTriggersQuery(const std::vector<std::u16string>& table_ids) {
  return u"SELECT CAST(t.parent_id AS nvarchar(20)), t.name FROM sys.triggers AS t "
         u"JOIN sys.trigger_events AS e ON e.object_id = t.object_id "
         u"WHERE t.parent_class = 1 AND t.is_disabled = 0 AND e.type_desc = N'UPDATE' AND t.parent_id IN (" +
         IdList(table_ids) + u") ORDER BY t.parent_id, t.name";
}

std::u16string TableFeaturesQuery(const std::vector<std::u16string>& table_ids) {
  return u"SELECT CAST(t.object_id AS nvarchar(20)), "
         u"CASE WHEN EXISTS (SELECT 1 FROM sys.columns AS c WHERE c.object_id = t.object_id "
         u"AND c.system_type_id = 189) THEN 1 ELSE 0 END, "
         u"CASE WHEN EXISTS (SELECT 1 FROM sys.change_tracking_tables AS ct WHERE ct.object_id = t.object_id) "
         u"THEN 1 ELSE 0 END, "
         u"CAST(t.is_tracked_by_cdc AS int), "
         u"CASE WHEN OBJECTPROPERTY(t.object_id, 'TableTemporalType') = 2 THEN 1 ELSE 0 END "
         u"FROM sys.tables AS t WHERE t.object_id IN (" +
         IdList(table_ids) + u")";
}

std::u16string SqlTableName(const std::u16string& schema, const std::u16string& table) {
  if (schema.empty()) return SqlIdentifier(table);
  return SqlIdentifier(schema) + u"." + SqlIdentifier(table);
}

namespace {

std::u16string Number(int value) {
  std::u16string text;
  for (char c : std::to_string(value)) text += static_cast<char16_t>(c);
  return text;
}

// The column's total as the server keeps it: decimal(38, scale), 0 when
// there is no row or every value is NULL.
std::u16string TotalOf(const std::u16string& value) { return u"ISNULL(SUM(" + value + u"),0)"; }

// How many rows meet a condition; NULL amounts meet none.
std::u16string CountWhere(const std::u16string& condition) {
  return u"COUNT_BIG(CASE WHEN " + condition + u" THEN 1 END)";
}

}  // namespace

namespace {

std::u16string TotalsBefore(const std::u16string& table, const std::vector<AmountColumn>& columns,
                            bool small_values, std::u16string_view hints) {
  std::u16string query = u"SELECT COUNT_BIG(*)";
  for (const AmountColumn& column : columns) {
    const std::u16string name = SqlIdentifier(column.name);
    // CASE, not IIF: IIF exists only from SQL Server 2012 on. A NULL amount
    // takes the second branch in both, and ISNULL makes it 0.0.
    const std::u16string amount =
        small_values ? u"CASE WHEN " + name + u"<10000 THEN 0.1 ELSE " + name + u"/100000 END"
                     : name + u"/100000";
    const std::u16string stored = u"CONVERT(decimal(" + Number(column.precision) + u"," +
                                  Number(column.scale) + u"),ISNULL(ROUND(" + amount +
                                  u",2),0.0))";
    query += u", " + TotalOf(name) + u", " + TotalOf(stored);
  }
  if (small_values) {
    for (const AmountColumn& column : columns) query += u", " + CountWhere(SqlIdentifier(column.name) + u"<0");
  }
  return query + u" FROM " + table + std::u16string(hints);
}

}  // namespace

std::u16string SmallAmountsQuery(const std::u16string& table, const std::vector<AmountColumn>& columns) {
  std::u16string query = u"SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::u16string name = SqlIdentifier(columns[i].name);
    if (i > 0) query += u", ";
    query += CountWhere(name + u"<0") + u", " + CountWhere(name + u"=0") + u", " +
             CountWhere(name + u">0 AND " + name + u"<10000");
  }
  return query + u" FROM " + table;
}

namespace {

std::u16string Milliseconds(int value) { return u"SET LOCK_TIMEOUT " + Number(value); }

}  // namespace

std::u16string ColumnTotalsBeforeQuery(const std::u16string& table,
                                       const std::vector<AmountColumn>& columns,
                                       bool small_values) {
  return TotalsBefore(table, columns, small_values, u"");
}

std::u16string HeldColumnTotalsQuery(const std::u16string& table,
                                     const std::vector<AmountColumn>& columns,
                                     bool small_values) {
  return TotalsBefore(table, columns, small_values, u" WITH (TABLOCKX, HOLDLOCK)");
}

std::vector<std::u16string> HeldTotalsStatements(std::vector<std::u16string> queries) {
  if (queries.empty()) return queries;
  queries.front() = Milliseconds(kTableLockWaitMilliseconds) + u"; " + queries.front();
  queries.back() += u"; SET LOCK_TIMEOUT -1";
  return queries;
}

std::u16string ColumnTotalsAfterQuery(const std::u16string& table,
                                      const std::vector<AmountColumn>& columns) {
  std::u16string query = u"SELECT COUNT_BIG(*)";
  for (const AmountColumn& column : columns) query += u", " + TotalOf(SqlIdentifier(column.name));
  return query + u" FROM " + table;
}

std::u16string TransactionStateQuery() {
  return u"SELECT @@TRANCOUNT, XACT_STATE(), CONVERT(nvarchar(19), GETDATE(), 120)";
}

std::u16string RunningStatementQuery(const std::u16string& session_id) {
  // The id comes from the server as digits; anything else asks for none.
  std::u16string digits;
  for (char16_t c : session_id) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  if (digits.empty()) digits = u"0";
  return u"SELECT t.text, r.statement_start_offset, r.statement_end_offset "
         u"FROM sys.dm_exec_requests AS r CROSS APPLY sys.dm_exec_sql_text(r.sql_handle) AS t "
         u"WHERE r.session_id = " +
         digits;
}

std::u16string CommitStatement() { return u"COMMIT TRANSACTION"; }

std::vector<std::u16string> CommittedRecordQueries(const std::u16string& name) {
  // A driver manager that pools connections may hand back the conversion's
  // own session, its refused transaction still open, and the record would
  // read as committed from inside it: a new session carries no transaction,
  // so whatever this one carries is the conversion's and is rolled back.
  return {u"IF @@TRANCOUNT > 0 ROLLBACK; " + Milliseconds(kConfirmationLockWaitSeconds * 1000) +
              u"; SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; " + ConversionRecordQuery(name),
          u"SELECT CONVERT(nvarchar(19), GETDATE(), 120)"};
}

// ---- Checks before a conversion ----------------------------------------------

std::u16string CheckLockWaitStatement() { return Milliseconds(kCheckLockWaitMilliseconds); }

std::u16string ConversionRunningQuery() {
  // Owned by the session: the function needs no transaction then.
  return u"SELECT APPLOCK_TEST('public', N'torva-convertidor:' + DB_NAME(), 'Exclusive', 'Session')";
}

std::u16string LastFullBackupQuery() {
  // A database attached from copied files keeps the original's GUID: the
  // name must match too. A backup written to the NUL device restores
  // nothing; a copy-only full backup does. Style 120 is yyyy-mm-dd
  // hh:mi:ss on every server language.
  return u"SELECT TOP 1 CONVERT(nvarchar(19), b.backup_finish_date, 120), CONVERT(nvarchar(19), GETDATE(), 120), "
         u"(SELECT TOP 1 f.physical_device_name FROM msdb.dbo.backupmediafamily AS f "
         u"WHERE f.media_set_id = b.media_set_id ORDER BY f.family_sequence_number), "
         u"CAST(b.is_copy_only AS int) "
         u"FROM msdb.dbo.backupset AS b WHERE b.database_guid = "
         u"(SELECT database_guid FROM sys.database_recovery_status WHERE database_id = DB_ID()) "
         u"AND b.database_name = DB_NAME() AND b.type = 'D' "
         u"AND NOT EXISTS (SELECT 1 FROM msdb.dbo.backupmediafamily AS n WHERE n.media_set_id = b.media_set_id "
         u"AND UPPER(n.physical_device_name) IN (N'NUL', N'NUL:')) "
         u"ORDER BY b.backup_finish_date DESC";
}

std::u16string ServerFactsQuery() {
  return u"SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), "
         u"CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)), DB_NAME(), " +
         ServerCollationExpression();
}

std::u16string ServerCollationQuery() { return u"SELECT " + ServerCollationExpression(); }

std::u16string LogTablesQuery() {
  return u"SELECT CAST(k.id AS nvarchar(20)), "
         u"CAST(ISNULL((SELECT SUM(CAST(p.rows AS bigint)) FROM sys.partitions AS p "
         u"WHERE p.object_id = k.id AND p.index_id IN (0, 1)), 0) AS nvarchar(20)), k.columns, k.bytes, "
         u"CASE WHEN EXISTS (SELECT 1 FROM sys.triggers AS t JOIN sys.trigger_events AS e "
         u"ON e.object_id = t.object_id WHERE t.parent_id = k.id AND t.is_disabled = 0 "
         u"AND e.type_desc = N'UPDATE') THEN 1 ELSE 0 END "
         u"FROM (SELECT A.Id AS id, COUNT(*) AS columns, SUM(2 * CASE WHEN B.xprec <= 9 THEN 5 "
         u"WHEN B.xprec <= 19 THEN 9 WHEN B.xprec <= 28 THEN 13 ELSE 17 END) AS bytes " +
         CatalogueSource() + u"GROUP BY A.Id) AS k";
}

std::u16string LogIndexesQuery() {
  // The pairs as the batch chooses them, by column id; an index row's width
  // is the sum of its columns' widths.
  return u"SELECT CAST(i.object_id AS nvarchar(20)), i.index_id, "
         u"SUM(CASE WHEN k.id IS NULL THEN 0 ELSE 1 END), SUM(CAST(c.max_length AS int)) "
         u"FROM sys.indexes AS i "
         u"JOIN sys.index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
         u"JOIN sys.columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
         u"LEFT JOIN (SELECT A.Id AS id, B.colid AS colid " +
         CatalogueSource() +
         u") AS k ON k.id = ic.object_id AND k.colid = ic.column_id "
         u"WHERE i.type = 2 GROUP BY i.object_id, i.index_id "
         u"HAVING SUM(CASE WHEN k.id IS NULL THEN 0 ELSE 1 END) > 0";
}

std::u16string LogFilesQuery() {
  return u"SELECT CAST(file_id AS nvarchar(20)), size, max_size, growth, CAST(is_percent_growth AS int), "
         u"FILEPROPERTY(name, 'SpaceUsed') FROM sys.database_files WHERE type = 1";
}

std::u16string LogSpaceUsageQuery() {
  return u"SELECT CAST(total_log_size_in_bytes AS nvarchar(20)), CAST(used_log_space_in_bytes AS nvarchar(20)) "
         u"FROM sys.dm_db_log_space_usage";
}

std::u16string LogReuseQuery() {
  return u"SELECT recovery_model_desc, log_reuse_wait_desc FROM sys.databases WHERE database_id = DB_ID()";
}

std::u16string AcceleratedRecoveryQuery() {
  return u"SELECT CAST(is_accelerated_database_recovery_on AS int) FROM sys.databases WHERE database_id = DB_ID()";
}

std::u16string LogVolumesQuery() {
  return u"SELECT CAST(f.file_id AS nvarchar(20)), v.volume_id, CAST(v.available_bytes AS nvarchar(20)) "
         u"FROM sys.database_files AS f CROSS APPLY sys.dm_os_volume_stats(DB_ID(), f.file_id) AS v "
         u"WHERE f.type = 1";
}

std::u16string ViewServerStateQuery() { return ServerPermissionQuery(u"VIEW SERVER STATE"); }

std::u16string ProgressPermission(const std::u16string& server_version) {
  const std::optional<int> major = MajorVersion(server_version);
  return major && *major >= 16 ? u"VIEW SERVER PERFORMANCE STATE" : u"VIEW SERVER STATE";
}

std::u16string ServerPermissionQuery(const std::u16string& permission) {
  return u"SELECT HAS_PERMS_BY_NAME(NULL, NULL, " + SqlUnicodeLiteral(permission) + u")";
}

std::u16string OtherSessionsQuery() {
  // sys.sysprocesses.dbid is the session's current database on every
  // version (dm_exec_sessions.database_id only from 2012 on); ecid = 0 keeps
  // one row per session, not one per parallel worker; dm_exec_sessions tells
  // user sessions from the server's own. A client process id of 0 names no
  // process, so it does not make a session ours.
  return u"SELECT RTRIM(p.loginame), RTRIM(p.hostname), RTRIM(p.program_name) "
         u"FROM sys.sysprocesses AS p "
         u"JOIN sys.dm_exec_sessions AS s ON s.session_id = p.spid "
         u"CROSS JOIN (SELECT hostname, hostprocess FROM sys.sysprocesses "
         u"WHERE spid = @@SPID AND ecid = 0) AS me "
         u"WHERE p.dbid = DB_ID() AND p.ecid = 0 AND p.spid <> @@SPID AND s.is_user_process = 1 "
         u"AND NOT (p.hostname = me.hostname AND p.hostprocess = me.hostprocess "
         u"AND LTRIM(me.hostprocess) NOT IN (N'', N'0')) "
         u"ORDER BY p.spid";
}

}  // namespace torva
