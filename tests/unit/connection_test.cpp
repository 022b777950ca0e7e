/*
 * Tests two things: how ChooseProvider matches command-line arguments to a provider, and
 * ConnectToServer end to end over a scrambled TORVA.CFG in a temporary install folder. The fixture
 * installs a journal-backed UI, connection and database, plus an empty registry loaded from a
 * REGEDIT4 file, and sets the current folder to D:\work. ConnectToServer reads the named section,
 * reports what is lacking through before_opening, and composes the ADO string into
 * ServerConnectionString. It also sets TempoPath and then opens the connection. The tests check
 * the journal's order and the globals left behind.
 */
#include "config/connection.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "platform/posix/registry_file.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using testing::ElementsAre;

TEST(ChooseProvider, OneLeadingPartOfTheWordAnywhereIsEnough) {
  struct Case {
    std::vector<std::u16string> arguments;
    const char16_t* provider;
  };
  // An argument matches when its text before any =, with blanks trimmed, is a nonempty prefix of
  // SQLOLEDB in any case. The first match anywhere in the list picks SQLOLEDB. Otherwise the
  // result is SQLNCLI11.1, so ".1", a slash, a key before = or an empty key all fall back to it.
  const Case cases[] = {
      {{}, u"SQLNCLI11.1"},
      {{u"SQLOLEDB"}, u"SQLOLEDB"},
      {{u"sqloledb"}, u"SQLOLEDB"},
      {{u"SQLOLEDB=1"}, u"SQLOLEDB"},
      {{u"S"}, u"SQLOLEDB"},
      {{u"SQL"}, u"SQLOLEDB"},
      {{u" sqlol = x"}, u"SQLOLEDB"},
      {{u"SQLOLEDB.1"}, u"SQLNCLI11.1"},
      {{u"/SQLOLEDB"}, u"SQLNCLI11.1"},
      {{u"PROVIDER=SQLOLEDB"}, u"SQLNCLI11.1"},
      {{u"=SQLOLEDB"}, u"SQLNCLI11.1"},
      {{u"--script", u"x.sql", u"SQLOLEDB"}, u"SQLOLEDB"},
      {{u"SQLOLEDB", u"other"}, u"SQLOLEDB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseProvider(c.arguments), c.provider) << (c.arguments.empty() ? "" : ToUtf8(c.arguments[0]));
  }
}

// A temporary installation folder with a scrambled "TORVA.CFG" and no
// registry copy.
class ConnectToServerTest : public testing::Test {
 protected:
  // journal_ is declared first, so the UI, connection and database are bound to a journal that
  // already exists.
  ConnectToServerTest() : ui_(journal_), connection_(journal_), database_(journal_) {
    test::WriteBytes(registry_folder_ / "empty.reg", "REGEDIT4\r\n\r\n");
    // An empty registry file, so no registry copy of the settings is found.
    registry_ = platform::posix::LoadRegistryFile((registry_folder_ / "empty.reg").string(), nullptr);
    platform_.services.ui = &ui_;
    platform_.services.registry = registry_.get();
    platform_.services.database = &database_;
    platform_.Apply();
    BuildCrcTable();
    SetSysPath(FromUtf8(folder_.path().string() + "/"));
    // A marker value, so a test can tell whether TempoPath was written.
    TempoPath = u"start value";
    ServerConnectionString = u"";
    // A Tempo beginning with a backslash is taken on this drive: "\TORVA\TEMPO" becomes
    // "D:\TORVA\TEMPO\", and a blank Tempo becomes "D:\".
    platform_.files.current_folder = u"D:\\work";
  }
  // SysPath is cleared so that a later test does not see this temporary folder.
  ~ConnectToServerTest() override { SetSysPath(u""); }

  void WriteConfig(const std::u16string& plain) {
    StringList file;
    file.Add(ScrambleText(plain));
    file.SaveToFile(ConfigFileName());
  }

  test::Journal journal_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::TempFolder registry_folder_;
  test::FakeUi ui_;
  test::FakeConnection connection_;
  test::FakeDatabase database_;
  std::unique_ptr<platform::Registry> registry_;
};

TEST_F(ConnectToServerTest, ComposesTheStringReadsItBackAndOpens) {
  WriteConfig(u"[ADMIN]\r\nSERVER=SRV01\r\nDATABASE=ADMDB\r\nSSW=1\r\nUSER=\r\nPASSWORD=\r\nTempo=\\TORVA\\TEMPO\r\n");
  EXPECT_TRUE(ConnectToServer(connection_, u"ADMIN"));
  // SSW=1 adds Integrated Security=SSPI, and the empty USER and PASSWORD still appear as empty
  // fields.
  const std::u16string expected =
      u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=;password=;Initial Catalog=ADMDB;"
      u"Data Source=SRV01;Integrated Security=SSPI;";
  // Wait cursor, close of any earlier connection, the string, the open, and then the cursor
  // restored.
  EXPECT_THAT(journal_, ElementsAre("cursor wait", "close", "connection string " + ToUtf8(expected), "open",
                                    "cursor default"));
  EXPECT_EQ(ServerConnectionString, expected);
  EXPECT_EQ(TempoPath, u"D:\\TORVA\\TEMPO\\");
}

TEST_F(ConnectToServerTest, IntegratedSecurityOnlyForAPositiveSsw) {
  struct Case {
    const char16_t* ssw;
    bool integrated;
  };
  // SSW is read as an integer: a positive value, hexadecimal included, turns integrated security
  // on, while zero, negative, empty or non-numeric values leave it off.
  for (const Case& c : {Case{u"1", true}, Case{u"2", true}, Case{u"0x10", true}, Case{u"0", false},
                        Case{u"-1", false}, Case{u"", false}, Case{u"yes", false}}) {
    WriteConfig(u"[admin]\r\nserver=S\r\nssw=" + std::u16string(c.ssw) + u"\r\n");
    ASSERT_TRUE(ConnectToServer(connection_, u"ADMIN"));
    const bool has = ServerConnectionString.find(u"Integrated Security=SSPI;") != std::u16string::npos;
    EXPECT_EQ(has, c.integrated) << ToUtf8(c.ssw);
  }
}

TEST_F(ConnectToServerTest, AbsentSectionGivesEmptyValuesAndStillTries) {
  WriteConfig(u"[OTHER]\r\nSERVER=X\r\n");
  // The refusal makes the open fail.
  connection_.refusal = "no server";
  EXPECT_FALSE(ConnectToServer(connection_, u"ADMIN"));
  EXPECT_EQ(ServerConnectionString,
            u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=;password=;Initial Catalog=;Data Source=;");
  EXPECT_THAT(journal_, testing::Contains("message information ok: Error al conectarse al servidor!"));
  // The cursor is restored last, even after a failed open.
  EXPECT_EQ(journal_.back(), "cursor default");
  // A blank "Tempo" is the root of the current drive.
  EXPECT_EQ(TempoPath, u"D:\\");
}

// The opening is tried whatever the configuration lacks, but what it lacks
// is named first: an empty TORVA.CFG is not a server that is down.
TEST_F(ConnectToServerTest, WhatTheConfigurationLacksIsNamedBeforeTheOpening) {
  struct Case {
    const char* name;
    std::u16string config;
    std::u16string database;  // given on the command line
    std::vector<std::string> gaps;
  };
  const std::string no_tempo = "TORVA.CFG no tiene Tempo: el informe y el volcado van a D:\\";
  // A gap is a missing section or key, not a blank value, except for Tempo, where a blank value
  // also counts. A missing section is one gap in place of one per key. USER is not needed with
  // SSW, and DATABASE is not needed when the command line gives one.
  const Case cases[] = {
      {"complete", u"[ADMIN]\r\nSERVER=S\r\nDATABASE=D\r\nUSER=u\r\nTempo=\\T\r\n", u"", {}},
      {"empty file", u"", u"", {"TORVA.CFG no tiene la sección [ADMIN]"}},
      {"another section", u"[OTHER]\r\nSERVER=X\r\n", u"", {"TORVA.CFG no tiene la sección [ADMIN]"}},
      {"cut after the section", u"[admin]\r\n", u"",
       {"TORVA.CFG no tiene SERVER", "TORVA.CFG no tiene DATABASE", "TORVA.CFG no tiene USER", no_tempo}},
      {"database on the command line", u"[ADMIN]\r\nSERVER=S\r\nUSER=u\r\nTempo=\\T\r\n", u"OTRA", {}},
      {"integrated security needs no login", u"[ADMIN]\r\nSERVER=S\r\nDATABASE=D\r\nSSW=1\r\nTempo=\\T\r\n", u"",
       {}},
      {"blank values are present", u"[ADMIN]\r\nSERVER=\r\nDATABASE=D\r\nUSER=\r\nTempo= \r\n", u"", {no_tempo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    connection_.refusal = "no server";
    journal_.clear();
    ConnectOutcome outcome;
    std::vector<std::string> told;
    // The callback copies the gaps and marks its place in the journal.
    outcome.before_opening = [&](const ConnectOutcome& read) {
      for (const std::u16string& gap : read.gaps) told.push_back(ToUtf8(gap));
      journal_.push_back("told");
    };
    EXPECT_FALSE(ConnectToServer(connection_, u"ADMIN", &outcome, c.database));
    EXPECT_EQ(told, c.gaps);
    EXPECT_EQ(outcome.gaps.size(), c.gaps.size());
    // Told before the opening was tried.
    const auto at = std::find(journal_.begin(), journal_.end(), "told");
    ASSERT_NE(at, journal_.end());
    // The open was tried after the gaps were told.
    EXPECT_NE(std::find(at, journal_.end(), "open"), journal_.end());
  }
}

// The box keeps its text; what was tried and the driver's reason are its
// details.
TEST_F(ConnectToServerTest, AFailedOpeningHasWhatWasTriedAndWhyAsItsDetails) {
  WriteConfig(u"[ADMIN]\r\nSERVER=SRV01\r\nDATABASE=ADMDB\r\n");
  connection_.refusal = "Login failed for user 'torva'.";
  ConnectOutcome outcome;
  EXPECT_FALSE(ConnectToServer(connection_, u"ADMIN", &outcome));
  EXPECT_EQ(outcome.result, ConnectOutcome::Result::kNotConnected);
  const auto box = std::find(journal_.begin(), journal_.end(),
                             "message information ok: Error al conectarse al servidor!");
  ASSERT_NE(box, journal_.end());
  ASSERT_NE(std::next(box), journal_.end());
  // The journal entry after the box holds its details: what was tried, then the driver's reason.
  EXPECT_THAT(*std::next(box), testing::StartsWith("details: Se intentó conectar con:\n  Servidor: "));
  EXPECT_THAT(*std::next(box), testing::EndsWith("\nMotivo: Login failed for user 'torva'."));
}

TEST_F(ConnectToServerTest, PasswordIsInsertedUnchangedAndTheProviderFollowsTheCommandLine) {
  WriteConfig(u"[ADMIN]\r\nUSER=sa\r\nPASSWORD=\"a;b\"\r\n");
  platform_.services.arguments = {u"sqloledb=1"};
  // Apply again so the new arguments reach ChooseProvider.
  platform_.Apply();
  EXPECT_TRUE(ConnectToServer(connection_, u"ADMIN"));
  EXPECT_EQ(ServerConnectionString,
            u"Provider=SQLOLEDB;Persist Security Info=False;User ID=sa;password=a;b;Initial Catalog=;Data Source=;");
}

TEST_F(ConnectToServerTest, NoConfigurationTouchesNothing) {
  // With no config file there is one message instead of an exception, and both globals keep their
  // values.
  EXPECT_FALSE(ConnectToServer(connection_, u"ADMIN"));
  EXPECT_THAT(journal_, ElementsAre("message information ok: No hay parámetros de conexión"));
  EXPECT_EQ(TempoPath, u"start value");
  EXPECT_EQ(ServerConnectionString, u"");
}

TEST_F(ConnectToServerTest, UndefinedPathShowsBothMessages) {
  SetSysPath(u"");
  EXPECT_FALSE(ConnectToServer(connection_, u"ADMIN"));
  // The path message comes first, then the missing-parameters message.
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_THAT(journal_[0], testing::StartsWith("message plain ok: El path de ubicación del enterprise\r"));
  EXPECT_EQ(journal_[1], "message information ok: No hay parámetros de conexión");
}

}  // namespace
}  // namespace torva
