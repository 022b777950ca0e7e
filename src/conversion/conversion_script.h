#pragma once
// The T-SQL batch that converts the suite's amounts in place: every decimal
// column of the "sa"/"sb" tables, minus the excluded tables and columns,
// becomes its old value divided by 100000, rounded to two decimals.

#include <string>

namespace torva {

// The batch: 71 lines, each ended by a lone CR. With `small_values`, values
// below 10000 become 0.1 instead.
std::u16string BuildConversionScript(bool small_values);

}  // namespace torva
