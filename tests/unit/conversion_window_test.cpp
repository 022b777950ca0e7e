/*
 * Tests the conversion window TForm4 against fakes: a UI that answers message boxes and save
 * dialogs from queues, a view standing for the buttons and the check box, and a database that
 * returns canned rows by query text and records each statement it executed. All three write to one
 * shared journal, so a test can assert the exact order of UI and server events. The fixture builds
 * the form with a checks callback that returns report_, which lets each test plant risks, a
 * collation or an earlier conversion before pressing Ejecutar (OkBtnClick) or Generar script
 * (Button1Click). Steps() folds the journal's session statements into named steps, so a whole
 * execution compares as one sequence.
 */
#include "conversion/conversion_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "conversion/reconciled_conversion.h"
#include "conversion/server_queries.h"
#include "platform/error.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using platform::MessageAnswer;
using testing::ElementsAre;

// What the checks find on a server without any risk.
PreflightReport NoRisk() {
  // Three findings, none flagged as a risk; tests later replace findings[0], [1] and [2] by index,
  // so the order (backup, sessions, earlier conversions) matters.
  PreflightReport report;
  report.findings = {{false, u"El último respaldo completo terminó el 2026-03-07 10:00:00."},
                     {false, u"No hay otras sesiones en la base de datos."},
                     {false, u"No hay conversiones anteriores de esta base de datos."}};
  return report;
}

// The members are declared in the order they must be built: the journal before the fakes that
// write to it, and form_ last, because its callback reads report_ and it takes view_.
class ConversionWindowTest : public testing::Test {
 protected:
  // The checks before "Ejecutar" find what report_ says: nothing, unless a
  // test puts a risk there.
  ConversionWindowTest()
      : ui_(journal_), view_(journal_), database_(journal_), form_(view_, [this](const CheckOptions& options) {
          // Counting calls lets a test prove the checks run once per Ejecutar and never for
          // Generar script; the option is kept so a test can see which variant was checked.
          ++checks_run_;
          checked_small_values_ = options.small_values;
          return report_;
        }) {
    // The fakes are registered as the platform's services and take effect only when Apply() runs.
    platform_.services.ui = &ui_;
    platform_.services.database = &database_;
    platform_.Apply();
    // A server whose conversion commits: the lock is free, one pair adds up,
    // the transaction is one level, and a new session finds the record.
    const std::vector<AmountColumn> monto = {{u"Monto", 18, 2}};
    // The same qualified name must be used to build the keys of the totals queries, or the fake
    // would not match them.
    const std::u16string safact = SqlTableName(u"dbo", u"SAFACT");
    // Each key is a query text and its value the rows the fake returns for it; the record name's
    // digits repeat the session time 2026-03-07 14:05:09, and the after row (2, 2.50) repeats the
    // before row's first and third values, so the totals agree.
    database_.session_rows = {
        {ConversionLockStatement(), {{u"0"}}},
        {SessionIdentityQuery(),
         {{u"SRV01", u"ADMDB", u"sa", u"CAJA1", u"2026-03-07 14:05:09", u"15.0.2000.5", u"Modern_Spanish_CI_AS"}}},
        {CatalogueTablesQuery(), {{u"1001", u"dbo", u"SAFACT", u"1", u"1"}}},
        {ConversionCatalogueQuery(), {{u"SAFACT", u"Monto"}}},
        {DecimalColumnsQuery(), {{u"SAFACT", u"Monto", u"18", u"2"}}},
        // With small values the held read ends with the negative amounts.
        {ColumnTotalsBeforeQuery(safact, monto, true), {{u"2", u"250000.00", u"2.50", u"0"}}},
        {ColumnTotalsBeforeQuery(safact, monto, false), {{u"2", u"250000.00", u"2.50"}}},
        {ColumnTotalsAfterQuery(safact, monto), {{u"2", u"2.50"}}},
        {TransactionStateQuery(), {{u"1", u"1"}}},
        {ConversionRecordQuery(u"TORVA_CONVERSION_20260307_140509"), {{u"fecha=2026-03-07 14:05:09"}}},
        {u"GETDATE()", {{u"2026-03-07 14:05:12"}}},
    };
    // The window reads these globals; TempoPath ends with a separator because appending "" to the
    // folder path adds a trailing slash, so file names can be appended directly.
    ServerConnectionString = u"Provider=SQLNCLI11.1;Data Source=SRV01;";
    TempoPath = FromUtf8((folder_.path() / "").string());
  }

