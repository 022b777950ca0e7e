#pragma once
// Loading the ODBC driver ahead of the first connection. The FreeTDS driver
// brings some twenty libraries (GnuTLS, Kerberos...) whose loading takes a
// few milliseconds; started on another thread while the window makes its
// splash, the connection then finds the driver loaded. Only a head start: a
// driver that is not found here is loaded by the driver manager as always.

#include <string>
#include <thread>

namespace torva::platform::odbc {

// The library of `driver`, as the driver manager would load it: a path is
// taken as it is; a name registered with unixODBC gives its "Driver" entry,
// which, when not a path, lies in the driver folder beside the driver
// manager's library. Empty when the name is not registered.
std::string DriverLibraryPath(const std::string& driver);

class DriverPreload {
 public:
  explicit DriverPreload(std::string driver);
  // Waits for the load to end and drops this reference to the library (the
  // driver manager holds its own while it uses it).
  ~DriverPreload();
  DriverPreload(const DriverPreload&) = delete;
  DriverPreload& operator=(const DriverPreload&) = delete;

  // Waits for the load to end; gives the library loaded, empty when none.
  const std::string& Wait();

 private:
  std::string driver_;
  std::string library_;
  void* handle_ = nullptr;
  std::thread thread_;
};

}  // namespace torva::platform::odbc
