// --execute as a process against the TDS peer, after the checks: what the
// console says of a conversion that commits, is refused or does not add up,
// the elapsed-time line on a terminal, and Ctrl-C or a hang-up during the
// batch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/program_texts.h"
#include "common/unicode.h"
#include "conversion/server_queries.h"
#include "support/background_process.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using test::TransactionEvent;
using testing::HasSubstr;
using testing::Not;

class ReconciledConsoleTest : public testing::Test {
 protected:
  ReconciledConsoleTest() {
    installation_.WriteConfig(peer_.port());
    test::AnswerPreflight(peer_);
  }

  ProcessOptions Options() const { return installation_.Options(); }

  std::vector<std::string> Tempo() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation_.tempo())) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Has(TransactionEvent event) const {
    const auto events = peer_.transactions();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

TEST_F(ReconciledConsoleTest, ACommittedConversionNamesItsReport) {
  test::AnswerConversion(peer_);
  const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> files = Tempo();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(fs::path(files[0]).filename().string(), testing::MatchesRegex("CONVERSION[0-9]{8}_[0-9]{6}\\.TXT"));
  EXPECT_THAT(result.err, HasSubstr("Informe de la conversión: " + files[0] + "\nProceso concluido!\n"));
  // And on standard output, alone, for a script to pick up.
  EXPECT_EQ(result.out, files[0] + "\n");
  EXPECT_THAT(test::ReadBytes(files[0]), HasSubstr("SAFACT\tMonto\t2\t250000.00\t2.50\r\n"));
  // The record was written before the commit, on the same connection.
  const auto commits = peer_.commit_positions();
  ASSERT_EQ(commits.size(), 1u);
  const auto batches = peer_.batches();
  const auto record = std::find_if(batches.begin(), batches.end(), [](const std::u16string& b) {
    return b.find(u"sp_addextendedproperty") != std::u16string::npos;
  });
  ASSERT_NE(record, batches.end());
  EXPECT_LT(static_cast<std::size_t>(record - batches.begin()), commits[0]);
  // And it is in the books, named as the report.
  const std::vector<test::ExtendedProperty> kept = peer_.ExtendedProperties(u"ADMDB");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ("CONVERSION" + ToUtf8(kept[0].name.substr(17)) + ".TXT", fs::path(files[0]).filename().string());
}

TEST_F(ReconciledConsoleTest, RefusalsAndTotalsThatDifferCommitNothing) {
  struct Case {
    const char* what;
    test::ConversionAnswers answers;
    int exit_code;
    bool batch_sent;
    std::vector<std::string> said;
    bool dumped;
  };
  test::ConversionAnswers locked;
  locked.lock_granted = false;
  test::ConversionAnswers differs;
  differs.columns[2].after = u"2.49";
  const Case cases[] = {
      {"lock taken", locked, 7, false,
       {"Conversión rechazada: otra conversión de esta base de datos está en curso", "No se convirtió nada."},
       false},
      {"totals differ", differs, 1, true,
       {"Conversión revertida: los totales no cuadran en SAFACT.Monto (esperado 2.50, obtenido 2.49)",
        "Lote guardado en: "},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    for (const std::string& name : Tempo()) fs::remove(name);
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_, c.answers);
    const int batches_before = test::BatchesWith(peer_, u"McursorCA");
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    for (const std::string& said : c.said) EXPECT_THAT(result.err, HasSubstr(said));
    EXPECT_THAT(result.err, Not(HasSubstr("Proceso concluido!")));
    EXPECT_EQ(test::BatchesWith(peer_, u"McursorCA") - batches_before, c.batch_sent ? 1 : 0);
    EXPECT_TRUE(peer_.commit_positions().empty());
    // The dump's name is looked for below: without it the case ends here.
    const std::vector<std::string> files = Tempo();
    ASSERT_EQ(files.size(), c.dumped ? 1u : 0u);
    if (c.dumped) {
      EXPECT_THAT(result.err, HasSubstr(files[0]));
    }
  }
}

// The answer to the commit is lost: the record, read on a new connection,
// settles whether the conversion happened, and says so when even that
// cannot be read.
TEST_F(ReconciledConsoleTest, ACommitLostOnTheWayIsSettledByTheRecord) {
  enum class Fate { kAfterCommitting, kBeforeCommitting, kRecordUnreadable };
  struct Case {
    Fate fate;
    int exit_code;
    const char* said;
  };
  for (const Case& c : {Case{Fate::kAfterCommitting, 0, "la conversión SÍ quedó confirmada"},
                        Case{Fate::kBeforeCommitting, 1, "la conversión NO quedó confirmada: ningún monto cambió"},
                        Case{Fate::kRecordUnreadable, 8, "no se pudo comprobar desde una sesión nueva"}}) {
    SCOPED_TRACE(c.said);
    peer_.ClearBehaviour();
    peer_.DropExtendedProperties(u"ADMDB");
    for (const std::string& name : Tempo()) fs::remove(name);
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
    if (c.fate == Fate::kAfterCommitting) {
      peer_.DropConnectionAfterCommit(true);
    } else {
      peer_.DropConnectionAtCommit(true);
    }
    // The program's own login gets in; the one that would look for the
    // record does not.
    if (c.fate == Fate::kRecordUnreadable) peer_.RefuseLoginsAfter(1);
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Se perdió la conexión durante la confirmación"));
    EXPECT_THAT(result.err, HasSubstr(c.said));
    // A report and the closing message only for a conversion in the books.
    const bool committed = c.fate == Fate::kAfterCommitting;
    EXPECT_EQ(result.err.find("Proceso concluido!") != std::string::npos, committed);
    EXPECT_EQ(result.err.find("Informe de la conversión: ") != std::string::npos, committed);
    if (c.fate == Fate::kRecordUnreadable) {
      EXPECT_THAT(result.err, HasSubstr("busque el registro TORVA_CONVERSION_"));
    }
  }
}

// After a commit the server did not keep, the confirmation never waits for
// ever on the conversion's own record. A refused COMMIT whose rollback fails
// too (the connection, lent by the console, alive) leaves the transaction
// open: the program closes that connection, so the server ends it, and the
// record's absence is read. A commit lost while the server keeps its
// transaction open (a session it has not yet seen go) holds the record:
// the confirmation waits minutes, far more than the 30 s a statement gets
// by default, and then says the outcome is unknown and which record to
// look for. The peer's lock waits run a thousand times faster here. A
// driver manager that pools connections may hand the conversion's own
// session, its transaction open, to the confirmation: the refusal is still
// read as one. (A lost connection is never pooled.)
TEST_F(ReconciledConsoleTest, TheConfirmationEndsEvenWhenTheConversionsTransactionStaysOpen) {
  using namespace std::chrono_literals;
  enum class Fate { kRefusedAndNotRolledBack, kLostAndKeptOpen };
  struct Case {
    Fate fate;
    bool pooled;
    int exit_code;
    const char* said;
  };
  peer_.ShortenLockWaits(1000);
  const test::TempFolder pooling;
  test::WriteBytes(pooling / "odbcinst.ini", "[ODBC]\nPooling=Yes\n\n[FreeTDS]\nDriver=libtdsodbc.so\nCPTimeout=300\n");
  // unixODBC 2.3.11 (Debian 12's) loses the two iconv descriptors of a
  // connection handle that takes over a pooled connection (its issue 111,
  // mended in 2.3.12): the leak checker of the sanitized build is told to
  // pass over leaks allocated inside the driver manager in that run alone,
  // with whole stacks (the fast unwinder stops in the C library's iconv).
  test::WriteBytes(pooling / "lsan.supp", "leak:libodbc.so.2\n");
  const auto joined = [](const char* name, const std::string& more) {
    const char* inherited = std::getenv(name);
    return inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" + more : more;
  };
  const std::string pooled_lsan = joined("LSAN_OPTIONS", "suppressions=" + (pooling / "lsan.supp").string());
  const std::string pooled_asan = joined("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  // The lost case comes last: its session keeps the transaction open.
  for (const Case& c :
       {Case{Fate::kRefusedAndNotRolledBack, false, 1, "la conversión NO quedó confirmada: ningún monto cambió"},
        Case{Fate::kRefusedAndNotRolledBack, true, 1, "la conversión NO quedó confirmada: ningún monto cambió"},
        Case{Fate::kLostAndKeptOpen, false, 8, "y una sesión nueva esperó 5 minutos el registro TORVA_CONVERSION_"}}) {
    SCOPED_TRACE(c.said);
    SCOPED_TRACE(c.pooled ? "pooled connections" : "no pooling");
    peer_.ClearBehaviour();
    peer_.DropExtendedProperties(u"ADMDB");
    for (const std::string& name : Tempo()) fs::remove(name);
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
    if (c.fate == Fate::kRefusedAndNotRolledBack) {
      peer_.FailBatchesContaining(u"COMMIT TRANSACTION", 9002,
                                  u"The transaction log for database 'ADMDB' is full due to 'ACTIVE_TRANSACTION'.");
      // The closing rollback of the conversion's connection fails too.
      peer_.FailBatchesContaining(u"ROLLBACK TRANSACTION", 9002,
                                  u"The transaction log for database 'ADMDB' is full due to 'ACTIVE_TRANSACTION'.");
    } else {
      peer_.SettleCommitAfterDrop(10min);
    }
    ProcessOptions options = Options();
    options.limit = 120s;  // a confirmation that waits for ever is killed
    if (c.pooled) {
      options.env["ODBCSYSINI"] = pooling.path().string();
      options.env["LSAN_OPTIONS"] = pooled_lsan;
      options.env["ASAN_OPTIONS"] = pooled_asan;
    }
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_THAT(result.err, Not(HasSubstr("Proceso concluido!")));
    // The confirming read waited under a lock time-out of its own: finite,
    // and longer than a statement's 30 s.
    const std::vector<std::u16string> batches = peer_.batches();
    const auto confirming = std::find_if(batches.rbegin(), batches.rend(), [](const std::u16string& batch) {
      return batch.find(u"REPEATABLE READ") != std::u16string::npos;
    });
    ASSERT_NE(confirming, batches.rend());
    const std::size_t at = confirming->find(u"SET LOCK_TIMEOUT ");
    ASSERT_NE(at, std::u16string::npos) << ToUtf8(*confirming);
    const long long wait_ms = std::stoll(ToUtf8(confirming->substr(at + 17, 12)));
    EXPECT_GT(wait_ms, 30000);
    if (c.fate == Fate::kRefusedAndNotRolledBack) {
      // The server ended the conversion's session: nothing left open.
      EXPECT_TRUE(peer_.WaitForOpenConnections(0, 30s));
      EXPECT_EQ(peer_.sessions_in_transaction(), 0);
      EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
    }
  }
}

// Two operators at once: the second is told at once that a conversion is
// running, instead of waiting silently for the whole of the first.
TEST_F(ReconciledConsoleTest, ASecondConversionOfTheDatabaseIsRefusedWhileTheFirstRuns) {
  test::AnswerConversion(peer_);
  // The first conversion's batch is held on the server until the test ends.
  peer_.DelayBatchesContaining(u"McursorCA", std::chrono::seconds(120));
  test::BackgroundProcess first(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), false);
  ASSERT_TRUE(peer_.WaitForBatchContaining(u"McursorCA", std::chrono::seconds(60)));
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult second = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(second.exit_code, 7) << second.err;
  // Its checks find the first one at work, and it stops before any question.
  EXPECT_THAT(second.err, HasSubstr("RIESGO: Conversiones anteriores: no se pudo verificar: otra conversión de "
                                    "esta base de datos está en curso\n"));
  EXPECT_THAT(second.err, HasSubstr("Conversión rechazada: otra conversión de esta base de datos está en curso"));
  EXPECT_EQ(test::BatchesWith(peer_, u"McursorCA"), 1);
  std::printf("[ info ] the second conversion was refused after %lld ms\n", static_cast<long long>(took.count()));
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait().exit_code, 130);
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
}

