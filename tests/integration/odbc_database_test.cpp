// The database layer through unixODBC and the FreeTDS driver to the TDS peer.

#include "platform/odbc/odbc_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "platform/error.h"
#include "tds_peer.h"

namespace torva::platform::odbc {
namespace {

using namespace std::chrono_literals;
using test::ExtendedProperty;
using test::LoginRecord;
using test::TdsPeer;
using test::TransactionEvent;

// Only to keep a broken build from hanging; nothing here measures time.
constexpr auto kPatience = 20s;

// The peer's port as text, for the Data Source entry.
std::u16string Port(const TdsPeer& peer) { return FromUtf8(std::to_string(peer.port())); }

// The connection string as the system composes it, for a SQL Server login.
std::u16string Ado(const TdsPeer& peer, const std::u16string& provider = u"SQLNCLI11.1",
                   const std::u16string& password = u"secret") {
  // The password is put in verbatim, so any quoting in it reaches the connection-string parser
  // untouched.
  return u"Provider=" + provider + u";Persist Security Info=False;User ID=sa;password=" +
         password + u";Initial Catalog=ADMDB;Data Source=127.0.0.1," + Port(peer) + u";";
}

// The text of what() if `action` raises DatabaseError; nullopt if it does
// not raise.
template <typename Action>
std::optional<std::string> ErrorOf(Action&& action) {
  // Only DatabaseError is caught. Any other exception leaves the test and fails it.
  try {
    action();
  } catch (const DatabaseError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::vector<TransactionEvent>& events, TransactionEvent event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// database_ is declared after peer_, so it is destroyed first and its connections close while the
// peer still runs.
class OdbcDatabaseTest : public testing::Test {
 protected:
  std::unique_ptr<DbCommand> Command(const std::u16string& text) {
    std::unique_ptr<DbCommand> command = database_.CreateCommand();
    command->SetConnectionString(Ado(peer_));
    // Parameter checking is on by default (see ANewCommandHasTheAdoDefaults). Turning it off lets
    // texts with question marks be sent as written.
    command->SetParamCheck(false);
    command->SetCommandText(text);
    return command;
  }

  // True only when a batch equals the text as a whole.
  bool Received(const std::u16string& text) const {
    const std::vector<std::u16string> batches = peer_.batches();
    return std::find(batches.begin(), batches.end(), text) != batches.end();
  }

  TdsPeer peer_;
  OdbcDatabase database_;
};

struct LoginCase {
  const char* name;
  std::u16string provider;
  std::uint32_t tds_version;
};

// Gives the case's name in failure messages instead of raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class OdbcLogin : public OdbcDatabaseTest, public testing::WithParamInterface<LoginCase> {};

// One login per connection: after the opening exactly one login is recorded and one connection is
// open, and closing brings the open count back to 0.
TEST_P(OdbcLogin, SendsTheCredentialsAndTheProvidersTdsVersion) {
  std::unique_ptr<DbConnection> connection = database_.CreateConnection();
  const std::u16string ado = Ado(peer_, GetParam().provider);
  connection->SetConnectionString(ado);
  connection->SetLoginPrompt(false);
  connection->SetConnected(true);
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectionString(), ado);

  const std::vector<LoginRecord> logins = peer_.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, u"sa");
  EXPECT_EQ(logins[0].password, u"secret");
  EXPECT_EQ(logins[0].database, u"ADMDB");
  EXPECT_EQ(logins[0].tds_version, GetParam().tds_version);
  EXPECT_FALSE(logins[0].integrated_security);
  EXPECT_EQ(peer_.open_connections(), 1);

  connection->SetConnected(false);
  EXPECT_FALSE(connection->Connected());
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
}

// The third case has a lower-case name with a version suffix, and must log in like SQLOLEDB.
INSTANTIATE_TEST_SUITE_P(
    Providers, OdbcLogin,
    testing::Values(LoginCase{"NativeClient11", u"SQLNCLI11.1", 0x74000004},
                    LoginCase{"SqlOledb", u"SQLOLEDB", 0x71000001},
                    LoginCase{"SqlOledbVersioned", u"sqloledb.1", 0x71000001}),
    [](const testing::TestParamInfo<LoginCase>& param) { return std::string(param.param.name); });

// Each case is written as it stands in the ADO string, then compared with what reached the server.
// For example, 'it''s; }{ "ok"' must arrive as it's; }{ "ok", because single quotes enclose the
// value and a doubled one stands for one quote.
TEST_F(OdbcDatabaseTest, PasswordsWithSeparatorsBracesQuotesAndAccentsArriveIntact) {
  struct Case {
    std::u16string written;  // as it stands in the ADO string
    std::u16string password;
  };
  const std::vector<Case> cases = {
      {u"\"a;b\"", u"a;b"},
      {u"x}y", u"x}y"},
      {u"{x}", u"{x}"},
      {u"'it''s; }{ \"ok\"'", u"it's; }{ \"ok\""},
      {u"\" espacios \"", u" espacios "},
      {u"\"a;b}c{d}\"", u"a;b}c{d}"},
      {u"contraseña€", u"contraseña€"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DbConnection> connection = database_.CreateConnection();
    connection->SetConnectionString(Ado(peer_, u"SQLNCLI11.1", c.written));
    const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
    // gtest evaluates the text after << only when the assertion fails, so *error is read only when
    // an error is present.
    ASSERT_FALSE(error) << ToUtf8(c.written) << ": " << *error;
    ASSERT_FALSE(peer_.logins().empty());
    EXPECT_EQ(peer_.logins().back().password, c.password) << ToUtf8(c.written);
  }
}

// The error text carries both the server's message and its number, and the connection stays
// closed.
TEST_F(OdbcDatabaseTest, RefusedLoginRaisesTheServersMessage) {
  peer_.RefuseLogins(true);
  std::unique_ptr<DbConnection> connection = database_.CreateConnection();
  connection->SetConnectionString(Ado(peer_));
  const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "Login failed for user 'sa'")) << *error;
  EXPECT_TRUE(Contains(*error, "18456")) << *error;
  EXPECT_FALSE(connection->Connected());
}

TEST_F(OdbcDatabaseTest, NoServerListeningRaises) {
  std::u16string ado;
  {
    // The peer is destroyed at the end of this block, so its port is released before anyone
    // connects to it.
    TdsPeer gone;
    ado = Ado(gone);
  }
  std::unique_ptr<DbConnection> connection = database_.CreateConnection();
  connection->SetConnectionString(ado);
  const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "SQLSTATE")) << *error;
  EXPECT_FALSE(connection->Connected());

  std::unique_ptr<DbCommand> command = database_.CreateCommand();
  command->SetConnectionString(ado);
  command->SetCommandText(u"SELECT 1");
  // A command with no connection of its own raises as well when it opens one for Execute.
  EXPECT_TRUE(ErrorOf([&] { command->Execute(); }));
}

