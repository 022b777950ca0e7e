// How far a conversion's batch got, from what the server says its session
// runs: the pair an UPDATE names, the running statement cut out of its
// batch, and the line made of them.

#include "conversion/batch_progress.h"

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "conversion/server_queries.h"

namespace torva {
namespace {

using std::chrono::seconds;

TEST(BatchProgress, TheDynamicUpdateNamesItsPair) {
  struct Case {
    std::u16string statement;
    std::u16string table, column;  // empty: no pair
  };
  const Case cases[] = {
      {u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"SAFACT", u"Monto"},
      {u"update SACLIE set Saldo =ISNULL(ROUND(IIF(Saldo<10000,0.1,Saldo/100000),2),0.0)", u"SACLIE", u"Saldo"},
      {u"\r\n  UPDATE\tSB_X SET\r\nMto_1=0", u"SB_X", u"Mto_1"},
      {u"FETCH NEXT FROM McursorCA INTO @TableName, @FieldName", u"", u""},
      {u"UPDATE SAFACT SET", u"", u""},
      {u"UPDATE SAFACT WHERE Monto=1", u"", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const auto pair = UpdatedPair(c.statement);
    ASSERT_EQ(pair.has_value(), !c.table.empty()) << ToUtf8(c.statement);
    if (pair) {
      EXPECT_EQ(pair->first, c.table);
      EXPECT_EQ(pair->second, c.column);
    }
  }
}

// The server gives the running statement's place in its batch as byte
// offsets of UTF-16, the end -1 for "to the end".
TEST(BatchProgress, TheRunningStatementIsCutOutOfItsBatch) {
  const std::u16string batch = u"SET NOCOUNT ON; UPDATE SAFACT SET Monto=1; SELECT 1";
  EXPECT_EQ(RunningStatement(batch, 32, 82), u"UPDATE SAFACT SET Monto=1");
  EXPECT_EQ(RunningStatement(batch, 32, -1), u"UPDATE SAFACT SET Monto=1; SELECT 1");
  EXPECT_EQ(RunningStatement(batch, 0, -1), batch);
  EXPECT_EQ(RunningStatement(batch, 4000, -1), batch) << "offsets beyond it give the whole text";
  EXPECT_NE(RunningStatementQuery(u"53").find(u"WHERE r.session_id = 53"), std::u16string::npos);
  EXPECT_NE(RunningStatementQuery(u"53; DROP TABLE x").find(u"WHERE r.session_id = 53"), std::u16string::npos);
  EXPECT_EQ(RunningStatementQuery(u"53; DROP TABLE x").find(u"DROP"), std::u16string::npos);
}

// The part done is the rows of the pairs before the running one over all
// the rows the batch rewrites; the time left is told from 2 % on.
TEST(BatchProgress, TheLineNamesThePairTheColumnsTheRowsAndTheTime) {
  const std::vector<PairRows> pairs = {
      {u"SACLIE", u"Saldo", 3}, {u"SACLIE", u"Credito", 3}, {u"SAFACT", u"Monto", 2}, {u"SAFACT", u"Iva", 2}};
  struct Case {
    std::size_t current;
    seconds elapsed;
    std::u16string line;
    double done;
  };
  const Case cases[] = {
      {0, seconds(5), u"Convirtiendo SACLIE.Saldo: columna 1 de 4, 0 % de las filas, 00:05 transcurrido", 0.0},
      {2, seconds(90), u"Convirtiendo SAFACT.Monto: columna 3 de 4, 60 % de las filas, 01:30 transcurrido, faltan ~01:00",
       0.6},
      {3, seconds(3600),
       u"Convirtiendo SAFACT.Iva: columna 4 de 4, 80 % de las filas, 1:00:00 transcurrido, faltan ~15:00", 0.8},
  };
  for (const Case& c : cases) {
    const platform::BatchProgress progress = ProgressAt(pairs, c.current, c.elapsed);
    EXPECT_EQ(ToUtf8(progress.line), ToUtf8(c.line));
    EXPECT_DOUBLE_EQ(progress.done, c.done);
  }
  // Just under 2 %: no estimate yet; at it: one.
  std::vector<PairRows> big = {{u"SAITEM", u"A", 49}, {u"SAITEM", u"B", 2451}};
  EXPECT_EQ(ProgressAt(big, 1, seconds(10)).line.find(u"faltan"), std::u16string::npos);
  big = {{u"SAITEM", u"A", 50}, {u"SAITEM", u"B", 2450}};
  EXPECT_NE(ProgressAt(big, 1, seconds(10)).line.find(u"2 % de las filas, 00:10 transcurrido, faltan ~08:10"),
            std::u16string::npos)
      << ToUtf8(ProgressAt(big, 1, seconds(10)).line);
  // Tables without rows: the columns are counted instead.
  const std::vector<PairRows> empty = {{u"SA1", u"A", 0}, {u"SA2", u"B", 0}};
  EXPECT_DOUBLE_EQ(ProgressAt(empty, 1, seconds(1)).done, 0.5);
}

// One pass converts a table at a time: the line names the table and its
// place among the tables, and the part done is the rows of those before.
TEST(BatchProgress, OnePassNamesTheTableAndItsPlace) {
  const std::vector<PairRows> tables = {{u"SACLIE", u"", 30}, {u"SAFACT", u"", 50}, {u"SAPROD", u"", 20}};
  EXPECT_EQ(ToUtf8(TableProgressAt(tables, 0, seconds(4)).line),
            "Convirtiendo SACLIE: tabla 1 de 3, 0 % de las filas, 00:04 transcurrido");
  const platform::BatchProgress second = TableProgressAt(tables, 1, seconds(60));
  EXPECT_EQ(ToUtf8(second.line), "Convirtiendo SAFACT: tabla 2 de 3, 30 % de las filas, 01:00 transcurrido, faltan ~02:20");
  EXPECT_DOUBLE_EQ(second.done, 0.3);
}

}  // namespace
}  // namespace torva