TEST_F(ReconciledConsoleTest, AnInterruptOrAHangUpDuringTheBatchRollsBack) {
  struct Case {
    int signal_number;
    int exit_code;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal_number);
    peer_.ClearBehaviour();
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
    peer_.DelayBatchesContaining(u"McursorCA", std::chrono::seconds(60));
    const int attentions = peer_.attentions();
    const int batches_before = test::BatchesWith(peer_, u"McursorCA");
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), false);
    // The batch is on the server: now the operator gives up.
    for (int i = 0; i < 200 && test::BatchesWith(peer_, u"McursorCA") == batches_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(test::BatchesWith(peer_, u"McursorCA"), batches_before + 1);
    program.Signal(c.signal_number);
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Conversión interrumpida: no se confirmó nada; la transacción fue revertida."));
    EXPECT_THAT(result.err, Not(HasSubstr("Proceso concluido!")));
    // Not on a terminal: no elapsed-time line.
    EXPECT_THAT(result.err, Not(HasSubstr("Convirtiendo")));
    EXPECT_EQ(peer_.attentions(), attentions + 1);
    EXPECT_TRUE(Has(TransactionEvent::kRollback));
    EXPECT_TRUE(peer_.commit_positions().empty());
    // The record went in before the batch, and went with the rollback.
    EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
  }
}

