#include "conversion/conversion_report.h"

#include <string>

#include "common/date_format.h"
#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_record.h"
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
  if (number > 1) {
    name += u'_';
    name += FromUtf8(std::to_string(number));
  }
  name += u".TXT";
  return name;
}

StringList ConversionReportLines(const ConversionOutcome& outcome) {
  StringList lines;
  if (outcome.rehearsal) {
    lines.Add(u"ENSAYO: la conversión se ejecutó entera y se revirtió al final; ningún monto cambió. "
              u"Los totales después son los que dejaría.");
  }
  lines.Add(u"Conversión de bolívares: montos divididos entre 100000, redondeados a 2 decimales");
  lines.Add(u"Servidor: " + outcome.server);
  lines.Add(u"Base de datos: " + outcome.database);
  lines.Add(u"Usuario: " + outcome.login);
  lines.Add(u"Equipo: " + outcome.host);
  lines.Add(u"Variante: " + ConversionVariantName(outcome.small_values) +
            (outcome.small_values ? u" (montos menores a 10000 pasan a 0,10)" : u""));
  lines.Add(u"Inicio: " + ConversionRecordDate(outcome.started));
  lines.Add(u"Fin: " + ConversionRecordDate(outcome.finished));
  lines.Add(u"Registro en la base de datos: " + outcome.record_name);
  lines.Add(u"");
  lines.Add(u"Tabla\tColumna\tFilas\tTotal antes\tTotal después");
  for (const ColumnTotals& pair : outcome.totals) {
    lines.Add(pair.table + u"\t" + pair.column + u"\t" + pair.rows + u"\t" + pair.before + u"\t" +
              pair.after);
  }
  return lines;
}

void WriteConversionReport(ConversionOutcome& outcome) {
  const StringList lines = ConversionReportLines(outcome);
  try {
    for (int number = 1; number <= kMaxReportsPerSecond; ++number) {
      const std::u16string name = ConversionReportFileName(outcome.started, number, outcome.rehearsal);
      if (lines.SaveToNewFile(name)) {
        outcome.report_file = name;
        return;
      }
    }
    throw platform::FileError("Cannot create file \"" + platform::Files().DisplayName(ConversionReportFileName(
                                  outcome.started, kMaxReportsPerSecond, outcome.rehearsal)) +
                              "\". " + std::to_string(kMaxReportsPerSecond) +
                              " reports of conversions started in the same second exist already.");
  } catch (const platform::FileError&) {
    outcome.report_error = std::current_exception();
  }
}

}  // namespace torva