  // A path inside the temporary folder, in the UTF-16 form the window and the fake UI use.
  std::u16string FileName(const std::string& name) { return FromUtf8((folder_ / name).string()); }

  // The journal with the session's statements named by what they do.
  std::vector<std::string> Steps() const {
    // Entries that are not "session run" statements are kept verbatim, except "session open ..."
    // which loses its details; run statements are named by the first substring that matches, in
    // the order tested below.
    std::vector<std::string> steps;
    for (const std::string& entry : journal_) {
      if (entry.rfind("session run ", 0) != 0) {
        steps.push_back(entry.rfind("session open ", 0) == 0 ? "session open" : entry);
      } else if (entry.find("sp_getapplock") != std::string::npos) {
        steps.push_back("lock");
      } else if (entry.find("SET DATEFORMAT YMD") != std::string::npos) {
        steps.push_back("batch");
      } else if (entry.find("sp_addextendedproperty") != std::string::npos) {
        steps.push_back("record");
      } else if (entry.find("COMMIT TRANSACTION") != std::string::npos) {
        steps.push_back("commit");
      } else if (steps.back() != "queries") {
        steps.push_back("queries");
      }
    }
    return steps;
  }
  // Counts executed statements containing McursorCA, which these tests treat as the mark of the
  // conversion batch; 0 means nothing was converted.
  std::size_t Batches() const {
    return static_cast<std::size_t>(std::count_if(database_.executed.begin(), database_.executed.end(),
                                                  [](const auto& e) { return e.text.find(u"McursorCA") != std::u16string::npos; }));
  }

  // Shared by every fake, so a single list records UI and server events in the order they
  // happened.
  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::FakeUi ui_;
  test::FakeConversionView view_;
  test::FakeDatabase database_;
  // Tests change this before a click; the callback returns it as it stands at that moment.
  PreflightReport report_ = NoRisk();
  int checks_run_ = 0;
  bool checked_small_values_ = false;
  TForm4 form_;
};

// Salir must close the view; Ejecutar and Generar script are only checked for having handlers.
TEST_F(ConversionWindowTest, ButtonsAreBoundToTheHandlers) {
  ASSERT_TRUE(view_.out_click);
  view_.out_click();
  EXPECT_TRUE(view_.closed);
  ASSERT_TRUE(view_.ok_click && view_.button1_click);
}

// Both No and closing the box decline; the journal is cleared each round so that only that round's
// events are compared.
TEST_F(ConversionWindowTest, DecliningTheConfirmationChangesNothing) {
  for (MessageAnswer answer : {MessageAnswer::kNo, MessageAnswer::kClosed}) {
    journal_.clear();
    ui_.answers.push_back(answer);
    form_.OkBtnClick();
    EXPECT_THAT(journal_, ElementsAre("message confirmation yes/no: Está seguro de realizar ésta operación"));
    // A declined confirmation leaves every button on, because nothing was disabled before asking.
    EXPECT_TRUE(view_.ok_enabled && view_.out_enabled && view_.button1_enabled);
    EXPECT_TRUE(database_.executed.empty());
  }
}

