// The checks before a conversion through the real database layer: unixODBC
// and FreeTDS to the TDS peer, which answers the checks' queries.

#include "conversion/preflight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "common/program_identity.h"
#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/server_queries.h"
#include "platform/odbc/odbc_database.h"
#include "support/platform_scope.h"
#include "tds_peer.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

using test::AnswerPreflight;
using test::BatchesWith;
using test::PreflightAnswers;

class PreflightOnServerTest : public testing::Test {
 protected:
  PreflightOnServerTest() {
    platform_.services.database = &database_;
    platform_.Apply();
    ServerConnectionString = u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=sa;password=s3cret;"
                             u"Initial Catalog=ADMDB;Data Source=127.0.0.1," +
                             FromUtf8(std::to_string(peer_.port())) + u";";
  }
  ~PreflightOnServerTest() override { ServerConnectionString.clear(); }

  test::TdsPeer peer_;
  test::PlatformScope platform_;
  platform::odbc::OdbcDatabase database_;
};

TEST_F(PreflightOnServerTest, AServerWithoutRisksPassesEveryCheckOnOneReadOnlyConnection) {
  AnswerPreflight(peer_);
  const PreflightReport report = RunPreflightChecks();
  EXPECT_FALSE(report.HasRisk());
  EXPECT_FALSE(report.earlier_conversion);
  ASSERT_EQ(report.findings.size(), 4u);
  EXPECT_EQ(report.findings[0].text, u"El último respaldo completo terminó el 2026-03-07 13:00:00 en D:\\RESPALDOS\\ADMDB.BAK.");
  EXPECT_EQ(report.findings[3].text,
            u"Registro de transacciones: la conversión escribiría unos 1 MB de registro en una sola transacción (una "
            u"sentencia por columna, con la reserva para revertirla); el registro tiene 512 MB, 504 MB libres, y "
            u"puede crecer 81920 MB más; recuperación FULL, espera para reutilizarse: NOTHING. Caben: hay sitio para "
            u"82424 MB.");
  EXPECT_EQ(report.server_version, u"15.0.2000.5");
  EXPECT_EQ(report.collation, u"SQL_Latin1_General_CP1_CI_AS");
  EXPECT_EQ(report.database, u"ADMDB");
  for (const std::u16string& query :
       {LastFullBackupQuery(), ViewServerStateQuery(), OtherSessionsQuery(), EarlierConversionsQuery(),
        ServerFactsQuery(), LogTablesQuery(), LogIndexesQuery(), LogFilesQuery(), LogReuseQuery()}) {
    EXPECT_EQ(BatchesWith(peer_, query), 1) << ToUtf8(query);
  }
  // Whether a conversion runs, then all the rest in one round trip; then
  // what depends on the server's version and the permission it granted:
  // whether recovery is accelerated (SQL Server 2019 and later), the log's
  // space used and its volume.
  EXPECT_EQ(peer_.batches().size(), 5u);
  EXPECT_EQ(BatchesWith(peer_, ConversionRunningQuery()), 1);
  EXPECT_FALSE(report.conversion_running);
  for (const std::u16string& query : {AcceleratedRecoveryQuery(), LogSpaceUsageQuery(), LogVolumesQuery()}) {
    EXPECT_EQ(BatchesWith(peer_, query), 1) << ToUtf8(query);
  }
  EXPECT_EQ(peer_.connections_accepted(), 1);
  EXPECT_TRUE(peer_.transactions().empty()) << "the checks change nothing";
}