// Opens a connection to a server that accepts it and never answers. Gives
// the error the opening raised, or nullopt when it still waited after
// `patience`; the server is then taken down so that the opening ends.
std::optional<std::string> LoginErrorFromASilentServer(OdbcDatabase& database,
                                                       std::chrono::seconds patience) {
  // The server is declared before the connection, so on the normal path the connection is
  // destroyed first.
  auto server = std::make_unique<TdsPeer>();
  server->StaySilent(true);
  std::unique_ptr<DbConnection> connection = database.CreateConnection();
  connection->SetConnectionString(Ado(*server));
  // The opening blocks, so it runs on another thread and this one can stop waiting.
  auto opening = std::async(std::launch::async, [&] {
    // A successful opening becomes a text without HYT00, so callers that check for it fail.
    return ErrorOf([&] { connection->SetConnected(true); }).value_or("(se conectó)");
  });
  if (opening.wait_for(patience) != std::future_status::ready) {
    // Destroying the server closes its side, which ends the blocked opening. Only after that can
    // the wait return and the connection, captured by reference, go away.
    server.reset();
    opening.wait();
    return std::nullopt;
  }
  EXPECT_GE(server->connections_accepted(), 1);
  return opening.get();
}

TEST_F(OdbcDatabaseTest, ALoginTheServerNeverAnswersEndsWithTheLoginTimeOut) {
  // A 1 s login time-out, so the test ends in seconds.
  OdbcDatabase database(std::chrono::seconds(1));
  const std::optional<std::string> error = LoginErrorFromASilentServer(database, kPatience);
  ASSERT_TRUE(error) << "still waiting for the login after " << kPatience.count() << " s";
  EXPECT_TRUE(Contains(*error, "HYT00")) << *error;
}