// The checked box selects the small-values variant; with no answer queued the confirmation goes
// ahead.
TEST_F(ConversionWindowTest, EjecutarRunsTheScriptStepByStep) {
  view_.checked = true;
  form_.OkBtnClick();
  // One session: the names the batch uses, checked before anything is
  // locked, the lock and what is read under it, the record, the totals of
  // the held tables, the batch, the totals again with the transaction's
  // state, the commit; then a new session that finds the record.
  EXPECT_THAT(Steps(), ElementsAre("message confirmation yes/no: Está seguro de realizar ésta operación",
                                   "cursor wait", "OkBtn off", "OutBtn off", "session created", "session open",
                                   "queries", "lock", "queries", "record", "queries", "batch", "queries", "commit",
                                   "session close", "session created", "session open", "queries",
                                   "session close", "OkBtn off", "OutBtn on", "cursor default",
                                   "message plain ok: Proceso concluido!"));
  ASSERT_EQ(Batches(), 1u);
  const auto batch = std::find_if(database_.executed.begin(), database_.executed.end(),
                                  [](const auto& e) { return e.text.find(u"McursorCA") != std::u16string::npos; });
  // The batch is sent as one statement: the date-format line and a carriage return, then the
  // script built for the checked variant.
  EXPECT_EQ(batch->text, u"SET DATEFORMAT YMD \r" + BuildConversionScript(true));
  // A timeout of 0 lets the batch run for as long as it needs.
  EXPECT_EQ(batch->timeout, 0);
  EXPECT_EQ(form_.ListCmd(), nullptr);
  // After a conversion Ejecutar stays off so that a second one cannot start from this window,
  // while Salir and Generar script come back on.
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_TRUE(view_.out_enabled);
  EXPECT_TRUE(view_.button1_enabled);
}

TEST_F(ConversionWindowTest, ListExistsOnlyWhileAnActionRuns) {
  bool list_seen_during_action = false;
  // The hook runs while a message box is open, so it sees whether the list still exists at that
  // moment.
  ui_.while_message_shown = [&] { list_seen_during_action |= form_.ListCmd() != nullptr; };
  ui_.save_names.push_back(FileName("a.sql"));
  EXPECT_EQ(form_.ListCmd(), nullptr);
  form_.Button1Click();
  EXPECT_EQ(form_.ListCmd(), nullptr);
  // The closing message comes after the list was freed.
  EXPECT_FALSE(list_seen_during_action);
}

TEST_F(ConversionWindowTest, GenerarScriptWritesTheFileAndLeavesEjecutarOff) {
  ui_.save_names.push_back(FileName("out.sql"));
  form_.Button1Click();
  // The dialog proposes torvaupdate.sql with a *.sql filter; the buttons are switched off during
  // the write and only Salir is switched back on.
  EXPECT_THAT(journal_, ElementsAre("save dialog: torvaupdate.sql | *.sql", "cursor wait", "OkBtn off",
                                    "OutBtn off", "OkBtn off", "OutBtn on", "cursor default",
                                    "message plain ok: Proceso concluido!"));
  // With the box unchecked the file holds the normal variant, followed by CRLF.
  EXPECT_EQ(test::ReadBytes(folder_ / "out.sql"), ToUtf8(BuildConversionScript(false)) + "\r\n");
  // Writing the script never touches the server.
  EXPECT_TRUE(database_.executed.empty());
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_TRUE(view_.out_enabled && view_.button1_enabled);
}

// The variant follows the box as it is at each click, not as it was when the window was built.
TEST_F(ConversionWindowTest, TheCheckBoxIsReadWhenTheActionRuns) {
  ui_.save_names.push_back(FileName("first.sql"));
  view_.checked = true;
  form_.Button1Click();
  view_.checked = false;
  ui_.save_names.push_back(FileName("second.sql"));
  form_.Button1Click();
  EXPECT_EQ(test::ReadBytes(folder_ / "first.sql"), ToUtf8(BuildConversionScript(true)) + "\r\n");
  EXPECT_EQ(test::ReadBytes(folder_ / "second.sql"), ToUtf8(BuildConversionScript(false)) + "\r\n");
  // The dialog offers the last name chosen.
  ASSERT_EQ(ui_.save_dialogs.size(), 2u);
  // The second dialog proposes the first file chosen, so the window remembers the last name.
  EXPECT_EQ(ui_.save_dialogs[1].file_name, FileName("first.sql"));
}

