#pragma once
// The record a committed conversion leaves in its database: its name says
// when it was made, its value what was run, by whom and from where.

#include <optional>
#include <string>

#include "platform/clock.h"

namespace torva {

struct ConversionRecord {
  std::u16string date;     // "YYYY-MM-DD hh:mm:ss", the program's local time
  std::u16string variant;  // "normal", or "menores" for the small-values variant
  std::u16string version;  // the program's version
  std::u16string login;
  std::u16string host;
  // "por_columna" (the batch's UPDATE per column) or "por_tabla" (one
  // pass), written after the variant; empty in a record written before
  // there was a choice.
  std::u16string statements = {};
};

// "TORVA_CONVERSION_" + yyyymmdd_hhmmss.
std::u16string ConversionRecordName(const platform::LocalDateTime& when);

// "YYYY-MM-DD hh:mm:ss" for a record's date.
std::u16string ConversionRecordDate(const platform::LocalDateTime& when);

// "fecha=...;variante=...;sentencias=...;version=...;login=...;host=...",
// without sentencias when the record has none.
std::u16string ConversionRecordValue(const ConversionRecord& record);

// The fields of a value written by ConversionRecordValue; nullopt for a text
// that does not have them all, in that order. The login is the one field
// that may itself hold ";": it is taken up to the last ";host=".
std::optional<ConversionRecord> ParseConversionRecord(const std::u16string& value);

// The variant as a record names it.
std::u16string ConversionVariantName(bool small_values);

// How the statements ran, as a record names it.
std::u16string ConversionStatementsName(bool one_pass);

}  // namespace torva