// The one test that waits for the real time-out (about 16 s): what the
// program does on such a server.
TEST_F(OdbcDatabaseTest, TheProgramsLoginTimeOutEndsALoginTheServerNeverAnswers) {
  // Default construction uses the time-out the program itself uses.
  OdbcDatabase database;
  const std::optional<std::string> error = LoginErrorFromASilentServer(database, 60s);
  ASSERT_TRUE(error) << "still waiting for the login after 60 s";
  EXPECT_TRUE(Contains(*error, "HYT00")) << *error;
}

TEST_F(OdbcDatabaseTest, AMalformedConnectionStringRaisesBeforeAnyConnection) {
  std::unique_ptr<DbConnection> connection = database_.CreateConnection();
  // "basura" has no '=', so the string cannot be parsed and no connection is attempted.
  connection->SetConnectionString(u"Provider=SQLOLEDB;Data Source=127.0.0.1;basura");
  const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
  ASSERT_TRUE(error);
  // The message names where the string is wrong, never a value of it: the
  // value could be (part of) the password.
  EXPECT_FALSE(Contains(*error, "basura")) << *error;
  EXPECT_EQ(peer_.connections_accepted(), 0);
}

TEST_F(OdbcDatabaseTest, IntegratedSecurityFailsCleanlyWithoutKerberos) {
  std::unique_ptr<DbConnection> connection = database_.CreateConnection();
  connection->SetConnectionString(u"Provider=SQLNCLI11.1;Integrated Security=SSPI;"
                                  u"Initial Catalog=ADMDB;Data Source=127.0.0.1," +
                                  Port(peer_));
  const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
  ASSERT_TRUE(error) << "a login without a Kerberos ticket cannot succeed";
  EXPECT_FALSE(connection->Connected());
  // A login is recorded only if the driver got as far as sending one. When it fails first, the
  // loop checks nothing.
  for (const LoginRecord& login : peer_.logins()) {
    EXPECT_TRUE(login.integrated_security);
    EXPECT_TRUE(login.user.empty());
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // Keeps the old value if there was one, so the destructor can restore it or remove the variable.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(OdbcDatabaseTest, TheDriverCanBeChosenByPathOrNameFromTheEnvironment) {
  const std::string library = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " is not installed here";
  {
    ScopedEnvironment driver("TORVA_ODBC_DRIVER", library);
    OdbcDatabase database;
    std::unique_ptr<DbConnection> connection = database.CreateConnection();
    connection->SetConnectionString(Ado(peer_));
    const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
    // A full library path names the driver directly.
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(peer_.logins().size(), 1u);
  }
  {
    ScopedEnvironment driver("TORVA_ODBC_DRIVER", "Controlador Inexistente");
    OdbcDatabase database;
    std::unique_ptr<DbConnection> connection = database.CreateConnection();
    connection->SetConnectionString(Ado(peer_));
    const std::optional<std::string> error = ErrorOf([&] { connection->SetConnected(true); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(*error, "Controlador Inexistente")) << *error;
    // The count is still the 1 from the first block, so the unknown driver name fails before any
    // connection reaches the peer.
    EXPECT_EQ(peer_.connections_accepted(), 1);
  }
}

TEST_F(OdbcDatabaseTest, ANewCommandHasTheAdoDefaults) {
  std::unique_ptr<DbCommand> command = database_.CreateCommand();
  EXPECT_EQ(command->CommandTimeout(), 30);
  EXPECT_TRUE(command->ParamCheck());
  EXPECT_FALSE(command->InTransaction());
  EXPECT_EQ(command->ParameterCount(), 0);
  // The connection string is stored verbatim, empty entries included.
  command->SetConnectionString(u"Data Source=x;;");
  EXPECT_EQ(command->ConnectionString(), u"Data Source=x;;");
}

TEST_F(OdbcDatabaseTest, TheServerReceivesTheTextExactly) {
  // Grows past 20 KiB by adding whole lines. The texts below also cover lone '\r', accented
  // letters, question marks in strings and comments, and a character outside the BMP, which takes
  // two UTF-16 units.
  std::u16string big = u"UPDATE Articulos SET Precio = Precio / 166.386\r\n";
  while (big.size() < 20 * 1024) big += u"UPDATE Lineas SET Importe = Importe / 166.386 -- ?\r\n";
  const std::vector<std::u16string> texts = {
      u"UPDATE Clientes SET Nombre = Nombre\rWHERE 1 = 0\r\rSELECT 1",
      u"UPDATE Clientes SET Poblacion = N'Logroño' WHERE Poblacion = N'LOGROÑO'",
      u"SELECT '¿Qué?' AS Pregunta, N'a?b' WHERE 'x' <> '?'",
      u"SELECT [¿Columna?] FROM T /* ¿? */ WHERE c = '€ 𝄞'",
      big,
  };
  for (const std::u16string& text : texts) {
    std::unique_ptr<DbCommand> command = Command(text);
    const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
    EXPECT_FALSE(error) << *error;
    EXPECT_TRUE(Received(text)) << ToUtf8(text.substr(0, 80));
  }
}

TEST_F(OdbcDatabaseTest, AnErrorAnsweredToTheBatchRaisesTheServersMessage) {
  // Only batches containing this text get the error answer.
  peer_.FailBatchesContaining(u"dbo.Inexistente");
  std::unique_ptr<DbCommand> command = Command(u"UPDATE dbo.Inexistente SET a = 1");
  const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "Invalid object name 'dbo.Inexistente'.")) << *error;
  EXPECT_TRUE(Contains(*error, "208")) << *error;
}