TEST_F(ConversionWindowTest, CancellingTheDialogChangesNothing) {
  // nullopt stands for a cancelled dialog: nothing after it happens, not even the wait cursor.
  ui_.save_names.push_back(std::nullopt);
  form_.Button1Click();
  EXPECT_THAT(journal_, ElementsAre("save dialog: torvaupdate.sql | *.sql"));
  EXPECT_TRUE(view_.ok_enabled && view_.out_enabled);
  EXPECT_EQ(ui_.save_dialogs.size(), 1u);
}

TEST_F(ConversionWindowTest, ScriptAfterExecutionIsStillWritten) {
  // No answer is queued, so the execution runs and turns Ejecutar off before the script is
  // written.
  form_.OkBtnClick();
  ui_.save_names.push_back(FileName("after.sql"));
  form_.Button1Click();
  EXPECT_EQ(test::ReadBytes(folder_ / "after.sql"), ToUtf8(BuildConversionScript(false)) + "\r\n");
  EXPECT_FALSE(view_.ok_enabled);
}

TEST_F(ConversionWindowTest, UnwritableScriptLeavesTheWindowUsable) {
  ui_.save_names.push_back(FileName("no/such/folder.sql"));
  // The file error reaches the caller, yet the cursor, the buttons and the list are restored, and
  // no closing message is shown.
  EXPECT_THROW(form_.Button1Click(), platform::FileError);
  EXPECT_EQ(ui_.Cursor(), platform::CursorShape::kDefault);
  EXPECT_TRUE(view_.ok_enabled) << "nothing was converted: Ejecutar stays available";
  EXPECT_TRUE(view_.out_enabled);
  EXPECT_EQ(form_.ListCmd(), nullptr);
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "message plain ok: Proceso concluido!"), 0);

  // After a generated script Ejecutar is off, and a failure keeps it so.
  ui_.save_names.push_back(FileName("ok.sql"));
  form_.Button1Click();
  ui_.save_names.push_back(FileName("no/such/folder.sql"));
  // A failure after a successful write restores Ejecutar to the state it had before, which is off
  // here.
  EXPECT_THROW(form_.Button1Click(), platform::FileError);
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_TRUE(view_.out_enabled);
}

TEST_F(ConversionWindowTest, FailedBatchShowsTheErrorThenTheClosingMessage) {
  // A refused statement is reported in an error box, and the closing message still follows it.
  database_.failure = "server said no";
  form_.OkBtnClick();
  const auto error_at = std::find(journal_.begin(), journal_.end(),
                                  "message error ok: ERROR EN LA EJECUCION DEL COMANDO");
  const auto done_at = std::find(journal_.begin(), journal_.end(), "message plain ok: Proceso concluido!");
  ASSERT_NE(error_at, journal_.end());
  ASSERT_NE(done_at, journal_.end());
  EXPECT_LT(error_at, done_at);
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_TRUE(view_.out_enabled);
}

