#pragma once
// The report an accountant keeps after a committed conversion: the target,
// the variant, when it ran, and each converted column's rows and totals
// before and after.

#include <string>

#include "common/string_list.h"
#include "conversion/reconciled_conversion.h"

namespace torva {

// TempoPath + "CONVERSION" + yyyymmdd_hhnnss + ".TXT" for a conversion that
// started at `when` ("ENSAYO" instead of "CONVERSION" for a rehearsal);
// from the second `number` on, "_<number>" comes before ".TXT" (the name for
// another conversion that started in the same second).
std::u16string ConversionReportFileName(const platform::LocalDateTime& when, int number = 1,
                                        bool rehearsal = false);

// The report's lines: a header, then one tab-separated line per table and
// column (table, column, rows, total before, total after).
StringList ConversionReportLines(const ConversionOutcome& outcome);

// Writes the report by the text-file rule to ConversionReportFileName(the
// start), keeping the name in outcome.report_file; a file that cannot be
// written is kept in outcome.report_error instead (no file exists then). An
// existing report is never replaced: the report of a conversion that started
// in the same second takes the next free number.
void WriteConversionReport(ConversionOutcome& outcome);

}  // namespace torva