// From the commit on, an interrupt, a hang-up, a request to terminate, and
// every other signal that would end the program waits: the program confirms
// the commit, writes the report, says so, and ends as that outcome says.
// Each signal is sent while the server holds the commit, and while it holds
// the confirmation's read.
TEST_F(ReconciledConsoleTest, ASignalAfterTheCommitWaitsForTheOutcome) {
  struct Moment {
    const char* what;
    std::u16string held;
  };
  const Moment moments[] = {{"at the commit", CommitStatement()}, {"at the confirmation", u"REPEATABLE READ"}};
  // Every signal from outside whose default ends a process, but SIGPIPE
  // (below) and SIGKILL, which nothing can hold.
  const int held[] = {SIGINT,  SIGHUP,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGSTKFLT, SIGXCPU,
                      SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  for (const Moment& moment : moments) {
    for (int signal_number : held) {
      SCOPED_TRACE(std::string(moment.what) + ", signal " + std::to_string(signal_number));
      peer_.ClearBehaviour();
      peer_.DropExtendedProperties(u"ADMDB");
      for (const std::string& name : Tempo()) fs::remove(name);
      test::AnswerPreflight(peer_);
      test::AnswerConversion(peer_);
      peer_.HoldBatchesContaining(moment.held);
      const int held_before = test::BatchesWith(peer_, moment.held);
      test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), false);
      for (int i = 0; i < 1200 && test::BatchesWith(peer_, moment.held) == held_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_EQ(test::BatchesWith(peer_, moment.held), held_before + 1);
      program.Signal(signal_number);
      peer_.ReleaseHeldBatches();
      const ProcessResult result = program.Wait();
      EXPECT_EQ(result.exit_code, 0) << result.err;
      // The operator is told why the program goes on.
      EXPECT_THAT(result.err, HasSubstr(std::string(texts::kInterruptHeld) + "\n"));
      EXPECT_THAT(result.err, HasSubstr("Informe de la conversión: "));
      EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
      EXPECT_EQ(Tempo().size(), 1u);
      EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
    }
  }
}

