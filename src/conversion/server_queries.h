#pragma once
// Every statement the checks and the conversion send besides the conversion
// batch itself, in one place. Each one is valid T-SQL for SQL Server 2008 and
// later; the comment above each says what its answer proves.

#include <string>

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

}  // namespace torva