// Text of the n-th of the many errors below; the final dot keeps "número 2."
// from matching inside "número 20.".
std::u16string NumberedError(int n) {
  return u"Error número " + FromUtf8(std::to_string(n)) + u".";
}

std::vector<test::ServerError> NumberedErrors(int count) {
  std::vector<test::ServerError> errors;
  // Numbers start at 50001, so error n carries 50000+n.
  for (int n = 1; n <= count; ++n) errors.push_back({50000 + n, NumberedError(n)});
  return errors;
}

// The errors of one statement come in one result; those of several failing
// statements each in a result of its own, read one SQLMoreResults at a time.
struct ErrorLayout {
  const char* name;
  bool one_result_each;
};
// Each layout's name also works as its needle, so the failures set for one layout never match the
// other layout's command text.
const ErrorLayout kErrorLayouts[] = {{"one result", false}, {"a result each", true}};

TEST_F(OdbcDatabaseTest, EveryErrorOfAFailedBatchIsReportedInOrder) {
  for (const ErrorLayout& layout : kErrorLayouts) {
    const std::u16string needle = FromUtf8(layout.name);
    peer_.FailBatchesWithErrors(
        needle,
        {{208, u"Invalid object name 'dbo.Lineas'."},
         {4104, u"The multi-part identifier \"L.Importe\" could not be bound."}},
        layout.one_result_each);
    std::unique_ptr<DbCommand> command = Command(u"UPDATE dbo.Lineas SET Importe = 1 -- " + needle);
    const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
    ASSERT_TRUE(error) << layout.name;
    // The first error must come before the second in the text, and the second's number must appear
    // too.
    const size_t first = error->find("Invalid object name 'dbo.Lineas'.");
    const size_t second = error->find("\"L.Importe\" could not be bound.");
    EXPECT_NE(first, std::string::npos) << layout.name << ": " << *error;
    EXPECT_NE(second, std::string::npos) << layout.name << ": " << *error;
    EXPECT_LT(first, second) << layout.name << ": " << *error;
    EXPECT_TRUE(Contains(*error, "error 4104")) << layout.name << ": " << *error;
  }
}

TEST_F(OdbcDatabaseTest, ThousandsOfErrorsAreReportedByTheFirstOnesAndACountOfTheRest) {
  constexpr int kErrors = 1000;
  for (const ErrorLayout& layout : kErrorLayouts) {
    const std::u16string needle = FromUtf8(layout.name);
    peer_.FailBatchesWithErrors(needle, NumberedErrors(kErrors), layout.one_result_each);
    std::unique_ptr<DbCommand> command = Command(u"EXEC dbo.Convertir -- " + needle);
    const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
    ASSERT_TRUE(error) << layout.name;
    // Only the first 20 are listed. The rest are counted, and 1000 - 20 = 980 gives the number in
    // the tail.
    for (int n = 1; n <= 20; ++n) {
      EXPECT_TRUE(Contains(*error, ToUtf8(NumberedError(n)))) << layout.name << ": " << n;
    }
    EXPECT_FALSE(Contains(*error, ToUtf8(NumberedError(21)))) << layout.name;
    EXPECT_FALSE(Contains(*error, ToUtf8(NumberedError(kErrors)))) << layout.name;
    EXPECT_TRUE(Contains(*error, "... y 980 mensajes más")) << layout.name << ": " << *error;
    // Twenty lines of about 70 characters and the count.
    EXPECT_LT(error->size(), 2000u) << layout.name;
  }
}