// A committed conversion exits 0 whatever becomes of its output: piped into
// a program that has already ended ("| true"), the report's path is lost
// with the closed pipe, not the program's end, and nothing is said of an
// interrupt.
TEST_F(ReconciledConsoleTest, ACommittedConversionEndsWellWhenItsOutputIsAClosedPipe) {
  test::AnswerConversion(peer_);
  ProcessOptions options = Options();
  options.output_unread = true;
  const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  EXPECT_THAT(result.err, Not(HasSubstr(texts::kInterruptHeld)));
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
  const std::vector<std::string> reports = Tempo();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GT(fs::file_size(reports[0]), 0u);
}

// A server that does not answer the cancel: a later interrupt or hang-up,
// once the cancel has gone unanswered for a few seconds, closes the
// connection (the server then rolls the transaction back) and ends the
// program, saying so.
TEST_F(ReconciledConsoleTest, AServerThatIgnoresTheCancelIsGivenUpOnAnotherInterrupt) {
  struct Case {
    int signal_number;
    int exit_code;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal_number);
    peer_.ClearBehaviour();
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
    peer_.HoldBatchesContaining(u"McursorCA");
    peer_.IgnoreAttentions(true);
    const int batches_before = test::BatchesWith(peer_, u"McursorCA");
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), false);
    for (int i = 0; i < 1200 && test::BatchesWith(peer_, u"McursorCA") == batches_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(test::BatchesWith(peer_, u"McursorCA"), batches_before + 1);
    // The operator presses again until the program gives up on the server.
    const int open_before = peer_.open_connections();
    for (int i = 0; i < 60 && peer_.open_connections() == open_before; ++i) {
      program.Signal(c.signal_number);
      peer_.WaitForOpenConnections(open_before - 1, std::chrono::seconds(1));
    }
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Conversión interrumpida: la conexión se cerró sin confirmar; el servidor "
                                      "revierte la transacción."));
    EXPECT_THAT(result.err, Not(HasSubstr("Proceso concluido!")));
    EXPECT_TRUE(peer_.WaitForOpenConnections(0, std::chrono::seconds(30)));
    EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
    EXPECT_EQ(peer_.sessions_in_transaction(), 0);
    peer_.ReleaseHeldBatches();
  }
}