// The console's connection, open already, carries the checks: the same
// queries, once each, and no login of their own; the connection stays open
// for what follows.
TEST_F(PreflightOnServerTest, ChecksOnAnOpenConnectionLogInNoMoreAndLeaveItOpen) {
  AnswerPreflight(peer_);
  std::unique_ptr<platform::DbConnection> connection = database_.CreateConnection();
  connection->SetConnectionString(ServerConnectionString);
  connection->SetConnected(true);
  ASSERT_EQ(peer_.connections_accepted(), 1);

  const PreflightReport report = RunPreflightChecksOn(*connection);
  EXPECT_FALSE(report.HasRisk());
  ASSERT_EQ(report.findings.size(), 4u);
  for (const std::u16string& query :
       {LastFullBackupQuery(), ViewServerStateQuery(), OtherSessionsQuery(), EarlierConversionsQuery()}) {
    EXPECT_EQ(BatchesWith(peer_, query), 1) << ToUtf8(query);
  }
  EXPECT_EQ(peer_.connections_accepted(), 1);
  EXPECT_TRUE(peer_.transactions().empty()) << "the checks change nothing";
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(peer_.open_connections(), 1);

  // A refusal is still a risk with the server's reason.
  peer_.FailBatchesContaining(EarlierConversionsQuery(), 229, u"The SELECT permission was denied.");
  const PreflightReport refused = RunPreflightChecksOn(*connection);
  ASSERT_EQ(refused.findings.size(), 4u);
  EXPECT_TRUE(refused.findings[2].risk);
  EXPECT_NE(ToUtf8(refused.findings[2].text).find("The SELECT permission was denied."), std::string::npos)
      << ToUtf8(refused.findings[2].text);
  EXPECT_EQ(peer_.connections_accepted(), 1);
}

TEST_F(PreflightOnServerTest, TheServerSeesTheProgramByNameAndProcess) {
  AnswerPreflight(peer_);
  RunPreflightChecks();
  ASSERT_EQ(peer_.logins().size(), 1u);
  EXPECT_EQ(peer_.logins()[0].app_name, kApplicationName);
  EXPECT_EQ(peer_.logins()[0].app_name, u"torva-convertidor 9.0.3.6");
  // The query of other sessions leaves out those of this very process,
  // which it knows by the client process id every connection carries.
  EXPECT_EQ(peer_.logins()[0].client_pid, static_cast<std::uint32_t>(getpid()));
}

TEST_F(PreflightOnServerTest, EachRiskAloneIsFound) {
  struct Case {
    const char* what;
    PreflightAnswers answers;
    std::size_t finding;
    std::u16string text;
  };
  PreflightAnswers never;
  never.last_backup.clear();
  PreflightAnswers old;
  old.last_backup = u"2026-03-05 22:00:00";
  PreflightAnswers busy;
  busy.other_sessions = {{u"cajero", u"CAJA1", u"TORVA Enterprise"}};
  PreflightAnswers blind;
  blind.view_server_state = false;
  // Without the permission the list shows nothing of others, whatever it says.
  blind.other_sessions = {{u"cajero", u"CAJA1", u"TORVA Enterprise"}};
  // A log of fixed size needs no volume, which it could not see either.
  blind.log_files = {{u"2", u"65536", u"65536", u"0", u"0", u"1024"}};
  // A fixed-size log of 512 MB, 95 % used: its size would leave room for
  // 1 GB, but only 26 MB are left.
  PreflightAnswers cramped;
  cramped.log_tables = {{u"1001", u"9000000", u"1", u"18", u"0"}};
  cramped.log_files = {{u"2", u"65536", u"65536", u"0", u"0", u"62259"}};
  cramped.log_space_usage = {u"536870912", u"510025728"};

  PreflightAnswers converted;
  converted.records = {{u"TORVA_CONVERSION_20260307_120000",
                        u"fecha=2026-03-07 12:00:00;variante=normal;version=9.0.3.6;login=sa;host=PC1"}};
  const Case cases[] = {
      {"no backup", never, 0, u"La base de datos no tiene ningún respaldo completo."},
      {"an old backup", old, 0,
       u"El último respaldo completo terminó el 2026-03-05 22:00:00 en D:\\RESPALDOS\\ADMDB.BAK, hace más de 24 horas."},
      {"another session", busy, 1,
       u"Hay 1 sesión más en la base de datos:\nlogin cajero, equipo CAJA1, programa TORVA Enterprise"},
      {"no permission to look", blind, 1,
       u"Otras sesiones: no se pudo verificar: el usuario no tiene el permiso VIEW SERVER STATE"},
      {"a log too full", cramped, 3,
       u"Registro de transacciones: la conversión escribiría unos 2229 MB de registro en una sola transacción (una "
       u"sentencia por columna, con la reserva para revertirla); el registro tiene 512 MB, 26 MB libres, y puede "
       u"crecer 0 MB más; recuperación FULL, espera para reutilizarse: NOTHING. No caben: solo hay sitio para 26 "
       u"MB; la conversión fallaría al llenarlo (error 9002) y se revertiría entera, con las tablas bloqueadas "
       u"mientras tanto."},
      // Last, as the record stays. The backup of 13:00 came after it, so
      // only the record is a risk.
      {"an earlier conversion", converted, 2,
       u"Esta base de datos ya fue convertida:\n2026-03-07 12:00:00, variante normal, login sa, equipo PC1, "
       u"versión 9.0.3.6"},
  };
  for (const Case& c : cases) {
    peer_.ClearBehaviour();
    AnswerPreflight(peer_, c.answers);
    const PreflightReport report = RunPreflightChecks();
    ASSERT_EQ(report.findings.size(), 4u) << c.what;
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
      EXPECT_EQ(report.findings[i].risk, i == c.finding) << c.what << ", finding " << i;
    }
    EXPECT_EQ(ToUtf8(report.findings[c.finding].text), ToUtf8(c.text)) << c.what;
    EXPECT_EQ(report.earlier_conversion, c.finding == 2) << c.what;
  }
}

