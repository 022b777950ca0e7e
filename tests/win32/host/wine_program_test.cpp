// torva-convertidor.exe run under Wine as a process, against the TDS peer on
// this side: the console modes end to end, through Wine's ODBC32, the host's
// unixODBC and the FreeTDS driver, which an odbcinst.ini of the test's own
// (ODBCSYSINI) registers under the names of the Windows drivers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/program_texts.h"
#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
#include "support/background_process.h"
#include "support/child_command.h"
#include "support/english_words.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"
#include "wine_fixture.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::kBuiltInDriver;
using test::kDriver17;
using test::kDriver18;
using test::LinesOf;
using test::ProcessOptions;
using test::ProcessResult;
using test::WinePath;
using testing::HasSubstr;

class WineProgramTest : public test::WineFixture {
 protected:
  // Every Windows has the built-in driver; most have 18 or 17 as well. No
  // display: the console modes open no window.
  WineProgramTest() { RegisterDrivers({{kDriver18, true}, {kDriver17, true}, {kBuiltInDriver, true}}); }

  // What a terminal shows of Wine's console: the text without the control
  // sequences (ESC [ parameters, intermediates, a final byte), a move
  // forward (ESC [ n C, how the console skips blanks) as that many blanks.
  static std::string Shown(const std::string& terminal) {
    std::string text;
    for (std::size_t i = 0; i < terminal.size(); ++i) {
      if (terminal[i] != '\x1b' || i + 1 >= terminal.size() || terminal[i + 1] != '[') {
        text += terminal[i];
        continue;
      }
      std::size_t end = i + 2;
      while (end < terminal.size() && terminal[end] >= 0x20 && terminal[end] <= 0x3F) ++end;
      if (end >= terminal.size()) break;
      if (terminal[end] == 'C') {
        const std::string count = terminal.substr(i + 2, end - i - 2);
        text.append(count.empty() ? 1 : std::stoul(count), ' ');
      }
      i = end;
    }
    return text;
  }

  // Runs the program with a terminal as its standard input, output and
  // errors, where Wine gives it a console that shows on the terminal, and
  // types `typed` there once `prompt` has appeared. Gives everything the
  // terminal showed as Shown reads it for standard output, and the bytes
  // the terminal received for standard errors.
  ProcessResult RunOnConsole(const std::vector<std::string>& arguments, const std::string& prompt,
                             const std::string& typed) {
    ProcessResult result;
    const test::PseudoTerminal console = test::OpenPseudoTerminal();
    if (console.master < 0) return result;
    // Wine's console draws a screen on the terminal, as large as the
    // terminal says it is: large enough that no line the program writes
    // scrolls off or wraps.
    const winsize size{100, 250, 0, 0};
    ioctl(console.master, TIOCSWINSZ, &size);
    // Raw, as Wine's console sets it once it reads: a typed key reaches
    // the console as it is, whenever it is typed.
    termios raw{};
    if (tcgetattr(console.terminal, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(console.terminal, TCSANOW, &raw);
    }
    const ProcessOptions options = WineOptions();
    test::ChildCommand child(TORVA_WINE64, ProgramCommand(arguments), options);
    const int terminal = console.master;
    const pid_t pid = child.Start(options.working_folder,
                                  {console.terminal, console.terminal, console.terminal, console.terminal});
    close(console.terminal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool answered = false;
    int status = 0;
    bool ended = false;
    for (;;) {
      pollfd watch{terminal, POLLIN, 0};
      const int ready = poll(&watch, 1, 100);
      char buffer[4096];
      const ssize_t got = ready > 0 && (watch.revents & POLLIN) != 0 ? read(terminal, buffer, sizeof buffer) : 0;
      if (got > 0) result.out.append(buffer, static_cast<std::size_t>(got));
      if (!answered && Shown(result.out).find(prompt) != std::string::npos) {
        [[maybe_unused]] const ssize_t written = write(terminal, typed.data(), typed.size());
        answered = true;
      }
      // Whatever the program wrote is on the terminal once it has ended;
      // the loop ends when nothing more is there to read.
      if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended && got <= 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(terminal);
        result.err = result.out;
        result.out = Shown(result.out);
        return result;
      }
    }
    close(terminal);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.err = result.out;
    result.out = Shown(result.out);
    return result;
  }

  std::vector<fs::path> Dumps() const {
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(folder_ / "tempo")) dumps.push_back(entry.path());
    return dumps;
  }
};

