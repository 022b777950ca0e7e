/*
 * Writes and reads the value of a conversion's record as "key=value" pieces in one fixed order, so
 * ConversionRecordValue and ParseConversionRecord must change together. The parser finds each key
 * after the one before it and finds the host from the end. It then rejects fields that still hold
 * a ";".
 */
#include "conversion/conversion_record.h"

#include <string_view>

#include "common/date_format.h"

namespace torva {
namespace {

constexpr std::u16string_view kDateKey = u"fecha=";
constexpr std::u16string_view kVariantKey = u";variante=";
constexpr std::u16string_view kStatementsKey = u";sentencias=";
constexpr std::u16string_view kVersionKey = u";version=";
constexpr std::u16string_view kLoginKey = u";login=";
constexpr std::u16string_view kHostKey = u";host=";

}  // namespace

std::u16string ConversionRecordName(const platform::LocalDateTime& when) {
  return u"TORVA_CONVERSION_" + FormatDateTime(u"yyyymmdd_hhnnss", when);
}

std::u16string ConversionRecordDate(const platform::LocalDateTime& when) {
  return FormatDateTime(u"yyyy-mm-dd hh:nn:ss", when);
}

std::u16string ConversionRecordValue(const ConversionRecord& record) {
  std::u16string value(kDateKey);
  value += record.date;
  value += kVariantKey;
  value += record.variant;
  // Left out when empty, so such a record reads like one written before there was a choice.
  if (!record.statements.empty()) {
    value += kStatementsKey;
    value += record.statements;
  }
  value += kVersionKey;
  value += record.version;
  value += kLoginKey;
  value += record.login;
  value += kHostKey;
  value += record.host;
  return value;
}

std::optional<ConversionRecord> ParseConversionRecord(const std::u16string& value) {
  const std::u16string_view text = value;
  // The value must start with "fecha=" exactly.
  if (text.substr(0, kDateKey.size()) != kDateKey) return std::nullopt;
  const std::size_t variant = text.find(kVariantKey, kDateKey.size());
  if (variant == std::u16string_view::npos) return std::nullopt;
  // Searched after the variant, so a "sentencias" piece lands inside the variant slice and is
  // split off below.
  const std::size_t version = text.find(kVersionKey, variant + kVariantKey.size());
  if (version == std::u16string_view::npos) return std::nullopt;
  const std::size_t login = text.find(kLoginKey, version + kVersionKey.size());
  if (login == std::u16string_view::npos) return std::nullopt;
  const std::size_t host = text.rfind(kHostKey);
  // The host must start after the login key; otherwise the pieces are out of order.
  if (host == std::u16string_view::npos || host < login + kLoginKey.size()) return std::nullopt;

  const auto between = [&](std::size_t start, std::size_t end) {
    return std::u16string(text.substr(start, end - start));
  };
  ConversionRecord record;
  record.date = between(kDateKey.size(), variant);
  record.variant = between(variant + kVariantKey.size(), version);
  // Written since the statements could be one per table; older records
  // have none.
  if (const std::size_t statements = record.variant.find(kStatementsKey); statements != std::u16string::npos) {
    record.statements = record.variant.substr(statements + kStatementsKey.size());
    record.variant.resize(statements);
  }
  record.version = between(version + kVersionKey.size(), login);
  record.login = between(login + kLoginKey.size(), host);
  record.host = std::u16string(text.substr(host + kHostKey.size()));
  // A ";" left in these fields means an unknown or misplaced piece; login and host are not
  // checked.
  if (record.date.find(u';') != std::u16string::npos ||
      record.variant.find(u';') != std::u16string::npos || record.statements.find(u';') != std::u16string::npos ||
      record.version.find(u';') != std::u16string::npos) {
    return std::nullopt;
  }
  return record;
}

// These texts are what the record's variante and sentencias pieces store.
std::u16string ConversionVariantName(bool small_values) {
  return small_values ? u"menores" : u"normal";
}

std::u16string ConversionStatementsName(bool one_pass) { return one_pass ? u"por_tabla" : u"por_columna"; }

}  // namespace torva
