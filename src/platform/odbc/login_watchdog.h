#pragma once
// A login that the driver lets wait for good. The login time-out is handed
// to the driver as SQL_ATTR_LOGIN_TIMEOUT, but what a driver manager and a
// driver make of it is theirs: FreeTDS, given no TDS version (as with
// Microsoft's keywords), tries one protocol version after another and waits
// the whole time-out for each. A server that accepts the connection and
// never answers must not hold the program for long: the connect runs on a
// thread of its own, and the caller stops waiting for it a little after the
// time-out, whatever became of the attribute.

#include <chrono>
#include <memory>
#include <string>

#include <sql.h>

namespace torva::platform::odbc {

// How much longer than the login time-out the watchdog waits: a driver that
// keeps the time-out answers first, with its own diagnostic.
inline constexpr std::chrono::seconds kLoginGrace{5};

// Connects `dbc` with SQLDriverConnectW (never prompting). Gives true with
// the driver's answer in `rc` when it came within `limit`. Gives false when
// it did not: the attempt is abandoned and owns `dbc` from then on, freeing
// it (and `keep_alive`, the environment it belongs to) when the driver at
// last returns. A zero limit waits for good.
bool ConnectWithin(SQLHDBC dbc, const std::u16string& connection_string, std::chrono::seconds limit,
                   std::shared_ptr<void> keep_alive, SQLRETURN* rc);

}  // namespace torva::platform::odbc