TEST_F(WineProgramTest, ScriptWritesTheExactBytesOfBothVariants) {
  struct Case {
    std::vector<std::string> arguments;
    fs::path file;  // empty: standard output
    bool small_values;
  };
  const Case cases[] = {
      {{"--script", "torvaupdate.sql"}, folder_ / "install" / "torvaupdate.sql", false},
      {{"--small-values", "--script", WinePath(folder_ / "small.sql")}, folder_ / "small.sql", true},
      // The name arrives as UTF-16 (wmain), whatever the code page.
      {{"SQLOLEDB", "--script", "año €.sql"}, folder_ / "install" / "año €.sql", false},
      // The same bytes as the file: no CR added before the script's CR LF.
      {{"--script", "-"}, {}, false},
      {{"--script=-", "--small-values"}, {}, true},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunProgram(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string bytes = c.file.empty() ? result.out : test::ReadBytes(c.file);
    if (!c.file.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(bytes, ToUtf8(BuildConversionScript(c.small_values)) + "\r\n") << c.arguments.back();
    EXPECT_EQ(bytes.size(), c.small_values ? 3028u : 2999u) << c.arguments.back();
  }
}

TEST_F(WineProgramTest, ScriptToAMissingFolderExitsOneWithTheReason) {
  const ProcessResult result = RunProgram({"--script", "C:\\no\\such\\folder\\x.sql"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, testing::StartsWith("No se pudo escribir el guion de la conversión: Cannot create file "
                                              "\"C:\\no\\such\\folder\\x.sql\". "));
}

TEST_F(WineProgramTest, ExecuteWithYesRunsTheBatchInOneCommittedTransaction) {
  WriteConfig();
  test::AnswerConversion(peer_);
  const ProcessResult result = RunProgram({"--execute", "--yes", "--small-values"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  ASSERT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(ConversionBatches()[0], u"SET DATEFORMAT YMD \r" + BuildConversionScript(true));
  ASSERT_FALSE(peer_.logins().empty());
  for (const test::LoginRecord& login : peer_.logins()) {
    EXPECT_EQ(login.user, u"torva");
    EXPECT_EQ(login.password, u"clave");
    EXPECT_EQ(login.database, u"ADMDB");
    EXPECT_FALSE(login.integrated_security);
  }
  const std::vector<test::TransactionEvent> events = peer_.transactions();
  EXPECT_NE(std::find(events.begin(), events.end(), test::TransactionEvent::kCommit), events.end());
  // The conversion's report may be there; a dump of a failed batch is not.
  for (const fs::path& file : Dumps()) {
    EXPECT_NE(file.filename().string().rfind("ERRORQRY", 0), 0u) << file;
  }
}

// The provider picks the driver among those installed; a wrong choice lands
// on a driver whose library does not exist and cannot connect.
// Microsoft's drivers, which the Windows program uses, run "autocommit off"
// as implicit transactions: the conversion owns its one level, and only a
// new session that finds the record makes it believe the commit, whatever
// became of the COMMIT's answer.
TEST_F(WineProgramTest, TheCommitIsBelievedOnlyWhenANewSessionFindsTheRecord) {
  enum class Fate { kKept, kNotKept, kLostAfterIt, kLostBeforeIt, kUnreadable };
  struct Case {
    Fate fate;
    int exit_code;
    const char* said;
  };
  const Case cases[] = {
      {Fate::kKept, 0, "Proceso concluido!"},
      {Fate::kNotKept, 1, "El servidor aceptó la confirmación, pero la conversión NO quedó confirmada"},
      {Fate::kLostAfterIt, 0, "la conversión SÍ quedó confirmada"},
      {Fate::kLostBeforeIt, 1, "la conversión NO quedó confirmada: ningún monto cambió"},
      {Fate::kUnreadable, 8, "no se pudo comprobar desde una sesión nueva"},
  };
  WriteConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    peer_.ClearBehaviour();
    peer_.DropExtendedProperties(u"ADMDB");
    test::AnswerConversion(peer_);
    peer_.EmulateMicrosoftDriver(true);
    peer_.AcknowledgeCommitsWithoutCommitting(c.fate == Fate::kNotKept);
    peer_.DropConnectionAfterCommit(c.fate == Fate::kLostAfterIt);
    peer_.DropConnectionAtCommit(c.fate == Fate::kLostBeforeIt || c.fate == Fate::kUnreadable);
    if (c.fate == Fate::kUnreadable) peer_.RefuseLoginsAfter(1);
    const ProcessResult result = RunProgram({"--execute", "--yes"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.said));
    const bool committed = c.exit_code == 0;
    EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), committed ? 1u : 0u);
    EXPECT_EQ(result.err.find("Proceso concluido!") != std::string::npos, committed);
  }
}

// From the commit on, Ctrl-C (Wine turns SIGINT into it) and Ctrl-Break
// wait: the program confirms the commit, writes the report, says so and
// ends as that outcome says. Each is sent while the server holds the commit,
// and while it holds the confirmation's read.
TEST_F(WineProgramTest, ACtrlCAfterTheCommitWaitsForTheOutcome) {
  WriteConfig();
  const std::u16string moments[] = {CommitStatement(), u"REPEATABLE READ"};
  for (const std::u16string& held : moments) {
    SCOPED_TRACE(ToUtf8(held));
    peer_.ClearBehaviour();
    peer_.DropExtendedProperties(u"ADMDB");
    for (const fs::path& dump : Dumps()) fs::remove(dump);
    test::AnswerConversion(peer_);
    peer_.EmulateMicrosoftDriver(true);
    peer_.HoldBatchesContaining(held);
    const int held_before = test::BatchesWith(peer_, held);
    ProcessOptions options = WineOptions();
    options.limit = std::chrono::seconds(120);
    test::BackgroundProcess program(TORVA_WINE64, ProgramCommand({"--execute", "--yes"}), options, false);
    for (int i = 0; i < 2400 && test::BatchesWith(peer_, held) == held_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(test::BatchesWith(peer_, held), held_before + 1);
    program.Signal(SIGINT);
    // The handler runs on a thread Wine makes for it: the server answers
    // once the program has said it goes on (or has ended).
    EXPECT_TRUE(program.WaitForErrors(texts::kInterruptHeld, std::chrono::seconds(60)))
        << program.ErrorsSoFar();
    peer_.ReleaseHeldBatches();
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Informe de la conversión: "));
    EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
    EXPECT_EQ(Dumps().size(), 1u);
    EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
  }
}

// --rehearse on a copy named by --database, under Microsoft's drivers'
// transactions: the whole conversion to its proof, then a rollback; the
// copy's logins, its table, an ENSAYO report and nothing recorded.
TEST_F(WineProgramTest, ARehearsalOnACopyDatabaseChangesNothing) {
  WriteConfig();
  test::AnswerConversion(peer_);
  peer_.EmulateMicrosoftDriver(true);
  const ProcessResult result = RunProgram({"--rehearse", "--yes", "--database", "ADMDB_ENSAYO"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Base de datos: ADMDB_ENSAYO\r\n"));
  EXPECT_THAT(result.err, HasSubstr("Ensayo: la conversión se confirmaría."));
  EXPECT_THAT(result.out, HasSubstr("SAFACT\tMonto\t2\t250000.00\t2.50\r\n"));
  EXPECT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(test::BatchesWith(peer_, CommitStatement()), 0);
  for (const test::LoginRecord& login : peer_.logins()) EXPECT_EQ(login.database, u"ADMDB_ENSAYO");
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB_ENSAYO").empty());
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
  const std::vector<fs::path> reports = Dumps();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].filename().string().rfind("ENSAYO", 0), 0u) << reports[0];
}

// --one-pass under Microsoft's drivers' transactions, on tables the peer
// holds as data: one UPDATE per table inside the whole proof, the amounts
// converted, and the record saying which way ran.
TEST_F(WineProgramTest, OnePassConvertsEachTableWithOneStatement) {
  WriteConfig();
  test::AnswerPreflight(peer_);
  test::ServeSuiteTables(peer_, test::SmallSuite());
  test::AnswerTableFacts(peer_);
  peer_.EmulateMicrosoftDriver(true);
  const ProcessResult result = RunProgram({"--execute", "--yes", "--one-pass"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Sentencias: una UPDATE por tabla (--one-pass)\r\n"));
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  std::vector<std::u16string> statements;
  for (const std::u16string& batch : peer_.batches()) {
    if (batch.starts_with(u"SET DATEFORMAT YMD")) statements.push_back(batch);
  }
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0], u"SET DATEFORMAT YMD \r"
                           u"UPDATE [dbo].[SACLIE] SET [Credito] = ISNULL(ROUND( [Credito]/100000,2),0.0), "
                           u"[Saldo] = ISNULL(ROUND( [Saldo]/100000,2),0.0);\r"
                           u"UPDATE [dbo].[SAFACT] SET [Monto] = ISNULL(ROUND( [Monto]/100000,2),0.0);\r");
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), (test::TableRows{{u"1.20"}, {u"1.30"}}));
  const std::vector<test::ExtendedProperty> records = peer_.ExtendedProperties(u"ADMDB");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(ToUtf8(records[0].value), HasSubstr(";sentencias=por_tabla;"));
  EXPECT_EQ(RunProgram({"--script", "-", "--one-pass"}).exit_code, 2);
}

// Ctrl-C during the batch cancels it: the server rolls back and the program
// says so, with 130. A server that does not answer the cancel is given up
// on by another Ctrl-C once the cancel has gone unanswered for a while: the
// connection closes with the program, and the server rolls back.
TEST_F(WineProgramTest, CtrlCDuringTheBatchRollsBackAndGivesUpOnASilentServer) {
  WriteConfig();
  struct Case {
    bool server_answers_the_cancel;
    const char* said;
  };
  const Case cases[] = {
      {true, "Conversión interrumpida: no se confirmó nada; la transacción fue revertida."},
      {false, "Conversión interrumpida: la conexión se cerró sin confirmar; el servidor revierte la transacción."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    peer_.ClearBehaviour();
    test::AnswerConversion(peer_);
    peer_.EmulateMicrosoftDriver(true);
    peer_.HoldBatchesContaining(u"McursorCA");
    peer_.IgnoreAttentions(!c.server_answers_the_cancel);
    const int batches_before = test::BatchesWith(peer_, u"McursorCA");
    ProcessOptions options = WineOptions();
    options.limit = std::chrono::seconds(180);
    test::BackgroundProcess program(TORVA_WINE64, ProgramCommand({"--execute", "--yes"}), options, false);
    for (int i = 0; i < 2400 && test::BatchesWith(peer_, u"McursorCA") == batches_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(test::BatchesWith(peer_, u"McursorCA"), batches_before + 1);
    program.Signal(SIGINT);
    if (!c.server_answers_the_cancel) {
      // The operator presses again until the program gives up on the server.
      const int open_before = peer_.open_connections();
      for (int i = 0; i < 60 && !peer_.WaitForOpenConnections(open_before - 1, std::chrono::seconds(1)); ++i) {
        program.Signal(SIGINT);
      }
    }
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 130) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("Proceso concluido!")));
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, std::chrono::seconds(60)));
    EXPECT_EQ(test::BatchesWith(peer_, CommitStatement()), 0);
    EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
    peer_.ReleaseHeldBatches();
  }
}

