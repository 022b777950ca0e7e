/*
 * Tests the script that BuildConversionScript builds, in both variants, without running it. The
 * first test checks the whole text: its length, its 71 CR line ends, that it has no LF or tab,
 * that it is ASCII only, and that it ends with a CR. LinesOf splits the script at each CR so that
 * chosen lines can be compared exactly and the two variants compared line by line. The last test
 * looks for each excluded table and column in the exact form the script's WHERE gives it.
 */
#include "conversion/conversion_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace torva {
namespace {

// Each line is the text up to a CR, without the CR. Text after the last CR fails the test and is
// not returned. Example: u"a\rb\r" gives {"a","b"}, and start ends at 4, the size.
std::vector<std::u16string> LinesOf(const std::u16string& script) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t at = script.find(u'\r'); at != std::u16string::npos; at = script.find(u'\r', start)) {
    lines.push_back(script.substr(start, at - start));
    start = at + 1;
  }
  EXPECT_EQ(start, script.size()) << "text after the last CR";
  return lines;
}

TEST(ConversionScript, HasTheExactShapeInBothVariants) {
  struct Case {
    bool small_values;
    std::size_t length;
  };
  // Lengths count UTF-16 units, CRs included. The small-values script is 29 units longer, and the
  // next test but one puts all of that on the UPDATE line.
  for (const Case& c : {Case{false, 2997}, Case{true, 3026}}) {
    const std::u16string script = BuildConversionScript(c.small_values);
    EXPECT_EQ(script.size(), c.length) << c.small_values;
    EXPECT_EQ(std::count(script.begin(), script.end(), u'\r'), 71);
    EXPECT_EQ(script.find(u'\n'), std::u16string::npos);
    EXPECT_EQ(script.find(u'\t'), std::u16string::npos);
    EXPECT_TRUE(std::all_of(script.begin(), script.end(), [](char16_t ch) { return ch < 0x80; }));
    EXPECT_EQ(script.back(), u'\r');
  }
}

TEST(ConversionScript, LinesAreExactWhereTheyMatterMost) {
  const std::vector<std::u16string> lines = LinesOf(BuildConversionScript(false));
  ASSERT_EQ(lines.size(), 71u);
  struct Expected {
    std::size_t number;
    std::u16string text;
  };
  const Expected expected[] = {
      {1, u"DECLARE "},
      {2, u" @FieldName sysname,"},
      {5, u" MCursorCA CURSOR FOR"},
      {7, u"   FROM SysObjects A, SysColumns B"},
      {8, u"  WHERE (A.Id=B.Id) And (A.xtype='U') And (B.xtype=106) And"},
      {9, u"        (CharIndex('_',A.Name)=0) And"},
      {21, u"        (A.name<>'SARGOCAT') and"},
      {30, u"        not (b.name like 'Tara') and"},
      {35, u"        Not (b.name like 'Pct%') and"},
      {62, u"        not ((b.name like 'Impuesto') and (A.name='SATARJ')) "},
      {63, u"  ORDER BY A.Name, B.Name"},
      {64, u" OPEN McursorCA;"},
      {67, u"   EXEC ('UPDATE '+@TableName+' SET '+@fieldName+'=ISNULL(ROUND( '+@fieldName+'/100000,2),0.0)')"},
      {68, u"   FETCH NEXT FROM McursorCA INTO @TableName, @FieldName;"},
      {69, u" END;"},
      {71, u" DEALLOCATE McursorCA;"},
  };
  // The numbers are 1-based, as the script's lines are counted, so index number - 1.
  for (const Expected& e : expected) EXPECT_EQ(lines[e.number - 1], e.text) << "line " << e.number;
}

TEST(ConversionScript, SmallValuesChangeOnlyTheUpdateLine) {
  const std::vector<std::u16string> off = LinesOf(BuildConversionScript(false));
  const std::vector<std::u16string> on = LinesOf(BuildConversionScript(true));
  ASSERT_EQ(on.size(), off.size());
  for (std::size_t i = 0; i < on.size(); ++i) {
    if (i == 66) continue;
    EXPECT_EQ(on[i], off[i]) << "line " << i + 1;
  }
  EXPECT_EQ(on[66],
            u"   EXEC ('UPDATE '+@TableName+' SET '+@fieldName+'=ISNULL(ROUND(IIF('+@fieldName+"
            u"'<10000,0.1,'+@fieldName+'/100000),2),0.0)')");
}

TEST(ConversionScript, ExcludesEveryListedTableAndColumn) {
  const std::u16string script = BuildConversionScript(false);
  for (const char16_t* table : {u"SACVEN", u"SACMEC", u"SACAMPOS", u"SAAOPER", u"SAGRUPOS", u"SACLICNV",
                                u"SAFIEL", u"SATABL", u"SAPRIM", u"SAPRIMCOM", u"SARGOCAT"}) {
    // The name is searched for with the test's parentheses and quotes, so the same name found
    // elsewhere in the script does not count.
    EXPECT_NE(script.find(u"(A.name<>'" + std::u16string(table) + u"')"), std::u16string::npos);
  }
  for (const char16_t* column : {u"Exist%", u"MontoMEx%", u"SaldoMEx%", u"ExIni%", u"Unid%", u"Cnt%",
                                  u"Cant%", u"Nro%", u"ExUn%", u"Porc%", u"Pct%", u"Tara", u"Peso",
                                  u"Volumen", u"PDB", u"PrxCheque", u"PDebBan", u"PBD", u"MontoBT",
                                  u"BaseIT", u"ComiT", u"ImpT", u"BaseTr", u"ValorPtos", u"SaldoPtos"}) {
    EXPECT_NE(script.find(u"(b.name like '" + std::u16string(column) + u"')"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace torva
