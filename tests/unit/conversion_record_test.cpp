// The record a conversion leaves, read back, and the comparison of totals
// that decides whether a conversion commits.

#include "conversion/conversion_record.h"

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "conversion/reconciled_conversion.h"

namespace torva {
namespace {

TEST(ConversionRecord, AValueReadsBackFieldByField) {
  struct Case {
    const char* what;
    ConversionRecord record;
  };
  const Case cases[] = {
      {"plain", {u"2026-03-07 14:05:09", u"normal", u"9.0.3.6", u"sa", u"CAJA1"}},
      {"small values", {u"2026-12-31 23:59:59", u"menores", u"9.0.3.6", u"DOMINIO\\cajero", u"PC-01"}},
      // The login is the one field that may hold the separators themselves.
      {"login with separators", {u"2026-03-07 14:05:09", u"normal", u"9.0.3.6", u"a;b=c;host=x", u"CAJA1"}},
      {"empty login and host", {u"2026-03-07 14:05:09", u"normal", u"9.0.3.6", u"", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string value = ConversionRecordValue(c.record);
    const std::optional<ConversionRecord> parsed = ParseConversionRecord(value);
    ASSERT_TRUE(parsed.has_value()) << ToUtf8(value);
    EXPECT_EQ(parsed->date, c.record.date);
    EXPECT_EQ(parsed->variant, c.record.variant);
    EXPECT_EQ(parsed->version, c.record.version);
    EXPECT_EQ(parsed->login, c.record.login);
    EXPECT_EQ(parsed->host, c.record.host);
  }
  EXPECT_EQ(ConversionRecordValue({u"2026-03-07 14:05:09", u"normal", u"9.0.3.6", u"sa", u"CAJA1"}),
            u"fecha=2026-03-07 14:05:09;variante=normal;version=9.0.3.6;login=sa;host=CAJA1");
}

// How the statements ran is written after the variant; a record written
// before there was a choice has none, and still reads.
TEST(ConversionRecord, TheStatementsAreRecordedAfterTheVariant) {
  ConversionRecord record{u"2026-03-07 14:05:09", u"menores", u"9.0.3.6", u"sa", u"CAJA1"};
  record.statements = ConversionStatementsName(true);
  const std::u16string value = ConversionRecordValue(record);
  EXPECT_EQ(value, u"fecha=2026-03-07 14:05:09;variante=menores;sentencias=por_tabla;version=9.0.3.6;login=sa;host=CAJA1");
  const std::optional<ConversionRecord> parsed = ParseConversionRecord(value);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->variant, u"menores");
  EXPECT_EQ(parsed->statements, u"por_tabla");
  EXPECT_EQ(parsed->version, u"9.0.3.6");
  EXPECT_EQ(ConversionStatementsName(false), u"por_columna");
  const std::optional<ConversionRecord> older =
      ParseConversionRecord(u"fecha=2026-03-07 14:05:09;variante=normal;version=9.0.3.6;login=sa;host=CAJA1");
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->variant, u"normal");
  EXPECT_EQ(older->statements, u"");
}

TEST(ConversionRecord, AValueOfAnotherFormIsNoRecord) {
  for (const char16_t* value : {
           u"",
           u"convertida a mano",
           u"variante=normal;fecha=2026-03-07 14:05:09;version=9.0.3.6;login=sa;host=X",  // order
           u"fecha=2026-03-07 14:05:09;variante=normal;version=9.0.3.6;host=X",           // no login
           u"fecha=2026-03-07 14:05:09;variante=normal;version=9.0.3.6;login=sa",          // no host
           u"fecha=2026-03-07;x;variante=normal;version=9.0.3.6;login=sa;host=X",         // ";" in the date
           u" fecha=2026-03-07 14:05:09;variante=normal;version=9.0.3.6;login=sa;host=X",  // leading blank
       }) {
    EXPECT_FALSE(ParseConversionRecord(value).has_value()) << ToUtf8(value);
  }
}

TEST(ConversionRecord, NameAndDateComeFromTheLocalTime) {
  const platform::LocalDateTime when{2026, 3, 7, 4, 5, 9};
  EXPECT_EQ(ConversionRecordName(when), u"TORVA_CONVERSION_20260307_040509");
  EXPECT_EQ(ConversionRecordDate(when), u"2026-03-07 04:05:09");
}

// Totals as the server writes them: the same number may come with other
// zeros, and a total that differs by a cent must never pass.
TEST(SameAmount, ComparesNumbersNotTexts) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case cases[] = {
      {u"1.50", u"01.5", true},
      {u"2.50", u"2.5000", true},
      {u"100", u"100.00", true},
      {u"0.00", u"0", true},
      {u"-0.00", u"0", true},
      {u"+3.10", u"3.1", true},
      {u"-1234.56", u"-1234.560", true},
      {u"2.50", u"2.49", false},
      {u"2.50", u"2.51", false},
      {u"100", u"10", false},  // zeros of the integer part count
      {u"10.0", u"1", false},
      {u"1000", u"0.1000", false},
      {u"-1.5", u"1.5", false},
      {u"123456789012345678901234567890.01", u"123456789012345678901234567890.02", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameAmount(c.a, c.b), c.same) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
    EXPECT_EQ(SameAmount(c.b, c.a), c.same) << ToUtf8(c.b) << " vs " << ToUtf8(c.a);
  }
}

// The small-values variant uses IIF, which SQL Server has from 2012
// (version 11) on; the plain variant runs everywhere.
TEST(ServerRunsVariant, SmallValuesNeedSqlServer2012) {
  const std::pair<const char16_t*, bool> versions[] = {
      {u"10.0.6000.29", false}, {u"10.50.6000.34", false}, {u"11.0.2100.60", true},
      {u"16.0.1000.6", true},   {u"9.00.5000.00", false},  {u"", true},  // unknown: the server decides
  };
  for (const auto& [version, small_values_run] : versions) {
    EXPECT_TRUE(ServerRunsVariant(version, false)) << ToUtf8(version);
    EXPECT_EQ(ServerRunsVariant(version, true), small_values_run) << ToUtf8(version);
  }
  EXPECT_NE(VariantRefusal(u"10.50.6000.34").find(u"SQL Server 10.50.6000.34 no tiene"), std::u16string::npos);
}

TEST(NothingToConvert, NamesTheDatabaseAndACaseSensitiveCollation) {
  const std::u16string plain = NothingToConvertText(u"ADMDB", u"SQL_Latin1_General_CP1_CI_AS");
  EXPECT_EQ(plain.rfind(u"No hay columnas que convertir en ADMDB: ", 0), 0u);
  EXPECT_EQ(plain.find(u"intercalación"), std::u16string::npos);
  EXPECT_TRUE(plain.ends_with(u"No se convirtió nada."));
  for (const char16_t* collation : {u"Latin1_General_CS_AS", u"Modern_Spanish_BIN2", u"latin1_general_cs_ai"}) {
    const std::u16string text = NothingToConvertText(u"ADMDB", collation);
    EXPECT_NE(text.find(u"La intercalación de la base de datos, " + std::u16string(collation) +
                        u", distingue mayúsculas"),
              std::u16string::npos)
        << ToUtf8(collation);
  }
}

}  // namespace
}  // namespace torva