// On a terminal the line tells which column the server converts now and
// how far the work got, read by a second connection from the server's
// dynamic views; without VIEW SERVER STATE it says so once and shows the
// time alone.
TEST_F(ReconciledConsoleTest, TheProgressLineTellsThePairTheServerConverts) {
  test::AnswerConversion(peer_);
  peer_.HoldBatchesContaining(u"McursorCA");
  // The dynamic statement of the third pair, within its batch.
  const std::u16string statement = u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)";
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"}, {{statement, u"0", u"-1"}});
  test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
  // SACLIE's 3 rows twice, then SAFACT's 2: 6 of 8 rows are done.
  EXPECT_TRUE(program.WaitForErrors("\rConvirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, ",
                                    std::chrono::seconds(60)))
      << program.ErrorsSoFar();
  peer_.ReleaseHeldBatches();
  const ProcessResult result = program.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr(" transcurrido, faltan ~"));
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  // The progress came from the conversion's own session, asked by another.
  const std::vector<std::u16string> batches = peer_.batches();
  EXPECT_TRUE(std::any_of(batches.begin(), batches.end(), [](const std::u16string& b) {
    return b.find(u"WHERE r.session_id = ") != std::u16string::npos;
  }));

  // Without the permission the server's version asks for, the server shows
  // the reader no row (the peer hides the row set above), and a view that
  // refuses the reader with an error all the same: said once, then the time
  // alone.
  struct Case {
    const char* name;
    std::u16string version;
    bool granted;
    bool refused;
    std::string said;
  };
  const Case cases[] = {
      {"2019 without VIEW SERVER STATE", u"15.0.4153.1", false, false, "sin permiso VIEW SERVER STATE"},
      {"2022 without VIEW SERVER PERFORMANCE STATE", u"16.0.1000.6", false, false,
       "sin permiso VIEW SERVER PERFORMANCE STATE"},
      {"the view refuses the reader", u"15.0.4153.1", true, true, "sin permiso VIEW SERVER STATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearBehaviour();
    peer_.DropExtendedProperties(u"ADMDB");
    peer_.SetServerVersion(c.version);
    test::PreflightAnswers answers;
    answers.view_server_state = c.granted;
    test::AnswerPreflight(peer_, answers);
    test::AnswerConversion(peer_);
    peer_.HoldBatchesContaining(u"McursorCA");
    peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"}, {{statement, u"0", u"-1"}});
    if (c.refused) {
      peer_.FailBatchesContaining(u"sys.dm_exec_requests", 300,
                                  u"VIEW SERVER STATE permission was denied on object 'server', database 'master'.");
    }
    const int asked_before = test::BatchesWith(peer_, u"sys.dm_exec_requests");
    test::BackgroundProcess blind(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
    EXPECT_TRUE(blind.WaitForErrors(c.said + ": se muestra solo el tiempo", std::chrono::seconds(60)))
        << blind.ErrorsSoFar();
    EXPECT_TRUE(blind.WaitForErrors("\rConvirtiendo... 00:0", std::chrono::seconds(60)));
    peer_.ReleaseHeldBatches();
    const ProcessResult blind_result = blind.Wait();
    EXPECT_EQ(blind_result.exit_code, 0) << blind_result.err;
    const std::size_t first = blind_result.err.find(c.said);
    EXPECT_EQ(blind_result.err.find(c.said, first + 1), std::string::npos) << "said once";
    EXPECT_THAT(blind_result.err, Not(HasSubstr("Convirtiendo SAFACT")));
    // Told no by the permission, the reader asks the view nothing.
    EXPECT_EQ(test::BatchesWith(peer_, u"sys.dm_exec_requests") - asked_before, c.refused ? 1 : 0);
  }
}

// The server is asked for the progress from the batch's first second on,
// on one connection for every reading: a batch that ends within its first
// second, as a small company's does, costs the server no second connection.
// Whether a child process's batch ended within its own first second cannot
// be told from outside on a busy machine, so a quick batch whose logins are
// counted would prove nothing, or fail for nothing. The program's own clock
// can tell: each reading says the time it was asked at ("00:01
// transcurrido"), taken before its connection is opened. So the batch is
// held until a second reading is shown; the first must say one second at
// least, and the readings together cost one login.
TEST_F(ReconciledConsoleTest, TheProgressIsAskedFromTheFirstSecondOnOverOneConnection) {
  test::AnswerConversion(peer_);
  // The same conversion off a terminal, where nothing is asked: its logins.
  std::size_t logins_before = peer_.logins().size();
  const ProcessResult piped = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options());
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  const std::size_t logins_without_progress = peer_.logins().size() - logins_before;
  peer_.DropExtendedProperties(u"ADMDB");

  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  logins_before = peer_.logins().size();
  test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), true);
  const std::string reading = "\rConvirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, ";
  // Each reading is drawn once: longer than the time alone before it, the
  // first is not written twice over a shorter one.
  const auto readings_shown = [&] {
    const std::string errors = program.ErrorsSoFar();
    int count = 0;
    for (std::size_t at = errors.find(reading); at != std::string::npos; at = errors.find(reading, at + 1)) ++count;
    return count;
  };
  for (int i = 0; i < 1200 && readings_shown() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int shown = readings_shown();
  peer_.ReleaseHeldBatches();
  const ProcessResult result = program.Wait();
  ASSERT_GE(shown, 2) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(peer_.logins().size() - logins_before, logins_without_progress + 1);
  const std::size_t first = result.err.find(reading) + reading.size();
  const std::string asked_at = result.err.substr(first, 5);
  ASSERT_THAT(asked_at, testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]")) << result.err;
  EXPECT_NE(asked_at, "00:00") << "the server was asked within the batch's first second";
}

