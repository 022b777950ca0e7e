/*
 * Builds the report of a conversion from its ConversionOutcome and saves it under a name that
 * never replaces an existing file. WriteConversionReport tries numbered names in turn. It stores
 * either the name or the caught FileError in the outcome, so callers read report_error instead of
 * catching.
 */
#include "conversion/conversion_report.h"

#include <string>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "conversion/conversion_plan.h"
#include "conversion/conversion_record.h"
#include "conversion/small_amounts.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {

namespace {

// Enough for every conversion a folder can see in one second; past it the
// folder is taken to be unusable rather than searched without end.
constexpr int kMaxReportsPerSecond = 999;

}  // namespace

std::u16string ConversionReportFileName(const platform::LocalDateTime& when, int number, bool rehearsal) {
  // Appended piece by piece: a literal prepended to a temporary string makes
  // GCC 12 at -O3 see an overlapping copy that is not there (-Wrestrict).
  std::u16string name = TempoPath;
  name += rehearsal ? u"ENSAYO" : u"CONVERSION";
  name += FormatDateTime(u"yyyymmdd_hhnnss", when);
  // Numbers 1 and below add nothing; 2 gives "..._2.TXT".
  if (number > 1) {
    name += u'_';
    name += FromUtf8(std::to_string(number));
  }
  name += u".TXT";
  return name;
}

StringList ConversionReportLines(const ConversionOutcome& outcome) {
  StringList lines;
  // The rehearsal marker comes before the title.
  if (outcome.rehearsal) {
    lines.Add(texts::kReportRehearsal);
  }
  lines.Add(texts::kReportTitle);
  lines.Add(FillText(texts::kReportServer, {outcome.server}));
  lines.Add(FillText(texts::kReportDatabase, {outcome.database}));
  lines.Add(FillText(texts::kReportLogin, {outcome.login}));
  lines.Add(FillText(texts::kReportHost, {outcome.host}));
  // Small values take their own variant template.
  lines.Add(FillText(outcome.small_values ? texts::kReportSmallValuesVariant : texts::kReportVariant,
                     {ConversionVariantName(outcome.small_values)}));
  lines.Add(outcome.one_pass ? texts::kReportOnePass : texts::kReportPerColumn);
  lines.Add(FillText(texts::kReportStarted, {ConversionRecordDate(outcome.started)}));
  lines.Add(FillText(texts::kReportFinished, {ConversionRecordDate(outcome.finished)}));
  lines.Add(FillText(outcome.rehearsal ? texts::kReportRehearsalRecord : texts::kReportRecord, {outcome.record_name}));
  lines.Add(u"");
  lines.Add(texts::kReportTableHeader);
  // One tab-separated line per totals entry, in the outcome's order.
  for (const ColumnTotals& pair : outcome.totals) {
    lines.Add(pair.table + u"\t" + pair.column + u"\t" + pair.rows + u"\t" + pair.before + u"\t" +
              pair.after);
  }
  // Only one pass adds notes; a table can give both a trigger note and a features note.
  if (outcome.one_pass) {
    // The tables that did not take one statement, and what saw one change
    // per row instead of one per column.
    std::vector<std::u16string> notes;
    for (const PlannedTable& table : outcome.tables) {
      const std::u16string features = FeaturesNote(table);
      if (!table.update_triggers.empty()) {
        std::u16string triggers;
        for (const std::u16string& trigger : table.update_triggers) triggers += (triggers.empty() ? u"" : u", ") + trigger;
        notes.push_back(FillText(texts::kReportTriggerNote, {table.schema, table.name, triggers}));
      }
      if (!features.empty()) notes.push_back(FillText(texts::kReportFeaturesNote, {table.schema, table.name, features}));
    }
    if (!notes.empty()) {
      lines.Add(u"");
      for (const std::u16string& note : notes) lines.Add(note);
    }
  }
  // The small-amounts section needs both the small-values variant and at least one column.
  if (outcome.small_values && !outcome.small_amounts.empty()) {
    lines.Add(u"");
    lines.Add(FillText(texts::kReportSmallAmounts, {SmallAmountsSentence(TotalOf(outcome.small_amounts))}));
    lines.Add(texts::kReportSmallAmountsHeader);
    for (const SmallAmounts& column : outcome.small_amounts) {
      // The three counts are written in decimal, tab-separated after the table and column.
      lines.Add(column.table + u"\t" + column.column + u"\t" + FromUtf8(std::to_string(column.negatives)) + u"\t" +
                FromUtf8(std::to_string(column.zeros)) + u"\t" + FromUtf8(std::to_string(column.below)));
    }
  }
  return lines;
}

void WriteConversionReport(ConversionOutcome& outcome) {
  const StringList lines = ConversionReportLines(outcome);
  try {
    // A false result from SaveToNewFile moves on to the next number, so the first name from 1 to
    // 999 that it accepts is taken.
    for (int number = 1; number <= kMaxReportsPerSecond; ++number) {
      const std::u16string name = ConversionReportFileName(outcome.started, number, outcome.rehearsal);
      if (lines.SaveToNewFile(name)) {
        outcome.report_file = name;
        return;
      }
    }
    // Once every number has failed, the error names the last name tried.
    const std::u16string last = ConversionReportFileName(outcome.started, kMaxReportsPerSecond, outcome.rehearsal);
    throw platform::FileError(
        FillText(texts::kCannotCreateFile, {platform::Files().DisplayName(last),
                                            FillText(texts::kReportsExist, {std::to_string(kMaxReportsPerSecond)})}));
  } catch (const platform::FileError&) {
    outcome.report_error = std::current_exception();
  }
}

}  // namespace torva