TEST_F(OdbcDatabaseTest, AnErrorLateInTheBatchStillRaises) {
  // The first statement gives its result, then the INSERT fails; the error must still surface from
  // Execute.
  peer_.FailAfterFirstResult(u"INSERT INTO Hijos", 547, u"Conflicto con la clave ajena.");
  std::unique_ptr<DbCommand> command =
      Command(u"UPDATE Padres SET x = 1\r\nINSERT INTO Hijos VALUES (1)");
  const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "Conflicto con la clave ajena.")) << *error;
  EXPECT_TRUE(Contains(*error, "547")) << *error;
}

TEST_F(OdbcDatabaseTest, ExecuteQueryAlsoRaisesALateError) {
  peer_.FailAfterFirstResult(u"SELECT", 547, u"Error tardío.");
  std::unique_ptr<DbCommand> command = Command(u"SELECT 1");
  const std::optional<std::string> error = ErrorOf([&] { command->ExecuteQuery(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "Error tardío.")) << *error;
}

TEST_F(OdbcDatabaseTest, ADroppedConnectionRaisesAndTheNextExecuteReconnects) {
  // Dropping the connection fails the first Execute. The next Execute opens a second connection,
  // so two are accepted in all.
  peer_.DropConnectionOnBatchContaining(u"CAIDA");
  std::unique_ptr<DbCommand> command = Command(u"UPDATE T SET a = 1 -- CAIDA");
  const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "SQLSTATE")) << *error;

  command->SetCommandText(u"UPDATE T SET a = 2");
  const std::optional<std::string> second = ErrorOf([&] { command->Execute(); });
  EXPECT_FALSE(second) << *second;
  EXPECT_TRUE(Received(u"UPDATE T SET a = 2"));
  EXPECT_EQ(peer_.connections_accepted(), 2);
}

// Both executions share one connection, and it closes only when the command is destroyed.
TEST_F(OdbcDatabaseTest, ACommandKeepsItsConnectionUntilReleased) {
  std::unique_ptr<DbCommand> command = Command(u"UPDATE T SET a = 1");
  command->Execute();
  command->SetCommandText(u"UPDATE T SET a = 2");
  command->Execute();
  EXPECT_EQ(peer_.connections_accepted(), 1);
  EXPECT_EQ(peer_.open_connections(), 1);
  command.reset();
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, kPatience));
}

TEST_F(OdbcDatabaseTest, ATransactionThatSucceedsIsCommitted) {
  for (const char16_t* provider : {u"SQLNCLI11.1", u"SQLOLEDB"}) {
    // A fresh peer for each provider, so its events come from that run alone.
    TdsPeer peer;
    std::unique_ptr<DbCommand> command = database_.CreateCommand();
    command->SetConnectionString(Ado(peer, provider));
    command->SetCommandText(u"UPDATE Articulos SET Precio = Precio / 166.386");
    command->SetInTransaction(true);
    command->Execute();
    command.reset();
    ASSERT_TRUE(peer.WaitForOpenConnections(0, kPatience));

    const std::vector<TransactionEvent> events = peer.transactions();
    const auto begin = std::find(events.begin(), events.end(), TransactionEvent::kBegin);
    const auto commit = std::find(events.begin(), events.end(), TransactionEvent::kCommit);
    EXPECT_TRUE(begin < commit) << ToUtf8(provider) << ": no begin before the commit";
    EXPECT_EQ(Count(events, TransactionEvent::kCommit), 1u) << ToUtf8(provider);
    EXPECT_EQ(Count(events, TransactionEvent::kRollback), 0u) << ToUtf8(provider);
  }
}

TEST_F(OdbcDatabaseTest, ATransactionThatFailsIsRolledBack) {
  struct Case {
    const char* name;
    void (*arrange)(TdsPeer&);
  };
  const std::vector<Case> cases = {
      {"error answered to the batch",
       [](TdsPeer& peer) { peer.FailBatchesContaining(u"Lineas"); }},
      {"error late in the batch", [](TdsPeer& peer) { peer.FailAfterFirstResult(u"Lineas"); }},
  };
  // Each case gets a peer of its own. The failure hits the second statement, after the first has
  // already run inside the transaction.
  for (const Case& c : cases) {
    TdsPeer peer;
    c.arrange(peer);
    std::unique_ptr<DbCommand> command = database_.CreateCommand();
    command->SetConnectionString(Ado(peer));
    command->SetCommandText(u"UPDATE Articulos SET Precio = 1\r\nUPDATE Lineas SET Importe = 1");
    command->SetInTransaction(true);
    const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
    ASSERT_TRUE(error) << c.name;

    const std::vector<TransactionEvent> events = peer.transactions();
    EXPECT_GE(Count(events, TransactionEvent::kRollback), 1u) << c.name;
    EXPECT_EQ(Count(events, TransactionEvent::kCommit), 0u) << c.name;
  }
}

