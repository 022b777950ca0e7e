// The plan of a conversion: the statements of one pass against the batch's
// own, the names the batch's EXEC can reach, and what the plan says.

#include "conversion/conversion_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"

namespace torva {
namespace {

using testing::ElementsAre;

// What the batch's EXEC builds, character for character, as the batch's
// line 67 reads: 'UPDATE '+@TableName+' SET '+@fieldName+'=ISNULL(ROUND( '...
TEST(ConversionPlan, TheBatchsExecBuildsItsStatementFromTheNames) {
  EXPECT_EQ(BatchUpdateStatement(u"SAFACT", u"Monto", false), u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)");
  EXPECT_EQ(BatchUpdateStatement(u"SAFACT", u"Monto", true),
            u"UPDATE SAFACT SET Monto=ISNULL(ROUND(IIF(Monto<10000,0.1,Monto/100000),2),0.0)");
}

// Each SET item of one pass is the batch's own rule for its column, but for
// the column's name in brackets; a table with an UPDATE trigger keeps one
// statement per column, in the batch's order.
TEST(ConversionPlan, OnePassSetsEveryColumnByTheBatchsOwnRule) {
  PlannedTable saclie;
  saclie.schema = u"dbo";
  saclie.name = u"SACLIE";
  saclie.columns = {{u"Saldo", 28, 4}, {u"Credito", 18, 2}, {u"LimiteCred", 18, 0}};
  PlannedTable triggered = saclie;
  triggered.name = u"SAFACT";
  triggered.update_triggers = {u"TR_SAFACT_AUDITA"};
  for (bool small_values : {false, true}) {
    SCOPED_TRACE(small_values ? "small values" : "plain");
    const std::vector<std::u16string> one = OnePassStatements(saclie, small_values);
    ASSERT_EQ(one.size(), 1u);
    const std::u16string rule = small_values ? u"ISNULL(ROUND(IIF([Saldo]<10000,0.1,[Saldo]/100000),2),0.0)"
                                             : u"ISNULL(ROUND( [Saldo]/100000,2),0.0)";
    EXPECT_EQ(one[0].substr(0, std::u16string(u"UPDATE [dbo].[SACLIE] SET [Saldo] = ").size() + rule.size()),
              u"UPDATE [dbo].[SACLIE] SET [Saldo] = " + rule);
    // Every item against the batch's statement for that pair.
    std::u16string rest = one[0].substr(std::u16string(u"UPDATE [dbo].[SACLIE] SET ").size());
    for (const AmountColumn& column : saclie.columns) {
      const std::u16string bracketed = u"[" + column.name + u"]";
      const std::u16string batch = BatchUpdateStatement(u"SACLIE", column.name, small_values);
      std::u16string expected = batch.substr(batch.find(u'=') + 1);
      for (std::size_t at = expected.find(column.name); at != std::u16string::npos;
           at = expected.find(column.name, at + bracketed.size())) {
        expected.replace(at, column.name.size(), bracketed);
      }
      const std::u16string item = bracketed + u" = " + expected;
      ASSERT_EQ(rest.substr(0, item.size()), item) << ToUtf8(rest);
      rest.erase(0, item.size());
      if (!rest.empty()) {
        ASSERT_EQ(rest.substr(0, 2), u", ");
        rest.erase(0, 2);
      }
    }
    EXPECT_TRUE(rest.empty()) << ToUtf8(rest);

    const std::vector<std::u16string> per_column = OnePassStatements(triggered, small_values);
    ASSERT_EQ(per_column.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(per_column[i], u"UPDATE [dbo].[SAFACT] SET [" + triggered.columns[i].name + u"] = " +
                                   ColumnRule(triggered.columns[i].name, small_values));
    }
    EXPECT_EQ(OnePassBatch({saclie, triggered}, small_values),
              one[0] + u";\r" + per_column[0] + u";\r" + per_column[1] + u";\r" + per_column[2] + u";\r");
  }
}

// A bracket in a name is doubled, so that the name cannot end early.
TEST(ConversionPlan, NamesAreBracketedWhole) {
  PlannedTable odd;
  odd.schema = u"ventas]x";
  odd.name = u"SA]FACT";
  odd.columns = {{u"Mon]to", 18, 2}};
  EXPECT_EQ(OnePassStatements(odd, false)[0],
            u"UPDATE [ventas]]x].[SA]]FACT] SET [Mon]]to] = ISNULL(ROUND( [Mon]]to]/100000,2),0.0)");
  EXPECT_EQ(UpdatedTable(OnePassStatements(odd, false)[0]), u"SA]FACT");
}

TEST(ConversionPlan, TheTableAnUpdateNames) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"UPDATE [dbo].[SAFACT] SET [Monto] = ISNULL(ROUND( [Monto]/100000,2),0.0)", u"SAFACT"},
      {u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"SAFACT"},
      {u"\r  update [SACLIE] SET x = 1", u"SACLIE"},
      {u"UPDATE dbo.SAPROD SET Precio = 1", u"SAPROD"},
      {u"SELECT 1", u""},
      {u"", u""},
  };
  for (const auto& [statement, table] : cases) EXPECT_EQ(UpdatedTable(statement), table) << ToUtf8(statement);
}