// The log's space used comes from the server's own view of it only with
// the permission it needs, which a suite's login seldom has; otherwise, or
// when the view is refused all the same, from each log file's used pages;
// when neither tells it, the log could not be verified.
TEST_F(PreflightOnServerTest, TheLogsSpaceUsedComesFromItsFilesWithoutThePermission) {
  struct Case {
    const char* what;
    bool view_server_state;
    bool view_refused;  // the permission query says 1, the view refuses all the same
    std::u16string file_used;
    bool risk;
    std::u16string said;
  };
  const Case cases[] = {
      {"no permission, the files tell", false, false, u"62259", true, u"26 MB libres"},
      {"the view refused", true, true, u"62259", true, u"26 MB libres"},
      {"no permission, the files tell nothing", false, false, u"", true,
       u"Registro de transacciones: no se pudo verificar: el servidor no dio el espacio usado del registro"},
      {"no permission, room in the files", false, false, u"1024", false, u"504 MB libres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.ClearBehaviour();
    PreflightAnswers answers;
    answers.view_server_state = c.view_server_state;
    answers.log_tables = {{u"1001", u"9000000", u"1", u"18", u"0"}};
    answers.log_files = {{u"2", u"65536", u"65536", u"0", u"0", c.file_used}};
    // What the server's view would say if asked: plenty of room.
    answers.log_space_usage = {u"536870912", u"8388608"};
    if (c.file_used == u"1024") answers.log_tables = {{u"1001", u"3", u"2", u"44", u"0"}};
    AnswerPreflight(peer_, answers);
    if (c.view_refused) {
      peer_.FailStatementsContaining(LogSpaceUsageQuery(), 300,
                                     u"VIEW SERVER PERFORMANCE STATE permission was denied on object 'server', "
                                     u"database 'master'.");
    }
    const int asked_before = BatchesWith(peer_, LogSpaceUsageQuery());
    const PreflightReport report = RunPreflightChecks();
    ASSERT_GE(report.findings.size(), 4u);
    EXPECT_EQ(report.findings[3].risk, c.risk);
    EXPECT_NE(report.findings[3].text.find(c.said), std::u16string::npos) << ToUtf8(report.findings[3].text);
    EXPECT_EQ(BatchesWith(peer_, LogSpaceUsageQuery()) - asked_before, c.view_server_state ? 1 : 0)
        << "asked only with the permission";
  }
}

TEST_F(PreflightOnServerTest, ABackupBeforeTheLastConversionIsARisk) {
  PreflightAnswers answers;
  answers.records = {{u"TORVA_CONVERSION_20260301_090000", u""}, {u"TORVA_CONVERSION_20260307_133000", u""}};
  AnswerPreflight(peer_, answers);
  const PreflightReport report = RunPreflightChecks();
  EXPECT_TRUE(report.findings[0].risk);
  EXPECT_EQ(report.findings[0].text, u"El último respaldo completo terminó el 2026-03-07 13:00:00 en "
                                     u"D:\\RESPALDOS\\ADMDB.BAK, antes de la "
                                     u"última conversión (2026-03-07 13:30:00).");
}

TEST_F(PreflightOnServerTest, AQueryTheLoginMayNotRunIsARiskWithTheServersReason) {
  AnswerPreflight(peer_);
  peer_.FailBatchesContaining(u"msdb.dbo.backupset", 229,
                              u"The SELECT permission was denied on the object 'backupset', database 'msdb', "
                              u"schema 'dbo'.");
  peer_.FailBatchesContaining(u"sys.extended_properties", 297, u"The user does not have permission to perform this action.");
  const PreflightReport report = RunPreflightChecks();
  ASSERT_EQ(report.findings.size(), 4u);
  EXPECT_TRUE(report.findings[0].risk);
  EXPECT_TRUE(report.findings[0].text.starts_with(u"Respaldo: no se pudo verificar: ")) << ToUtf8(report.findings[0].text);
  EXPECT_NE(report.findings[0].text.find(u"The SELECT permission was denied on the object 'backupset'"),
            std::u16string::npos);
  EXPECT_FALSE(report.findings[1].risk) << "the other checks still ran";
  EXPECT_TRUE(report.findings[2].risk);
  EXPECT_NE(report.findings[2].text.find(u"Conversiones anteriores: no se pudo verificar: "), std::u16string::npos);
  EXPECT_NE(report.findings[2].text.find(u"does not have permission"), std::u16string::npos);
  // Unknown is not "converted before": that is for the record itself to say.
  EXPECT_FALSE(report.earlier_conversion);
}

// Backups count only when they are of this very database: one dropped and
// created again (or restored over) under the same name has another GUID,
// and one attached from copied files keeps the original's GUID under
// another name. A backup to the NUL device restores nothing; a copy-only
// one restores like any other.
TEST_F(PreflightOnServerTest, OnlyTheBackupsOfThisDatabaseCount) {
  PreflightAnswers answers;
  answers.backups_from_server = true;
  AnswerPreflight(peer_, answers);
  peer_.SetServerClock(u"2026-03-07 14:00:00");
  const std::u16string guid = u"5D6F0F2C-9B0B-4C59-A2E1-0A4C4E0B7A11";
  peer_.SetDatabaseGuid(u"ADMDB", guid);
  // The copy ADMDB_COPIA was attached from ADMDB's files: the same GUID.
  peer_.SetDatabaseGuid(u"ADMDB_COPIA", guid);
  struct Case {
    const char* what;
    test::Backup backup;
    std::u16string finding;  // of ADMDB, after this backup
  };
  const Case cases[] = {
      {"an earlier database of the same name", {u"ADMDB", u"0B9E3A55-1111-4A2B-8C3D-9E8F7A6B5C4D", u"D",
                                                u"2026-03-07 13:00:00"},
       u"La base de datos no tiene ningún respaldo completo."},
      {"a log backup", {u"ADMDB", guid, u"L", u"2026-03-07 13:40:00"},
       u"La base de datos no tiene ningún respaldo completo."},
      {"the copy's own backup", {u"ADMDB_COPIA", guid, u"D", u"2026-03-07 13:45:00", u"E:\\COPIA.BAK"},
       u"La base de datos no tiene ningún respaldo completo."},
      {"to the NUL device", {u"ADMDB", guid, u"D", u"2026-03-07 13:50:00", u"nul"},
       u"La base de datos no tiene ningún respaldo completo."},
      {"a full one", {u"ADMDB", guid, u"D", u"2026-03-07 13:30:00", u"D:\\RESPALDOS\\ADMDB.BAK"},
       u"El último respaldo completo terminó el 2026-03-07 13:30:00 en D:\\RESPALDOS\\ADMDB.BAK."},
      {"a later copy-only one", {u"ADMDB", guid, u"D", u"2026-03-07 13:55:00", u"F:\\SOLOCOPIA.BAK", true},
       u"El último respaldo completo terminó el 2026-03-07 13:55:00 en F:\\SOLOCOPIA.BAK (de solo copia)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.AddBackup(c.backup);
    const PreflightReport report = RunPreflightChecks();
    EXPECT_EQ(ToUtf8(report.findings[0].text), ToUtf8(c.finding));
  }
  // The copy, checked as the database it is, is not credited with ADMDB's
  // backups: only its own.
  ServerConnectionString = u"Provider=SQLNCLI11.1;User ID=sa;password=s3cret;Initial Catalog=ADMDB_COPIA;"
                           u"Data Source=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u";";
  EXPECT_EQ(ToUtf8(RunPreflightChecks().findings[0].text),
            "El último respaldo completo terminó el 2026-03-07 13:45:00 en E:\\COPIA.BAK.");
}

// Only names that the bracketed pattern matches are conversions: an
// unbracketed _ would let any character stand for the underscores.
TEST_F(PreflightOnServerTest, APropertyThatOnlyLooksLikeARecordIsNoConversion) {
  AnswerPreflight(peer_);
  peer_.AddExtendedProperty(u"ADMDB", u"TORVAXCONVERSIONX1", u"");
  peer_.AddExtendedProperty(u"ADMDB", u"TORVA_CONVERSIONS", u"");
  const PreflightReport report = RunPreflightChecks();
  EXPECT_FALSE(report.earlier_conversion);
  EXPECT_EQ(report.findings[2].text, u"No hay conversiones anteriores de esta base de datos.");
}

// A conversion in progress holds the lock and its record uncommitted: the
// checks of a second program say so, without reading the records (which
// would wait for it).
TEST_F(PreflightOnServerTest, AConversionInProgressIsFoundWithoutWaitingForIt) {
  AnswerPreflight(peer_);
  std::unique_ptr<platform::DbSession> converting = database_.CreateSession();
  converting->Open(ServerConnectionString);
  converting->Execute(ConversionLockStatement());
  converting->Execute(u"EXEC sys.sp_addextendedproperty @name = N'TORVA_CONVERSION_20260307_140000', @value = N'x'");
  const PreflightReport report = RunPreflightChecks();
  EXPECT_TRUE(report.conversion_running);
  EXPECT_EQ(report.findings[2].text,
            u"Conversiones anteriores: no se pudo verificar: otra conversión de esta base de datos está en curso");
  EXPECT_EQ(BatchesWith(peer_, EarlierConversionsQuery()), 0);
  EXPECT_FALSE(report.findings[0].risk);
  converting->Close();
  EXPECT_FALSE(RunPreflightChecks().conversion_running) << "the lock ended with its session";
}

// A record not yet committed by another session (no conversion of this
// program's) is waited for a moment only: the check says it could not tell.
TEST_F(PreflightOnServerTest, ARecordNotYetCommittedIsWaitedForAMomentOnly) {
  AnswerPreflight(peer_);
  std::unique_ptr<platform::DbSession> converting = database_.CreateSession();
  converting->Open(ServerConnectionString);
  converting->Execute(u"BEGIN TRANSACTION; EXEC sys.sp_addextendedproperty @name = "
                      u"N'TORVA_CONVERSION_20260307_140000', @value = N'x'");
  const PreflightReport report = RunPreflightChecks();
  EXPECT_TRUE(report.findings[2].risk);
  EXPECT_EQ(report.findings[2].text.rfind(u"Conversiones anteriores: no se pudo verificar: ", 0), 0u)
      << ToUtf8(report.findings[2].text);
  EXPECT_NE(report.findings[2].text.find(u"error 1222"), std::u16string::npos) << ToUtf8(report.findings[2].text);
  EXPECT_FALSE(report.earlier_conversion);
  // The other checks answered all the same.
  EXPECT_FALSE(report.findings[0].risk);
  EXPECT_FALSE(report.findings[1].risk);
  converting->Close();
}

}  // namespace
}  // namespace torva
