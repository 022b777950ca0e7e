#pragma once
// The database layer on unixODBC: ADO connection strings are mapped to the
// FreeTDS driver (see ado_connection_string.h), batches go through the wide
// (UTF-16) ODBC calls so that text reaches the server unchanged.

#include <chrono>
#include <memory>
#include <string>

#include "platform/database.h"

namespace torva::platform::odbc {

class OdbcEnvironment;
class DriverPreload;

class OdbcDatabase : public platform::Database {
 public:
  // How long opening a connection waits for the server to log in: ADO's
  // default. 0 would wait for good on a server that accepts the connection
  // and never answers.
  static constexpr std::chrono::seconds kLoginTimeout{15};

  // The driver is the one named by $TORVA_ODBC_DRIVER (a name registered in
  // odbcinst.ini or a path to the library), "FreeTDS" when it is not set; on
  // Windows then one of the installed drivers (see windows_driver.h).
  OdbcDatabase();
  // The same with another login time-out, for tests that must not wait long.
  explicit OdbcDatabase(std::chrono::seconds login_timeout);

  ~OdbcDatabase() override;

  OdbcDatabase(const OdbcDatabase&) = delete;
  OdbcDatabase& operator=(const OdbcDatabase&) = delete;

  std::unique_ptr<DbConnection> CreateConnection() override;
  std::unique_ptr<DbCommand> CreateCommand() override;
  DbTarget DescribeTarget(const std::u16string& connection_string) override;
  std::unique_ptr<DbSession> CreateSession() override;
  // On Linux the driver's library is loaded on another thread (see
  // driver_preload.h); on Windows nothing is loaded ahead.
  void LoadDriverAhead() override;

  const std::string& driver() const { return driver_; }

 private:
  std::string driver_;
  std::chrono::seconds login_timeout_;
  // Shared with the connections and commands made here, which may outlive
  // this object: the ODBC environment is freed after the last of them.
  std::shared_ptr<OdbcEnvironment> environment_;
  std::unique_ptr<DriverPreload> preload_;
};

}  // namespace torva::platform::odbc
