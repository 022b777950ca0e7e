// The log a conversion needs and the room its log has left: the estimate of
// both ways of converting, the room from the files, the space used and the
// volumes, and the finding the operator reads.

#include "conversion/log_room.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "conversion/preflight.h"

namespace torva {
namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kPage = 8192;

// What is logged, with the reserve to roll it back (as much again) and the
// margin (a tenth more).
std::int64_t Reserved(std::int64_t logged) { return logged * 2 * 11 / 10; }

TEST(LogEstimate, OneStatementPerTableLogsEachRowOnceAndKeepsTheImages) {
  // A million rows, three decimal(18,2) columns: 9 bytes each, before and after.
  const LogTable invoices{u"1", 1'000'000, 3, 3 * 2 * 9, false};
  struct Case {
    const char* what;
    std::vector<LogTable> tables;
    std::vector<LogIndex> indexes;
    std::int64_t per_column, one_pass;  // logged per row
    std::int64_t per_column_rewrites, one_pass_rewrites;
  };
  const Case cases[] = {
      {"no index", {invoices}, {}, 3 * 100 + 54, 100 + 54, 3'000'000, 1'000'000},
      // An index of 30-byte rows holding two of the columns: its row is
      // deleted and inserted once per statement that changes one of them.
      {"an index holds two of them", {invoices}, {{u"1", 2, 30}},
       3 * 100 + 54 + 2 * 2 * 130, 100 + 54 + 2 * 130, 3'000'000, 1'000'000},
      {"another table's index counts not", {invoices}, {{u"2", 2, 30}}, 3 * 100 + 54, 100 + 54, 3'000'000,
       1'000'000},
      // A table with an UPDATE trigger keeps one statement per column.
      {"an update trigger", {LogTable{u"1", 1'000'000, 3, 54, true}}, {}, 3 * 100 + 54, 3 * 100 + 54, 3'000'000,
       3'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogEstimate estimate = EstimateLog(c.tables, c.indexes);
    EXPECT_EQ(estimate.per_column, Reserved(1'000'000 * c.per_column));
    EXPECT_EQ(estimate.one_pass, Reserved(1'000'000 * c.one_pass));
    EXPECT_EQ(estimate.per_column_rewrites, c.per_column_rewrites);
    EXPECT_EQ(estimate.one_pass_rewrites, c.one_pass_rewrites);
  }
  // Tables add up; an empty one logs nothing.
  const LogEstimate two = EstimateLog({invoices, LogTable{u"2", 10, 1, 18, false}, LogTable{u"3", 0, 4, 72, false}}, {});
  EXPECT_EQ(two.per_column, Reserved(1'000'000 * 354 + 10 * 118));
}

// The rows of the log's queries as the server gives them.
TEST(LogEstimate, TheServersRowsAreRead) {
  const std::vector<LogTable> tables = ParseLogTables({{u"1001", u"38112", u"4", u"72", u"1"}, {u"x", u"", u"", u"", u""}});
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].rows, 38112);
  EXPECT_EQ(tables[0].columns, 4);
  EXPECT_EQ(tables[0].image_bytes, 72);
  EXPECT_TRUE(tables[0].update_trigger);
  EXPECT_EQ(tables[1].rows, 0) << "a figure it did not give counts nothing";
  const std::vector<LogIndex> indexes = ParseLogIndexes({{u"1001", u"2", u"1", u"25"}});
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].converted_columns, 1);
  EXPECT_EQ(indexes[0].row_bytes, 25);
  EXPECT_FALSE(ParseLogFiles({{u"2", u"65536", u"x", u"0", u"0", u"1"}}).has_value()) << "a size it cannot read";
  const std::optional<std::vector<LogFile>> files = ParseLogFiles({{u"2", u"65536", u"-1", u"8192", u"0", u""}});
  ASSERT_TRUE(files.has_value());
  EXPECT_FALSE((*files)[0].used_pages.has_value()) << "FILEPROPERTY gave NULL";
}

