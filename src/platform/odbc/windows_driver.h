#pragma once
// The ODBC driver of a Windows machine for an ADO connection string, and the
// connection string in the keywords Microsoft's SQL Server drivers read.
//
// The OLE DB provider the system names picks the driver: "SQLOLEDB", the
// provider every Windows has, becomes the "SQL Server" driver every Windows
// has; the Native Client and its successors become the newest "ODBC Driver
// NN for SQL Server" installed (18, 17, ...), else "SQL Server" too.
// TORVA_ODBC_DRIVER, when set, names the driver instead.

#include <string>
#include <vector>

namespace torva::platform::odbc {

// The name of the "SQL Server" driver that ships with Windows.
inline constexpr char kWindowsBuiltInDriver[] = "SQL Server";

// The driver for `provider` (as written in the ADO string, "SQLNCLI11.1",
// "SQLOLEDB", ...) among the `installed` driver names. Raises DatabaseError
// for a provider that names no SQL Server client.
std::string ChooseWindowsDriver(const std::u16string& provider,
                                const std::vector<std::string>& installed);

// Whether `driver` is one of Microsoft's SQL Server drivers ("SQL Server",
// "SQL Native Client", "SQL Server Native Client NN.N", "ODBC Driver NN for
// SQL Server"), which read Microsoft's keywords rather than FreeTDS's.
bool IsMicrosoftDriver(const std::string& driver);

// The ODBC connection string (UTF-8) for a Microsoft driver that reaches
// the same server with the same credentials as the ADO string: the data
// source as the providers read it, Trusted_Connection=Yes for integrated
// security, and encryption as the providers had it (only when asked for; a
// server that insists on it is accepted without a trusted certificate).
// Raises DatabaseError for a string that does not parse.
std::string MapAdoToMicrosoftOdbc(const std::u16string& ado, const std::string& driver);

// The ODBC connection string on Windows: for `driver_override` when it is
// not empty (Microsoft's keywords for Microsoft's drivers, FreeTDS's for any
// other), else for the driver ChooseWindowsDriver picks among `installed`.
std::string MapAdoToWindowsOdbc(const std::u16string& ado, const std::string& driver_override,
                                const std::vector<std::string>& installed);

// The drivers the ODBC driver manager knows (SQLDrivers); empty when it
// cannot be asked.
std::vector<std::string> InstalledOdbcDrivers();

}  // namespace torva::platform::odbc