TEST_F(OdbcDatabaseTest, ADroppedConnectionInATransactionRaisesItsOwnError) {
  peer_.DropConnectionOnBatchContaining(u"Lineas");
  std::unique_ptr<DbCommand> command = Command(u"UPDATE Lineas SET Importe = 1");
  command->SetInTransaction(true);
  const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "SQLSTATE")) << *error;
  EXPECT_EQ(Count(peer_.transactions(), TransactionEvent::kCommit), 0u);
}

TEST_F(OdbcDatabaseTest, ATimeOutRaisesAndRollsBack) {
  // The peer holds the batch for 60 s and the command allows 1 s. The driver must cancel (the peer
  // counts an attention), report HYT00 and roll back.
  peer_.DelayBatchesContaining(u"LENTO", 60s);
  std::unique_ptr<DbCommand> command = Command(u"UPDATE T SET a = 1 -- LENTO");
  command->SetCommandTimeout(1);
  command->SetInTransaction(true);
  const std::optional<std::string> error = ErrorOf([&] { command->Execute(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(*error, "HYT00")) << *error;
  EXPECT_TRUE(peer_.WaitForAttentions(1, kPatience));
  EXPECT_EQ(Count(peer_.transactions(), TransactionEvent::kCommit), 0u);
  EXPECT_GE(Count(peer_.transactions(), TransactionEvent::kRollback), 1u);
}

TEST_F(OdbcDatabaseTest, ExecuteQueryGivesTheRowsOfTheFirstResult) {
  const std::u16string long_value(4000, u'x');
  // Covers an empty value, non-ASCII text, a 4000-character value and a character outside the BMP.
  const DbRows rows = {
      {u"1", u"Peseta", u"166,386"},
      {u"2", u"Año ñ €", u""},
      {u"3", long_value, u"𝄞"},
  };
  peer_.SetRows(u"FROM Monedas", {u"Id", u"Nombre", u"Cambio"}, rows);
  std::unique_ptr<DbCommand> command = Command(u"SELECT Id, Nombre, Cambio FROM Monedas");
  // A second query on the same connection succeeds only if the first answer was read to its end.
  EXPECT_EQ(command->ExecuteQuery(), rows);
  // Everything of the first answer was read: the connection serves again.
  EXPECT_EQ(command->ExecuteQuery(), rows);
  EXPECT_EQ(peer_.connections_accepted(), 1);
}

TEST_F(OdbcDatabaseTest, ExecuteQueryGivesValuesLongerThanAnyFirstBufferWhole) {
  // 20000 characters come as NVARCHAR(MAX), whose width the driver cannot
  // tell; a short value between two long ones reuses what they grew.
  std::u16string long_value;
  // Appends numbered lines until the value reaches 20000 characters.
  for (int i = 0; long_value.size() < 20000; ++i) {
    long_value += u"Línea " + FromUtf8(std::to_string(i)) + u" ñ€𝄞;";
  }
  const DbRows rows = {
      {u"1", long_value},
      {u"2", u"corto"},
      {u"3", long_value + u"fin"},
  };
  peer_.SetRows(u"FROM Notas", {u"Id", u"Texto"}, rows);
  std::unique_ptr<DbCommand> command = Command(u"SELECT Id, Texto FROM Notas");
  const DbRows fetched = command->ExecuteQuery();
  ASSERT_EQ(fetched.size(), rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(fetched[row][0], rows[row][0]);
    EXPECT_EQ(fetched[row][1].size(), rows[row][1].size()) << "row " << row;
    // Lengths are compared apart from contents, so a truncated value shows its size in the
    // failure.
    EXPECT_TRUE(fetched[row][1] == rows[row][1]) << "row " << row;
  }
}

TEST_F(OdbcDatabaseTest, ExecuteQueryWithoutAResultSetGivesNoRows) {
  std::unique_ptr<DbCommand> command = Command(u"UPDATE T SET a = 1");
  EXPECT_TRUE(command->ExecuteQuery().empty());
}

// Several statements in one round trip: each one's rows, in the order of
// the statements, whatever order the answers were set in.
TEST_F(OdbcDatabaseTest, QueryEachSendsOneBatchAndGivesEachStatementsRows) {
  // Answers are set in a different order from the statements, yet results follow the statements.
  peer_.SetRows(u"SELECT b", {u"b"}, {{u"2"}, {u"3"}});
  peer_.SetRows(u"SELECT a", {u"a"}, {{u"1"}});
  peer_.SetRows(u"SELECT c", {u"c"}, {});
  std::unique_ptr<DbSession> session = database_.CreateSession();
  session->Open(Ado(peer_));
  const std::size_t before = peer_.batches().size();
  const std::vector<DbRows> results = session->QueryEach({u"SELECT a", u"SELECT b", u"SELECT c"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (DbRows{{u"1"}}));
  EXPECT_EQ(results[1], (DbRows{{u"2"}, {u"3"}}));
  EXPECT_TRUE(results[2].empty());
  const std::vector<std::u16string> batches = peer_.batches();
  ASSERT_EQ(batches.size(), before + 1);
  // The statements are joined by "\r\n;\r\n" into one batch.
  EXPECT_EQ(batches.back(), u"SELECT a\r\n;\r\nSELECT b\r\n;\r\nSELECT c");
  // Nothing to send is no round trip at all.
  EXPECT_TRUE(session->QueryEach({}).empty());
  EXPECT_EQ(peer_.batches().size(), before + 1);
}

// A statement that gives no result set would shift every answer after it
// onto the wrong statement: the count must be exact.
TEST_F(OdbcDatabaseTest, QueryEachRefusesAnswersThatDoNotMatchTheStatements) {
  peer_.SetRows(u"SELECT a", {u"a"}, {{u"1"}});
  std::unique_ptr<DbSession> session = database_.CreateSession();
  session->Open(Ado(peer_));
  try {
    // Two statements get only one result, since the UPDATE gives none, so the count check must
    // raise.
    session->QueryEach({u"SELECT a", u"UPDATE t SET x = 1"});
    FAIL() << "no error for one result to two statements";
  } catch (const DatabaseError& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("1 resultados a un lote de 2 consultas"));
  }
}

// The session's transaction is exactly what its own statements make it, on
// every driver: the driver adds no level (not even Microsoft's, which would
// turn implicit transactions on), so one BEGIN TRANSACTION is one level and
// one COMMIT ends it.
TEST_F(OdbcDatabaseTest, ASessionsLevelIsWhatItsStatementsMakeIt) {
  // A fresh peer for each driver mode. @@TRANCOUNT must go 0, 1, 0, and the property written
  // inside the transaction must stay after the commit.
  for (const bool microsoft : {false, true}) {
    SCOPED_TRACE(microsoft ? "as Microsoft's drivers" : "FreeTDS");
    TdsPeer peer;
    peer.EmulateMicrosoftDriver(microsoft);
    std::unique_ptr<DbSession> session = database_.CreateSession();
    session->Open(Ado(peer));
    EXPECT_EQ(session->Query(u"SELECT @@TRANCOUNT"), (DbRows{{u"0"}}));
    session->Execute(u"BEGIN TRANSACTION; EXEC sys.sp_addextendedproperty @name = N'P', @value = N'v'");
    EXPECT_EQ(session->Query(u"SELECT @@TRANCOUNT, XACT_STATE()"), (DbRows{{u"1", u"1"}}));
    session->Execute(u"COMMIT TRANSACTION");
    EXPECT_EQ(session->Query(u"SELECT @@TRANCOUNT"), (DbRows{{u"0"}}));
    session->Close();
    ASSERT_TRUE(peer.WaitForOpenConnections(0, kPatience));
    const std::vector<ExtendedProperty> kept = peer.ExtendedProperties(u"ADMDB");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].value, u"v");
  }
}

