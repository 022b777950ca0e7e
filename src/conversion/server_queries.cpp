#include "conversion/server_queries.h"

namespace torva {

std::u16string SqlUnicodeLiteral(const std::u16string& text) {
  std::u16string literal = u"N'";
  for (char16_t c : text) {
    literal += c;
    if (c == u'\'') literal += u'\'';
  }
  return literal + u"'";
}

std::u16string RecordConversionStatement(const std::u16string& name, const std::u16string& value) {
  return u"EXEC sys.sp_addextendedproperty @name = " + SqlUnicodeLiteral(name) +
         u", @value = " + SqlUnicodeLiteral(value);
}

std::u16string EarlierConversionsQuery() {
  // The LIKE pattern brackets the underscores: unbracketed they would match
  // any character.
  return u"SELECT name, CAST(value AS nvarchar(4000)) FROM sys.extended_properties "
         u"WHERE class = 0 AND name LIKE N'TORVA[_]CONVERSION[_]%' ORDER BY name";
}

}  // namespace torva