TEST_F(WineProgramTest, TheProviderPicksAnInstalledWindowsDriver) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> drivers;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"18 before 17", {{kDriver17, false}, {kDriver18, true}, {kBuiltInDriver, false}}, {}},
      {"17 without 18", {{kDriver17, true}, {kBuiltInDriver, false}}, {}},
      {"only the built-in driver", {{kBuiltInDriver, true}}, {}},
      {"SQLOLEDB takes the built-in driver",
       {{kDriver18, false}, {kBuiltInDriver, true}}, {"sqloledb"}},
  };
  WriteConfig();
  test::AnswerConversion(peer_);
  for (const Case& c : cases) {
    // Each run converts a database restored from before the last one.
    peer_.DropExtendedProperties(u"ADMDB");
    RegisterDrivers(c.drivers);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--execute", "--yes"});
    const ProcessResult result = RunProgram(arguments);
    EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.err;
  }
  EXPECT_EQ(ConversionBatches().size(), std::size(cases));
}

TEST_F(WineProgramTest, TorvaOdbcDriverOverridesTheChoice) {
  WriteConfig();
  test::AnswerConversion(peer_);
  // Only the named driver works; FreeTDS's own keywords select TDS 7.1.
  RegisterDrivers({{kDriver18, false}, {kBuiltInDriver, false}, {"FreeTDS", true}});
  ProcessOptions options;
  options.env["TORVA_ODBC_DRIVER"] = "FreeTDS";
  const ProcessResult result = RunProgram({"SQLOLEDB", "--execute", "--yes"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  ASSERT_FALSE(peer_.logins().empty());
  EXPECT_EQ(peer_.logins()[0].tds_version, 0x71000001u);
}

TEST_F(WineProgramTest, WithoutConfirmationNothingIsConverted) {
  WriteConfig();
  const ProcessResult result = RunProgram({"--execute"});  // standard input is no console
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Está seguro de realizar ésta operación (s/n): \r\n"));
  EXPECT_TRUE(ConversionBatches().empty());
}

TEST_F(WineProgramTest, RefusedLoginExitsFourWithTheDriversReason) {
  WriteConfig();
  peer_.RefuseLogins(true);
  const ProcessResult result = RunProgram({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!\r\n"));
  EXPECT_THAT(result.err, HasSubstr("Login failed for user 'torva'"));
  EXPECT_TRUE(ConversionBatches().empty());
  // What was tried, never the password, before the driver's reason.
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!\r\nSe intentó conectar con:\r\n  Servidor: 127.0.0.1," +
                                    std::to_string(peer_.port()) + "\r\n  Base de datos: ADMDB\r\n  Usuario: torva\r\n"));
  EXPECT_LT(result.err.find("Motivo: "), result.err.find("Login failed"));
  EXPECT_THAT(result.err, testing::Not(HasSubstr("clave")));
}

TEST_F(WineProgramTest, FailedBatchExitsOneRollsBackAndLeavesTheDump) {
  WriteConfig();
  test::AnswerConversion(peer_);
  peer_.FailBatchesContaining(u"McursorCA");
  const ProcessResult result = RunProgram({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("ERROR EN LA EJECUCION DEL COMANDO\r\n"));
  EXPECT_THAT(result.err, HasSubstr("Invalid object name"));
  const std::vector<test::TransactionEvent> events = peer_.transactions();
  EXPECT_EQ(std::find(events.begin(), events.end(), test::TransactionEvent::kCommit), events.end());
  const std::vector<fs::path> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_THAT(dumps[0].filename().string(),
              testing::MatchesRegex("ERRORQRY[0-9]{4}_[0-9]{2}_[0-9]{2}\\.SQL"));
  EXPECT_THAT(result.err, HasSubstr(WinePath(dumps[0])));
  // The batch without the date-format line, every line ended by CR LF.
  StringList expected;
  expected.SetText(BuildConversionScript(false));
  EXPECT_EQ(test::ReadBytes(dumps[0]), ToUtf8(expected.Text()));
}

TEST_F(WineProgramTest, NoConfigurationExitsThreeWithoutConnecting) {
  const ProcessResult result = RunProgram({"--execute", "--yes"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_THAT(result.err, HasSubstr("No hay parámetros de conexión"));
  EXPECT_EQ(peer_.connections_accepted(), 0);
}

TEST_F(WineProgramTest, PreviewListsThePairsWithTheirRowsAndTotals) {
  WriteConfig();
  test::AnswerConversion(peer_);
  const ProcessResult result = RunProgram({"--preview"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The header, then table, column, rows, total now, total after; lines of
  // a Windows program.
  EXPECT_EQ(result.out,
            "tabla\tcolumna\tfilas\ttotal_actual\ttotal_despues\r\n"
            "SACLIE\tSaldo\t3\t300000.0000\t3.0000\r\n"
            "SACLIE\tCredito\t3\t0.00\t0.00\r\n"
            "SAFACT\tMonto\t2\t250000.00\t2.50\r\n");
  EXPECT_TRUE(ConversionBatches().empty());
}

// Every usage error and the usage text speak Spanish, as the Linux
// program's do.
TEST_F(WineProgramTest, UsageHelpAndVersion) {
  const std::vector<std::vector<std::string>> usage_errors = {
      {"--bogus"},           {"-S", "host"},          {"--yes"},           {"--again"},
      {"--small-values"},    {"--no-header"},         {"--database=X"},    {"--execute", "--preview"},
      {"--script"},          {"--script", "--execute"}, {"--directory="},  {"-C"},
      {"--preview", "--database"}, {"--preview", "--database=1x"}};
  for (const std::vector<std::string>& arguments : usage_errors) {
    const ProcessResult result = RunProgram(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments[0];
    EXPECT_FALSE(result.err.empty()) << arguments[0];
    EXPECT_TRUE(result.out.empty()) << result.out;
    for (const std::string& line : LinesOf(result.err)) {
      EXPECT_THAT(test::EnglishWordsIn(line), testing::IsEmpty()) << line;
    }
  }
  // -C to a folder that does not exist names it and the system's reason.
  const ProcessResult no_folder = RunProgram({"-C", "C:\\torva-no-such-folder", "--script", "x.sql"});
  EXPECT_EQ(no_folder.exit_code, 2);
  EXPECT_THAT(no_folder.err, HasSubstr("No se puede entrar en la carpeta C:\\torva-no-such-folder: "));
  EXPECT_TRUE(no_folder.out.empty()) << no_folder.out;
  const ProcessResult help = RunProgram({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // The options and exit codes of every build, and what this one reads of
  // Windows: the registry's 32-bit view, TEMP, the Windows drivers.
  for (const char* part : {"--execute", "--rehearse", "--preview", "--script", "--small-values", "--database",
                           "--no-header", "--one-pass", "--include-negatives", "3  no hay configuración utilizable",
                           "8  la respuesta a la confirmación se perdió", "9  la carpeta temporal",
                           "10  con --small-values y --yes hay montos negativos",
                           "130  interrumpido (Ctrl-C o Ctrl-Break)", "HKEY_LOCAL_MACHINE", "vista de 32 bits",
                           "TEMP", "TORVA_ODBC_DRIVER", "ODBC Driver 18 for SQL Server",
                           "ODBC Driver 17 for SQL Server", "SQL Server"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
  // Nothing of what the Linux program reads in their place, nor its signals.
  for (const char* linux_only : {"WINEPREFIX", "TORVA_REGISTRY", "TORVA_ACP", "DISPLAY", "TMPDIR", "FreeTDS",
                                 "unixODBC", "QT_QPA_PLATFORM", "SIGHUP", "129"}) {
    EXPECT_THAT(help.out, testing::Not(HasSubstr(linux_only)));
  }
  for (const std::string& line : LinesOf(help.out)) {
    EXPECT_THAT(test::EnglishWordsIn(line), testing::IsEmpty()) << line;
  }
  const ProcessResult version = RunProgram({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "torva-convertidor 9.0.3.6\r\n");
}

// Against a server that accepts the connection and never answers, the
// program gives up a little after the login time-out, as a failed login,
// even where the driver does not: FreeTDS under Microsoft's driver names
// gets no TDS version and tries one after another, each for the whole
// time-out.
TEST_F(WineProgramTest, AServerThatNeverAnswersTheLoginIsGivenUp) {
  WriteConfig();
  peer_.StaySilent(true);
  ProcessOptions options;
  options.limit = std::chrono::seconds(120);
  const ProcessResult result = RunProgram({"--preview"}, options);
  EXPECT_EQ(result.exit_code, 4) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!\r\n"));
  EXPECT_THAT(result.err, HasSubstr("El servidor no respondió al inicio de sesión en 15 segundos"));
  EXPECT_GE(peer_.connections_accepted(), 1);
  EXPECT_EQ(result.out, "");
}

// On a console every line shows its Spanish letters, whatever wrote it, and
// the target and findings come before the question asked there.
TEST_F(WineProgramTest, AConsoleShowsEveryLineWithItsAccentsInOrder) {
  WriteConfig();
  test::AnswerConversion(peer_);
  const std::string question = "Está seguro de realizar ésta operación (s/n): ";
  const ProcessResult result = RunOnConsole({"--execute"}, question, "s\r");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  SCOPED_TRACE("the terminal received: " + testing::PrintToString(result.err));
  const std::size_t target = result.out.find("Aplicación: ");
  const std::size_t asked = result.out.find(question);
  const std::size_t done = result.out.find("Proceso concluido!");
  EXPECT_NE(target, std::string::npos) << result.out;
  EXPECT_NE(asked, std::string::npos) << result.out;
  EXPECT_NE(done, std::string::npos) << result.out;
  EXPECT_LT(target, asked) << result.out;
  EXPECT_LT(asked, done) << result.out;
  // Bytes of UTF-8 read as the ANSI code page show as "Ã" and the like.
  EXPECT_EQ(result.out.find("\xC3\x83"), std::string::npos) << result.out;
  EXPECT_EQ(ConversionBatches().size(), 1u);
}

// On a console the line tells which column the server converts now and how
// far the work got, read by a second connection from the server's views.
TEST_F(WineProgramTest, AConsoleShowsTheProgressTheServerTells) {
  WriteConfig();
  test::AnswerConversion(peer_);
  peer_.HoldBatchesContaining(u"McursorCA");
  // The dynamic statement of the third pair, within its batch.
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  // The server answers the batch once the progress was asked twice: the
  // first answer has been shown by then.
  std::thread server([&] {
    for (int i = 0; i < 1200 && test::BatchesWith(peer_, u"dm_exec_requests") < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    peer_.ReleaseHeldBatches();
  });
  const ProcessResult result = RunOnConsole({"--execute", "--yes"}, "\x01 no question", "");
  server.join();
  EXPECT_EQ(result.exit_code, 0) << result.out;
  SCOPED_TRACE("the terminal received: " + testing::PrintToString(result.err));
  // SACLIE's 3 rows twice, then SAFACT's 2: 6 of 8 rows are done.
  EXPECT_THAT(result.out, HasSubstr("Convirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, "));
  EXPECT_THAT(result.out, HasSubstr("Proceso concluido!"));
}

// The registry copy of the fixtures belongs to C:\TORVA\ and decodes to a
// section "X" with SSW=1. It is imported into the prefix's real registry,
// into the view a 32-bit program sees, as the suite writes it.
TEST_F(WineProgramTest, AMissingFileIsRestoredFromTheRealRegistry) {
  const fs::path prefix = TORVA_WINE_PREFIX;
  const fs::path install = prefix / "drive_c" / "TORVA";
  fs::remove_all(install);
  fs::create_directories(install);
  const std::string key = "HKLM\\Software\\Microsoft\\QOLM Script Language provider";
  ProcessOptions in_test_folder;
  in_test_folder.working_folder = folder_.path().string();
  const ProcessResult imported = RunUnderWine(
      {"reg", "import", WinePath(fs::path(TORVA_FIXTURES_DIR) / "registry" / "regedit5-export.reg"), "/reg:32"},
      in_test_folder);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  ProcessOptions in_install;
  in_install.working_folder = install.string();
  const ProcessResult result = RunProgram({"--execute", "--yes"}, in_install);
  RunUnderWine({"reg", "delete", key, "/f", "/reg:32"}, in_test_folder);
  // The copy names no server: the file is restored, the connection fails.
  EXPECT_EQ(result.exit_code, 4) << result.err;
  const std::string restored = test::ReadBytes(install / "TORVA.CFG");
  fs::remove_all(install);
  ASSERT_GT(restored.size(), 2u);
  EXPECT_EQ(restored.substr(restored.size() - 2), "\r\n");
  StringList plain;
  plain.SetText(ScrambleText(platform_.code_page.Decode(restored.substr(0, restored.size() - 2))));
  EXPECT_EQ(plain.entries(), (std::vector<std::u16string>{u"[X]", u"SSW=1"}));
}

}  // namespace
}  // namespace torva
