#pragma once
// Reading the rows of a result set as text.

#include <sql.h>

#include "platform/database.h"

namespace torva::platform::odbc {

// Appends every row of the statement's current result set, which has
// `columns` columns, to rows: each field as text, NULL as empty text. Gives
// false when the driver fails on the way; its diagnostics are then on stmt.
bool FetchRows(SQLHSTMT stmt, SQLSMALLINT columns, DbRows& rows);

}  // namespace torva::platform::odbc