TEST_F(ReconciledConsoleTest, TheElapsedTimeIsShownOnATerminalOnly) {
  test::AnswerConversion(peer_);
  peer_.DelayBatchesContaining(u"McursorCA", std::chrono::milliseconds(3000));
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    peer_.DropExtendedProperties(u"ADMDB");
    test::BackgroundProcess program(TORVA_PROGRAM, {"--execute", "--yes"}, Options(), terminal);
    const ProcessResult result = program.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
    if (terminal) {
      EXPECT_THAT(result.err, HasSubstr("\rConvirtiendo... 00:00"));
      EXPECT_THAT(result.err, HasSubstr("\rConvirtiendo... 00:02"));
      // Blanked before the next line is written.
      const std::size_t last = result.err.rfind("\rConvirtiendo... ");
      EXPECT_LT(result.err.find("\r" + std::string(21, ' ') + "\r", last), result.err.find("Proceso concluido!"));
    } else {
      EXPECT_THAT(result.err, Not(HasSubstr("Convirtiendo")));
    }
  }
}

// --rehearse: the whole conversion to its proof, then a rollback. It shows
// the table of --preview with the totals the batch actually left, says that
// the conversion would commit and how long it took, leaves a report marked
// ENSAYO, and changes nothing: no commit, no record.
TEST_F(ReconciledConsoleTest, ARehearsalProvesTheConversionAndChangesNothing) {
  test::AnswerConversion(peer_);
  const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"--rehearse", "--yes"}, Options());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "tabla\tcolumna\tfilas\ttotal_actual\ttotal_despues\n"
                        "SACLIE\tSaldo\t3\t300000.0000\t3.0000\nSACLIE\tCredito\t3\t0.00\t0.00\n"
                        "SAFACT\tMonto\t2\t250000.00\t2.50\n");
  EXPECT_THAT(result.err, HasSubstr("Ensayo: la conversión se confirmaría. Se revirtió al final: ningún monto cambió.\n"));
  EXPECT_THAT(result.err, testing::ContainsRegex("Duración del ensayo: [0-9][0-9]:[0-9][0-9]\\.\n"));
  EXPECT_THAT(result.err, Not(HasSubstr("Proceso concluido!")));
  EXPECT_EQ(test::BatchesWith(peer_, u"McursorCA"), 1);
  EXPECT_EQ(test::BatchesWith(peer_, CommitStatement()), 0);
  EXPECT_TRUE(Has(TransactionEvent::kRollback));
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
  const std::vector<std::string> files = Tempo();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(fs::path(files[0]).filename().string(), testing::MatchesRegex("ENSAYO[0-9]{8}_[0-9]{6}\\.TXT"));
  EXPECT_THAT(result.err, HasSubstr("Informe de la conversión: " + files[0] + "\n"));
  const std::string report = test::ReadBytes(files[0]);
  // In the ANSI code page, as every text file of the program.
  EXPECT_EQ(report.rfind("ENSAYO: la conversi\xF3n se ejecut\xF3 entera y se revirti\xF3 al final", 0), 0u) << report;
  EXPECT_THAT(report, HasSubstr("SAFACT\tMonto\t2\t250000.00\t2.50\r\n"));
  // Its record went with the rollback: the report does not send anyone to
  // look for it in the database.
  EXPECT_THAT(report, Not(HasSubstr("Registro en la base de datos")));
  EXPECT_THAT(report, testing::ContainsRegex("\r\nRegistro que escribir\xED"
                                             "a la conversi\xF3n: TORVA_CONVERSION_[0-9]{8}_[0-9]{6} "
                                             "\\(el del ensayo se revirti\xF3 con todo lo dem\xE1s\\)\r\n"));

  // One that would not commit says why, as --execute does, with its code.
  for (const std::string& name : Tempo()) fs::remove(name);
  peer_.ClearBehaviour();
  test::AnswerPreflight(peer_);
  test::ConversionAnswers differs;
  differs.columns[2].after = u"2.49";
  test::AnswerConversion(peer_, differs);
  const ProcessResult refused = test::RunProcess(TORVA_PROGRAM, {"--rehearse", "--yes"}, Options());
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("los totales no cuadran en SAFACT.Monto (esperado 2.50, obtenido 2.49)"));
  EXPECT_THAT(refused.err, Not(HasSubstr("Ensayo: la conversión se confirmaría")));
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
}

