#pragma once
// The T-SQL batch that converts the suite's amounts in place: every decimal
// column of the "sa"/"sb" tables, minus the excluded tables and columns,
// becomes its old value divided by 100000, rounded to two decimals.

#include <string>

#include "common/string_list.h"

namespace torva {

// The batch: 71 lines, each ended by a lone CR. With `small_values`, values
// below 10000 become 0.1 instead.
std::u16string BuildConversionScript(bool small_values);

// The statement the batch's EXEC builds and runs for one pair: its string
// expression evaluated with @TableName and @fieldName holding these names,
// exactly as the server concatenates it ("UPDATE SAFACT SET
// Monto=ISNULL(ROUND( Monto/100000,2),0.0)"). Variable names compare
// without regard to case, as on the servers the batch runs on.
std::u16string BatchUpdateStatement(const std::u16string& table, const std::u16string& column,
                                    bool small_values);

// Writes the script to a file through `list`, as one single entry: the file
// holds the script's CR-ended lines and then one CR LF. Raises
// platform::FileError when the file cannot be written.
void SaveScriptFile(const std::u16string& script, StringList& list, const std::u16string& file_name);

}  // namespace torva