// What is left uncommitted is rolled back when the session ends: by the
// server when the session's own connection closes (no round trip for it),
// by a rollback on a lent connection, which stays open for its owner.
TEST_F(OdbcDatabaseTest, ClosingASessionLeavesNothingUncommitted) {
  // The test's own connection stays open throughout, so one open connection remains after Close.
  // With a lent connection Close sends one rollback batch; with its own connection it sends none,
  // and the server rolls back when that connection closes.
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent connection" : "own connection");
    TdsPeer peer;
    std::unique_ptr<DbConnection> connection = database_.CreateConnection();
    connection->SetConnectionString(Ado(peer));
    connection->SetConnected(true);
    std::unique_ptr<DbSession> session = database_.CreateSession();
    if (lent) {
      session->OpenOn(*connection);
    } else {
      session->Open(Ado(peer));
    }
    session->Execute(u"BEGIN TRANSACTION; EXEC sys.sp_addextendedproperty @name = N'P', @value = N'v'");
    const std::size_t batches = peer.batches().size();
    session->Close();
    EXPECT_TRUE(peer.WaitForOpenConnections(1, kPatience));
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(peer.batches().size(), batches + (lent ? 1 : 0));
    EXPECT_EQ(peer.sessions_in_transaction(), 0);
    EXPECT_TRUE(peer.ExtendedProperties(u"ADMDB").empty());
    // The owner's own command runs in autocommit, outside any transaction.
    std::unique_ptr<DbCommand> command = database_.CreateCommand();
    command->SetConnection(connection.get());
    command->SetCommandText(u"SELECT @@TRANCOUNT");
    EXPECT_EQ(command->ExecuteQuery(), (DbRows{{u"0"}}));
  }
}

