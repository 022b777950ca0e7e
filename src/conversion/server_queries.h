#pragma once
// Every statement the checks and the conversion send besides the conversion
// batch itself, in one place. Each one is valid T-SQL for SQL Server 2008 and
// later; the comment above each says what its answer proves.

#include <string>
#include <vector>

namespace torva {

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

// A table or column name as an identifier the server cannot misread.
std::u16string SqlIdentifier(const std::u16string& name);

// Takes the exclusive application lock "torva-convertidor:<database>" for
// the rest of the transaction, without waiting: one row with the result of
// sp_getapplock, 0 or 1 when granted, negative when another conversion of
// the same database holds it. Opens the transaction first when the driver
// has not (implicit transactions begin only with a data statement).
std::u16string ConversionLockStatement();

// Who and where the conversion runs, as the server sees it: one row (server,
// database, login, client host name).
std::u16string SessionIdentityQuery();

// The batch's own catalogue query, cut out of it: one row (table, column)
// for each pair the batch converts, in the batch's order.
std::u16string ConversionCatalogueQuery();

// Every decimal column of the user tables with its type: one row (table,
// column, precision, scale) each. The conversion's pairs are all among them.
std::u16string DecimalColumnsQuery();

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
std::u16string ColumnTotalsBeforeQuery(const std::u16string& table,
                                       const std::vector<AmountColumn>& columns,
                                       bool small_values);

// One row for `table`: COUNT_BIG(*), then each column's total now, as
// ColumnTotalsBeforeQuery gives its first total.
std::u16string ColumnTotalsAfterQuery(const std::u16string& table,
                                      const std::vector<AmountColumn>& columns);

// ---- Checks before a conversion (read-only) --------------------------------

// When the last full backup of the current database finished, and the
// server's clock now: one row of two texts "yyyy-mm-dd hh:mi:ss", the first
// empty when the database was never fully backed up. Both come from the
// server's clock, so their distance does not depend on ours. A login without
// access to msdb gets an error: then nothing is known about the backups.
std::u16string LastFullBackupQuery();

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