// Asked on the terminal, the rehearsal says that it holds the tables.
TEST_F(ReconciledConsoleTest, TheRehearsalsQuestionSaysItHoldsTheTables) {
  test::AnswerConversion(peer_);
  ProcessOptions options = Options();
  options.terminal = test::TerminalOptions{"(s/n): ", "n\n"};
  const ProcessResult run = test::RunProcess(TORVA_PROGRAM, {"--rehearse"}, options);
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_THAT(run.terminal, HasSubstr("las tablas que convierte quedan bloqueadas para los demás. ¿Realizar el "
                                      "ensayo? (s/n): "));
  EXPECT_EQ(test::BatchesWith(peer_, u"McursorCA"), 0);
}

// --database: the configuration's server and credentials, another database
// (a copy restored to rehearse on), named among the target lines; the lock
// and the record are that database's.
TEST_F(ReconciledConsoleTest, ACopyDatabaseIsConvertedInsteadOfTheConfigurations) {
  test::AnswerConversion(peer_);
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{"--preview"}, {"--rehearse", "--yes"}, {"--execute", "--yes"}}) {
    SCOPED_TRACE(mode[0]);
    const std::size_t logins_before = peer_.logins().size();
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--database", "ADMDB_ENSAYO"});
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, arguments, Options());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Base de datos: ADMDB_ENSAYO\n"));
    const std::vector<test::LoginRecord> logins = peer_.logins();
    ASSERT_GT(logins.size(), logins_before);
    for (std::size_t i = logins_before; i < logins.size(); ++i) EXPECT_EQ(logins[i].database, u"ADMDB_ENSAYO");
  }
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB_ENSAYO").size(), 1u);
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
}

}  // namespace
}  // namespace torva