// The statement of a batch that failed first, and the server's number for
// it: how a caller tells which table's lock it waited for in vain.
TEST_F(OdbcDatabaseTest, AFailureNamesTheStatementAndTheServersError) {
  peer_.SetRows(u"SELECT a", {u"a"}, {{u"1"}});
  peer_.SetRows(u"SELECT c", {u"c"}, {{u"3"}});
  // Only the second statement fails, with lock time-out error 1222.
  peer_.FailStatementsContaining(u"SELECT b", 1222, u"Lock request time out period exceeded.");
  std::unique_ptr<DbSession> session = database_.CreateSession();
  session->Open(Ado(peer_));
  try {
    session->QueryEach({u"SELECT a", u"SELECT b", u"SELECT c"});
    FAIL() << "no error for a failed statement";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.server_error(), 1222);
    // The index counts from 0, so 1 is "SELECT b".
    EXPECT_EQ(error.failed_statement(), 1u);
    EXPECT_THAT(error.what(), testing::HasSubstr("Lock request time out period exceeded."));
  }
}

// A query that fails once it has begun to answer (its columns, and rows,
// gone out before its scan waited for a lock in vain) failed all the same:
// its result was never read, and the statement named is that query, not
// the one after it.
TEST_F(OdbcDatabaseTest, AQueryThatFailsAfterItsColumnsIsTheStatementThatFailed) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::u16string>> rows_before;
  };
  for (const Case& c : {Case{"after its columns", {}}, Case{"after a row", {{u"7"}}}}) {
    SCOPED_TRACE(c.what);
    // peer_ is reused across both cases, so its answers are cleared and set again for each.
    peer_.ClearBehaviour();
    peer_.SetRows(u"SELECT a", {u"a"}, {{u"1"}});
    peer_.SetRows(u"SELECT c", {u"c"}, {{u"3"}});
    peer_.FailQueriesAfterRows(u"SELECT b", {u"b"}, c.rows_before, 1222, u"Lock request time out period exceeded.");
    std::unique_ptr<DbSession> session = database_.CreateSession();
    session->Open(Ado(peer_));
    try {
      session->QueryEach({u"SELECT a", u"SELECT b", u"SELECT c"});
      FAIL() << "no error for a failed statement";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.server_error(), 1222);
      EXPECT_EQ(error.failed_statement(), 1u);
    }
    session->Close();
  }
}

// A command opened for one connection string and given another logs in
// again: its next query reaches the server and database of the new one.
TEST_F(OdbcDatabaseTest, ACommandFollowsAChangedConnectionString) {
  std::unique_ptr<DbCommand> command = database_.CreateCommand();
  command->SetCommandText(u"SELECT DB_NAME()");
  command->SetConnectionString(Ado(peer_));
  EXPECT_EQ(command->ExecuteQuery(), (DbRows{{u"ADMDB"}}));
  std::u16string other = Ado(peer_);
  const std::size_t at = other.find(u"Initial Catalog=ADMDB");
  ASSERT_NE(at, std::u16string::npos);
  // 21 is the length of "Initial Catalog=ADMDB", so only the database name changes.
  other.replace(at, 21, u"Initial Catalog=ADMDB_ENSAYO");
  command->SetConnectionString(other);
  EXPECT_EQ(command->ExecuteQuery(), (DbRows{{u"ADMDB_ENSAYO"}}));
  // The changed string forces a second login, so two connections are accepted.
  EXPECT_EQ(peer_.connections_accepted(), 2);
}

}  // namespace
}  // namespace torva::platform::odbc
