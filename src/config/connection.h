#pragma once
// The connection gate of start-up: chooses the provider from the command
// line, makes sure the configuration exists, reads the server's keys, stores
// TempoPath and ServerConnectionString, and opens the connection.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/database.h"

namespace torva {

inline constexpr char16_t kNoConnectionParametersText[] = u"No hay parámetros de conexión";
inline constexpr char16_t kConnectionFailedText[] = u"Error al conectarse al servidor!";
inline constexpr char16_t kDefaultProvider[] = u"SQLNCLI11.1";
inline constexpr char16_t kOldProvider[] = u"SQLOLEDB";

// "SQLOLEDB" when any argument's part before "=", upper-cased and trimmed, is
// a non-empty beginning of that word; "SQLNCLI11.1" otherwise.
std::u16string ChooseProvider(const std::vector<std::u16string>& arguments);

// The keys of the configuration section that make the connection.
struct ServerSettings {
  std::u16string server;
  std::u16string database;
  std::int32_t ssw = 0;  // above 0: integrated (Windows) security
  std::u16string user;
  std::u16string password;
};

// The ADO connection string, pieces in their fixed order and spelling.
std::u16string ComposeConnectionString(const std::u16string& provider, const ServerSettings& settings);

// Why the gate answered as it did, for those who report more than the
// operator's message (the command line does).
struct ConnectOutcome {
  enum class Result { kConnected, kNoConfiguration, kNotConnected };
  Result result = Result::kNotConnected;
  std::string diagnostic;  // the driver's own words when the opening failed
  // What the configuration lacks (the section, a key the connection needs,
  // Tempo), one sentence each: the opening is tried all the same.
  std::vector<std::u16string> gaps;
  // Called, when set, once the configuration is read and before the opening
  // is tried, which may take long against a server that does not answer.
  std::function<void(const ConnectOutcome&)> before_opening;
};

// Server (with its port or instance), database, login (never the password)
// and provider, one line each.
std::vector<std::u16string> ConnectionTargetLines(const platform::DbTarget& target);

// True when the connection is open. On false the operator has been told why.
// Errors while the configuration is found, restored or read are raised.
// `database`, when given, is used instead of the configuration's DATABASE
// (the configuration's server and credentials, another database).
bool ConnectToServer(platform::DbConnection& connection, const std::u16string& section,
                     ConnectOutcome* outcome = nullptr, const std::u16string& database = {});

}  // namespace torva