// What counts is the room left: what the files do not use yet, and what
// they can still grow, each to its maximum, the files of one volume
// together to that volume's free space.
TEST(LogRoom, TheRoomLeftIsTheFreeSpaceAndTheGrowthStillPossible) {
  const std::int64_t k512 = 512 * kMegabyte / kPage;  // pages
  struct Case {
    const char* what;
    std::vector<LogFile> files;
    std::optional<std::int64_t> used_bytes;  // the server's own view
    std::optional<std::vector<LogVolume>> volumes;
    std::optional<std::int64_t> room;  // nothing: unknown
  };
  const Case cases[] = {
      {"fixed size, 95 % used", {{u"2", k512, k512, 0, k512 * 95 / 100}}, std::nullopt, std::nullopt,
       (k512 - k512 * 95 / 100) * kPage},
      {"the server's view of the space used wins", {{u"2", k512, k512, 0, 0}}, 500 * kMegabyte, std::nullopt,
       12 * kMegabyte},
      {"grows to its maximum", {{u"2", k512, 4 * k512, 8192, k512 / 2}}, std::nullopt, std::nullopt,
       (k512 / 2 + 3 * k512) * kPage},
      {"its maximum beyond the volume", {{u"2", k512, 4 * k512, 10, k512}}, std::nullopt,
       std::vector<LogVolume>{{u"2", u"C:\\", 100 * kMegabyte}}, 100 * kMegabyte},
      {"no maximum, the volume's free space", {{u"2", k512, -1, 8192, k512}}, std::nullopt,
       std::vector<LogVolume>{{u"2", u"C:\\", 10 * 1024 * kMegabyte}}, 10 * 1024 * kMegabyte},
      // Two files growing on one volume share its free space.
      {"two files, one volume",
       {{u"2", k512, -1, 8192, k512}, {u"3", k512, -1, 8192, k512}},
       std::nullopt,
       std::vector<LogVolume>{{u"2", u"D:\\", 300 * kMegabyte}, {u"3", u"D:\\", 300 * kMegabyte}},
       300 * kMegabyte},
      {"two files, two volumes",
       {{u"2", k512, -1, 8192, k512}, {u"3", k512, -1, 8192, k512}},
       std::nullopt,
       std::vector<LogVolume>{{u"2", u"D:\\", 300 * kMegabyte}, {u"3", u"E:\\", 200 * kMegabyte}},
       500 * kMegabyte},
      // A server on Linux names no volume: its files are one.
      {"no volume ids",
       {{u"2", k512, -1, 8192, k512}, {u"3", k512, -1, 8192, k512}},
       std::nullopt,
       std::vector<LogVolume>{{u"2", u"", 300 * kMegabyte}, {u"3", u"", 300 * kMegabyte}},
       300 * kMegabyte},
      {"no maximum, the volume unknown", {{u"2", k512, -1, 8192, 0}}, std::nullopt, std::nullopt, std::nullopt},
      {"the space used unknown", {{u"2", k512, k512, 0, std::nullopt}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogRoom room = RoomLeft(c.files, c.used_bytes, c.volumes, "sin permiso");
    ASSERT_EQ(room.known, c.room.has_value()) << room.why_unknown;
    if (c.room) {
      EXPECT_EQ(room.room(), *c.room);
    } else {
      EXPECT_FALSE(room.why_unknown.empty());
    }
  }
}

TEST(LogRoom, TheFindingComparesTheEstimateWithTheRoomLeft) {
  const std::int64_t k512 = 512 * kMegabyte / kPage;
  // 100 MB one statement per column, 40 MB one per table.
  const LogEstimate estimate{100 * kMegabyte, 40 * kMegabyte, 0, 0};
  const platform::DbRows reuse = {{u"FULL", u"NOTHING"}};
  struct Case {
    const char* what;
    std::vector<LogFile> files;
    platform::DbRows reuse;
    bool one_pass;
    bool risk;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      // Its size would have passed it: 95 % of it is used and it cannot grow.
      {"a 95 % used log that cannot grow",
       {{u"2", k512, k512, 0, k512 * 95 / 100}},
       reuse,
       false,
       true,
       {"unos 100 MB de registro", "el registro tiene 512 MB, 26 MB libres, y puede crecer 0 MB más",
        "No caben: solo hay sitio para 26 MB", "error 9002"}},
      {"a log with room", {{u"2", k512, k512, 0, k512 / 10}}, reuse, false, false, {"Caben: hay sitio para 461 MB"}},
      // Waiting for a log backup: only room made before the conversion counts.
      {"a log that waits for its backup",
       {{u"2", k512, k512, 0, k512 * 95 / 100}},
       {{u"FULL", u"LOG_BACKUP"}},
       false,
       true,
       {"espera para reutilizarse: LOG_BACKUP", "haga BACKUP LOG antes de convertir"}},
      {"the batch does not fit, one pass would",
       {{u"2", k512, k512, 0, k512 - 50 * kMegabyte / kPage}},
       reuse,
       false,
       true,
       {"unos 100 MB de registro", "No caben: solo hay sitio para 50 MB", "Con --one-pass cabrían."}},
      {"another wait is named", {{u"2", k512, k512, 0, k512 * 95 / 100}}, {{u"FULL", u"ACTIVE_TRANSACTION"}},
       true, true, {"hasta que termine la espera ACTIVE_TRANSACTION", "una sentencia por tabla, --one-pass"}},
      {"one pass fits where the batch does not",
       {{u"2", k512, k512, 0, k512 - 50 * kMegabyte / kPage}},
       reuse,
       true,
       false,
       {"unos 40 MB de registro", "Caben"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogRoom room = RoomLeft(c.files, std::nullopt, std::nullopt, "");
    const PreflightFinding finding = JudgeLog(estimate, room, c.reuse, c.one_pass, false);
    EXPECT_EQ(finding.risk, c.risk);
    const std::string text = ToUtf8(finding.text);
    EXPECT_EQ(text.rfind("Registro de transacciones: ", 0), 0u) << text;
    for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // A preview says both estimates.
  const PreflightFinding both =
      JudgeLog(estimate, RoomLeft({{u"2", k512, k512, 0, 0}}, std::nullopt, std::nullopt, ""), reuse, false, true);
  EXPECT_NE(ToUtf8(both.text).find("unos 100 MB de registro en una sola transacción con el lote (una sentencia por "
                                   "columna) y unos 40 MB con --one-pass"),
            std::string::npos)
      << ToUtf8(both.text);
  // Room it could not learn is no pass.
  const PreflightFinding unknown =
      JudgeLog(estimate, RoomLeft({{u"2", k512, -1, 8192, 0}}, std::nullopt, std::nullopt, "sin permiso"), reuse,
               false, false);
  EXPECT_TRUE(unknown.risk);
  EXPECT_NE(ToUtf8(unknown.text).find("no se pudo verificar: un archivo del registro crece sin límite propio"),
            std::string::npos)
      << ToUtf8(unknown.text);
}

}  // namespace
}  // namespace torva
