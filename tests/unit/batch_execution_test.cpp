/*
 * Tests that running a SQL batch goes through fake UI and database objects, which log each call to
 * a shared journal, under a clock the tests set. The fixture connects the fakes, the server
 * connection string and the temporary folder before each test. The tests check four paths: an
 * empty batch creates no command, a batch runs once behind a date-format prefix, a failure shows
 * the box and then dumps the batch, and a dump that cannot be written reaches the caller only
 * after the command is released.
 */
#include "conversion/batch_execution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using testing::ElementsAre;

class BatchExecutionTest : public testing::Test {
 protected:
  // The fakes take journal_, which is declared first, so it is built before them.
  BatchExecutionTest() : ui_(journal_), database_(journal_) {
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    platform_.Apply();
    ServerConnectionString = u"Provider=SQLOLEDB;Data Source=SRV01;";
    // Appending an empty part ends the path with a separator, so a dump's name can follow
    // TempoPath directly.
    TempoPath = FromUtf8((folder_.path() / "").string());
    // A dump written on 7 March at 14:05.
    platform_.clock.now = {2026, 3, 7, 14, 5, 59};
  }

  // Built from the constructor's clock: month 03, day 07, 14_05; the seconds are dropped.
  std::filesystem::path DumpPath() const { return folder_ / "ERRORQRY0307_14_05.SQL"; }

  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  test::FakeDatabase database_;
};

TEST_F(BatchExecutionTest, EmptyBatchDoesNothingAtAll) {
  ExecuteSqlBatch(u"");
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(database_.commands_created, 0);
}

TEST_F(BatchExecutionTest, RunsThePrefixedBatchAsOneTransactionWithoutTimeLimit) {
  ExecuteSqlBatch(u"   ");
  ASSERT_EQ(database_.executed.size(), 1u);
  const test::FakeDatabase::Executed& run = database_.executed[0];
  EXPECT_EQ(run.text, u"SET DATEFORMAT YMD \r   ");
  EXPECT_EQ(run.connection_string, ServerConnectionString);
  EXPECT_FALSE(run.param_check);
  EXPECT_EQ(run.parameter_count, 0);
  EXPECT_EQ(run.timeout, 0);
  EXPECT_TRUE(run.in_transaction);
  EXPECT_EQ(database_.commands_released, 1);
  EXPECT_FALSE(std::filesystem::exists(DumpPath()));
}

TEST_F(BatchExecutionTest, FailureShowsTheBoxThenDumpsEveryLineWithCrLf) {
  database_.failure = "Invalid object name 'SACVEN'.";
  // The time is read after the box was closed.
  ui_.while_message_shown = [&] { platform_.clock.now = {2026, 3, 7, 14, 5, 0}; };
  // At 13:59 the dump would be named ERRORQRY0307_13_59; the box moves the clock to 14:05, and
  // DumpPath expects 14_05.
  platform_.clock.now = {2026, 3, 7, 13, 59, 0};
  const std::u16string script = BuildConversionScript(false);
  ExecuteSqlBatch(script);
  EXPECT_THAT(journal_, ElementsAre("command created", "execute",
                                    "message error ok: ERROR EN LA EJECUCION DEL COMANDO",
                                    "command released"));
  std::string expected;
  // Each piece ending in CR becomes a UTF-8 line ending in CR LF; text after the last CR is not
  // expected in the dump.
  for (std::size_t start = 0, end; (end = script.find(u'\r', start)) != std::u16string::npos; start = end + 1) {
    expected += ToUtf8(script.substr(start, end - start)) + "\r\n";
  }
  EXPECT_EQ(test::ReadBytes(DumpPath()), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 71);
}

TEST_F(BatchExecutionTest, DumpEndsAtNulAndHasNoEmptyLastLine) {
  database_.failure = "no";
  // The length 8 keeps the NUL and the "c" after it in the string; only "a" and "b" reach the
  // dump.
  ExecuteSqlBatch(std::u16string(u"a\r\nb\r\n\0c", 8));
  EXPECT_EQ(test::ReadBytes(DumpPath()), "a\r\nb\r\n");
}

TEST_F(BatchExecutionTest, UnwritableDumpReachesTheCallerAfterTheBox) {
  database_.failure = "no";
  // The "missing" folder is never created, so creating the dump fails.
  TempoPath = FromUtf8((folder_ / "missing" / "").string());
  try {
    ExecuteSqlBatch(u"SELECT 1");
    FAIL() << "no error";
  } catch (const platform::FileError& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("Cannot create file \""));
    EXPECT_THAT(error.what(), testing::HasSubstr("ERRORQRY0307_14_05.SQL"));
  }
  // The command is still released even though the file error leaves ExecuteSqlBatch.
  EXPECT_THAT(journal_, ElementsAre("command created", "execute",
                                    "message error ok: ERROR EN LA EJECUCION DEL COMANDO",
                                    "command released"));
}

// Those who report more than the box (the console) get the driver's words
// and the dump's file error side by side, and no dump exists.
TEST_F(BatchExecutionTest, AnUnwritableDumpIsReportedBesideTheDiagnostic) {
  database_.failure = "Invalid object name 'SACVEN'.";
  TempoPath = FromUtf8((folder_ / "missing" / "").string());
  // RunSqlBatch hands back the failure and the dump error instead of throwing.
  const BatchOutcome outcome = RunSqlBatch(u"SELECT 1");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.diagnostic, "Invalid object name 'SACVEN'.");
  ASSERT_TRUE(outcome.dump_error);
  try {
    std::rethrow_exception(outcome.dump_error);
  } catch (const platform::FileError& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("Cannot create file \""));
    EXPECT_THAT(error.what(), testing::HasSubstr("ERRORQRY0307_14_05.SQL"));
  }
  EXPECT_EQ(database_.commands_released, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

TEST(DumpFileName, UsesMonthDayHourMinute) {
  TempoPath = u"C:\\TORVA\\TEMPO\\";
  // The seconds play no part, and each field is padded to two digits, as 00_00 shows.
  EXPECT_EQ(DumpFileName({2026, 3, 7, 14, 5, 30}), u"C:\\TORVA\\TEMPO\\ERRORQRY0307_14_05.SQL");
  EXPECT_EQ(DumpFileName({2026, 12, 31, 0, 0, 0}), u"C:\\TORVA\\TEMPO\\ERRORQRY1231_00_00.SQL");
}

}  // namespace
}  // namespace torva
