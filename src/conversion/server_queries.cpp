#include "conversion/server_queries.h"

#include <string_view>

#include "conversion/conversion_script.h"

namespace torva {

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
  // resource name in a variable of its own.
  return u"IF @@TRANCOUNT = 0 BEGIN TRANSACTION; "
         u"DECLARE @resource nvarchar(255), @granted int; "
         u"SET @resource = N'torva-convertidor:' + DB_NAME(); "
         u"EXEC @granted = sp_getapplock @Resource = @resource, @LockMode = 'Exclusive', "
         u"@LockOwner = 'Transaction', @LockTimeout = 0; "
         u"SELECT @granted";
}

std::u16string SessionIdentityQuery() {
  return u"SELECT @@SERVERNAME, DB_NAME(), SUSER_SNAME(), HOST_NAME()";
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

std::u16string Number(int value) {
  std::u16string text;
  for (char c : std::to_string(value)) text += static_cast<char16_t>(c);
  return text;
}

// The column's total as the server keeps it: decimal(38, scale), 0 when
// there is no row or every value is NULL.
std::u16string TotalOf(const std::u16string& value) { return u"ISNULL(SUM(" + value + u"),0)"; }

}  // namespace

std::u16string ColumnTotalsBeforeQuery(const std::u16string& table,
                                       const std::vector<AmountColumn>& columns,
                                       bool small_values) {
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
  return query + u" FROM " + SqlIdentifier(table);
}

std::u16string ColumnTotalsAfterQuery(const std::u16string& table,
                                      const std::vector<AmountColumn>& columns) {
  std::u16string query = u"SELECT COUNT_BIG(*)";
  for (const AmountColumn& column : columns) query += u", " + TotalOf(SqlIdentifier(column.name));
  return query + u" FROM " + SqlIdentifier(table);
}

// ---- Checks before a conversion ----------------------------------------------

std::u16string LastFullBackupQuery() {
  // MAX over no rows gives one row with NULL: "never" is an answer too.
  // Style 120 is yyyy-mm-dd hh:mi:ss on every server language.
  return u"SELECT CONVERT(nvarchar(19), MAX(backup_finish_date), 120), "
         u"CONVERT(nvarchar(19), GETDATE(), 120) "
         u"FROM msdb.dbo.backupset WHERE database_name = DB_NAME() AND type = 'D'";
}

std::u16string ViewServerStateQuery() {
  return u"SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')";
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