// An execution whose end throws (the box of the general handler follows)
// still leaves the window as after any execution: Ejecutar off for good, so
// that no second conversion starts from it, and Salir on.
TEST_F(ConversionWindowTest, AnExecutionThatThrowsLeavesEjecutarOffAndSalirOn) {
  struct Case {
    const char* what;
    std::function<void(test::FakeDatabase&)> arrange;
  };
  const Case cases[] = {
      {"the batch refused, its dump not writable",
       [](test::FakeDatabase& database) {
         database.failure = "server said no";
         // The needle limits the failure to the batch, so the lock, the checks and the record
         // still succeed.
         database.failure_needle = u"McursorCA";
       }},
      {"committed, the report's folder missing", [](test::FakeDatabase&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(database_);
    // A folder that does not exist makes writing the dump or the report throw FileError.
    TempoPath = FileName("missing/");
    // Both buttons are switched back on each round, so the checks below prove this round turned
    // Ejecutar off.
    view_.ok_enabled = view_.out_enabled = true;
    ui_.answers.push_back(MessageAnswer::kYes);
    EXPECT_THROW(form_.OkBtnClick(), platform::FileError);
    EXPECT_FALSE(view_.ok_enabled);
    EXPECT_TRUE(view_.out_enabled);
    EXPECT_EQ(ui_.Cursor(), platform::CursorShape::kDefault);
    EXPECT_EQ(form_.ListCmd(), nullptr);
    // Cleared so the second case runs against a server that commits.
    database_.failure.reset();
  }
}

TEST_F(ConversionWindowTest, WithoutRisksOnlyTheChecksComeBeforeTheConfirmation) {
  ui_.answers.push_back(MessageAnswer::kNo);
  form_.OkBtnClick();
  // The checks run once, before the confirmation, and add nothing to the journal when they find no
  // risk.
  EXPECT_EQ(checks_run_, 1);
  EXPECT_THAT(journal_, ElementsAre("message confirmation yes/no: Está seguro de realizar ésta operación"));
  // "Generar script" changes nothing on the server and asks nothing of it.
  ui_.save_names.push_back(std::nullopt);
  form_.Button1Click();
  EXPECT_EQ(checks_run_, 1);
}

// On a server whose names compare with regard to case the batch does not
// compile: the window says so instead of asking, and nothing reaches the
// server; the script is still written.
TEST_F(ConversionWindowTest, ACaseSensitiveServerIsRefusedBeforeTheConfirmation) {
  // Only the collation in the checks' report changes; the refusal is an error box shown instead of
  // the confirmation.
  report_.server_collation = u"Latin1_General_CS_AS";
  form_.OkBtnClick();
  EXPECT_THAT(journal_, ElementsAre("message error ok: " + ToUtf8(ServerCollationRefusal(u"Latin1_General_CS_AS"))));
  EXPECT_THAT(ToUtf8(ServerCollationRefusal(u"Latin1_General_CS_AS")),
              testing::HasSubstr("la intercalación del servidor, Latin1_General_CS_AS"));
  EXPECT_EQ(Batches(), 0u);
  EXPECT_TRUE(view_.ok_enabled) << "nothing ran: it can be tried again";
  // Names marked CI compile; CS and BIN names do not, whatever their letter case.
  for (const char16_t* insensitive : {u"SQL_Latin1_General_CP1_CI_AS", u"Modern_Spanish_CI_AI", u""}) {
    EXPECT_TRUE(BatchCompilesUnder(insensitive)) << ToUtf8(insensitive);
  }
  for (const char16_t* sensitive : {u"Latin1_General_CS_AS", u"Latin1_General_BIN2", u"modern_spanish_cs_as"}) {
    EXPECT_FALSE(BatchCompilesUnder(sensitive)) << ToUtf8(sensitive);
  }
}

TEST_F(ConversionWindowTest, ARiskAsksFirstWithNoAsTheDefault) {
  report_.findings[1] = {true, u"Hay 1 sesión más en la base de datos:\nlogin sa, equipo CAJA1, programa TORVA"};
  report_.findings[2] = {true, u"Esta base de datos ya fue convertida:\n2026-03-01 09:00:00"};
  // The "yes/NO" in the journal text shows that the box's default answer is No.
  const std::string warning = "message warning yes/NO: " + ToUtf8(RiskWarningText(report_));

  // No, closing the box, or leaving it to its default: as a declined confirmation.
  for (std::optional<MessageAnswer> answer :
       {std::optional(MessageAnswer::kNo), std::optional(MessageAnswer::kClosed), std::optional<MessageAnswer>()}) {
    journal_.clear();
    // With no answer queued the box falls back to its default, which declines.
    if (answer) ui_.answers.push_back(*answer);
    form_.OkBtnClick();
    EXPECT_THAT(journal_, ElementsAre(warning));
    EXPECT_TRUE(view_.ok_enabled && view_.out_enabled && view_.button1_enabled);
    EXPECT_EQ(ui_.Cursor(), platform::CursorShape::kDefault);
    EXPECT_TRUE(database_.executed.empty());
  }

  // Sí leads to the usual confirmation and the usual steps.
  journal_.clear();
  // Two answers are queued: the first for the risk warning, the second for the confirmation that
  // follows it.
  ui_.answers.push_back(MessageAnswer::kYes);
  ui_.answers.push_back(MessageAnswer::kYes);
  form_.OkBtnClick();
  ASSERT_GE(journal_.size(), 3u);
  EXPECT_EQ(journal_[0], warning);
  EXPECT_EQ(journal_[1], "message confirmation yes/no: Está seguro de realizar ésta operación");
  EXPECT_EQ(journal_[2], "cursor wait");
  EXPECT_EQ(Batches(), 1u);
  EXPECT_FALSE(view_.ok_enabled);
}

// The warning box is the operator's consent to convert again, and only a
// warning that listed the earlier conversion gives it: a conversion recorded
// after the checks (by another operator) still stops this one.
TEST_F(ConversionWindowTest, OnlyAWarningThatListedTheEarlierConversionLetsItRunAgain) {
  // The server reports an earlier conversion to every session, whatever the checks saw.
  database_.session_rows.push_back(
      {EarlierConversionsQuery(),
       {{u"TORVA_CONVERSION_20260301_090000", u"fecha=2026-03-01 09:00:00;variante=normal;version=9.0.3.6;login=sa;host=PC1"}}});
  struct Case {
    const char* what;
    bool listed;
    std::size_t batches;
  };
  for (const Case& c : {Case{"listed and Sí", true, 1}, Case{"recorded after the checks", false, 0}}) {
    SCOPED_TRACE(c.what);
    journal_.clear();
    database_.executed.clear();
    // When the report did not list the conversion, the warning is not shown, so only the
    // confirmation's answer is queued.
    report_.earlier_conversion = c.listed;
    report_.findings[2] = {c.listed, c.listed ? u"Esta base de datos ya fue convertida:\n2026-03-01 09:00:00"
                                              : u"No hay conversiones anteriores de esta base de datos."};
    if (c.listed) ui_.answers.push_back(MessageAnswer::kYes);
    ui_.answers.push_back(MessageAnswer::kYes);
    form_.OkBtnClick();
    EXPECT_EQ(Batches(), c.batches);
    const bool refused = std::count(journal_.begin(), journal_.end(),
                                    "message error ok: Conversión rechazada: esta base de datos ya fue convertida "
                                    "(2026-03-01 09:00:00). Convertirla otra vez dividiría de nuevo cada monto. "
                                    "No se convirtió nada.") == 1;
    // The refusal comes from the record the server reports at run time; it appears exactly when no
    // batch ran.
    EXPECT_EQ(refused, c.batches == 0);
    // The window's steps go on as after any execution.
    EXPECT_EQ(journal_.back(), "message plain ok: Proceso concluido!");
    EXPECT_FALSE(view_.ok_enabled);
    // Ejecutar is switched back on so that the next case can start.
    view_.ok_enabled = true;
  }
}

TEST_F(ConversionWindowTest, TheWarningListsEveryRiskAndNoPass) {
  // findings[2] stays without a risk, so the expected text lists only two items; each continuation
  // line of a finding is indented by four spaces.
  report_.findings[0] = {true, u"La base de datos no tiene ningún respaldo completo."};
  report_.findings[1] = {true, u"Hay 2 sesiones más en la base de datos:\nlogin a, equipo b, programa c\nlogin d, equipo e, programa f"};
  EXPECT_EQ(RiskWarningText(report_),
            u"Antes de convertir se encontraron estos riesgos:\n"
            u"\n- La base de datos no tiene ningún respaldo completo."
            u"\n- Hay 2 sesiones más en la base de datos:\n    login a, equipo b, programa c\n    login d, equipo e, programa f"
            u"\n\n¿Desea continuar de todos modos?");
}

}  // namespace
}  // namespace torva