// The batch writes names bare into its EXEC: a name that is no regular
// identifier, or a reserved word, makes that UPDATE fail.
TEST(ConversionPlan, ANameThatNeedsBracketsIsKnown) {
  for (const char16_t* regular : {u"SAFACT", u"Monto", u"MontoBs2", u"_x", u"Año", u"Saldo$", u"a#b", u"a@b"}) {
    EXPECT_FALSE(NeedsQuoting(regular)) << ToUtf8(regular);
  }
  for (const char16_t* quoted : {u"", u"Monto Total", u"2Monto", u"Monto-2", u"SELECT", u"key", u"Desc", u"@x",
                                 u"#tmp", u"Monto.Bs", u"Monto'", u"sa[x]"}) {
    EXPECT_TRUE(NeedsQuoting(quoted)) << ToUtf8(quoted);
  }
}

// Before the lock, every table of the catalogue must be the one its bare
// name resolves to for this login, and stand in one schema only.
TEST(ConversionPlan, NameProblemsNameTheTables) {
  const platform::DbRows pairs = {{u"SACLIE", u"Saldo"}, {u"SAFACT", u"Monto"}, {u"SAFACT", u"Monto Total"}};
  struct Case {
    const char* what;
    std::vector<CatalogueTable> tables;
    std::vector<std::u16string> said;  // nothing: no problem
  };
  const Case cases[] = {
      {"each resolves to itself", {{u"1", u"dbo", u"SACLIE", true, 1}, {u"2", u"dbo", u"SAFACT", true, 1}}, {}},
      {"another default schema",
       {{u"1", u"ventas", u"SACLIE", false, 1}, {u"2", u"dbo", u"SAFACT", true, 1}},
       {u"ventas.SACLIE: para este usuario el nombre SACLIE sin esquema no lleva a esa tabla"}},
      {"one name in two schemas",
       {{u"1", u"dbo", u"SACLIE", true, 2}, {u"3", u"historia", u"SACLIE", false, 2}, {u"2", u"dbo", u"SAFACT", true, 1}},
       {u"la tabla SACLIE está en los esquemas dbo, historia"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The column with a blank is a problem in every case.
    const std::u16string problems = NameProblems(c.tables, pairs);
    EXPECT_NE(problems.find(u"SAFACT.Monto Total necesita corchetes"), std::u16string::npos) << ToUtf8(problems);
    for (const std::u16string& part : c.said) EXPECT_NE(problems.find(part), std::u16string::npos) << ToUtf8(problems);
    EXPECT_EQ(problems.find(u"dbo.SAFACT:"), std::u16string::npos) << "a table that resolves is not named";
  }
  EXPECT_EQ(NameProblems({{u"1", u"dbo", u"SACLIE", true, 1}}, {{u"SACLIE", u"Saldo"}}), u"");
  const std::vector<CatalogueTable> read = ParseCatalogueTables({{u"1001", u"dbo", u"SAFACT", u"1", u"2"}});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].bare_name_resolves);
  EXPECT_EQ(read[0].tables_of_that_name, 2);
}

TEST(ConversionPlan, ThePlanSaysTheStatementsAndWhatSeesOneChangePerRow) {
  std::vector<PlannedTable> tables = PlanTables({{u"SACLIE", u"Saldo"}, {u"SACLIE", u"Credito"}, {u"SAFACT", u"Monto"}},
                                                {{u"SAFACT", u"Monto", u"18", u"2"},
                                                 {u"SACLIE", u"Saldo", u"28", u"4"},
                                                 {u"SACLIE", u"Credito", u"18", u"2"}});
  ASSERT_EQ(tables.size(), 2u);
  NameTables(tables, {{u"1001", u"dbo", u"SACLIE", true, 1}, {u"1002", u"dbo", u"SAFACT", true, 1}});
  tables[0].rows = u"1250";
  tables[1].rows = u"38112";
  AddTriggersAndFeatures(tables, {{u"1002", u"TR_SAFACT_AUDITA"}},
                         {{u"1001", u"0", u"0", u"0", u"0"}, {u"1002", u"1", u"1", u"1", u"1"}});
  EXPECT_THAT(PlanLines(tables),
              ElementsAre(u"dbo.SACLIE: columnas Saldo, Credito; 1250 filas; 1 sentencia",
                          u"dbo.SAFACT: columnas Monto; 38112 filas; 1 sentencia (la tabla tiene el disparador de "
                          u"UPDATE TR_SAFACT_AUDITA); con --one-pass, su columna rowversion, el "
                          u"seguimiento de cambios, la captura de datos modificados (CDC), el historial de la tabla "
                          u"temporal registran un cambio por fila en lugar de uno por columna"));
  EXPECT_EQ(tables[0].columns[0].precision, 28);
  EXPECT_THROW(PlanTables({{u"SAFACT", u"Monto"}}, {}), platform::DatabaseError) << "a pair without its type";
}

}  // namespace
}  // namespace torva
