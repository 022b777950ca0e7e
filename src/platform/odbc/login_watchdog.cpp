#include "platform/odbc/login_watchdog.h"

#include <sqlext.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace torva::platform::odbc {
namespace {

// Shared by the caller and the connecting thread: whoever is last frees it.
struct Attempt {
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::u16string text;
  std::shared_ptr<void> keep_alive;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  SQLRETURN rc = SQL_ERROR;
};

void Connect(const std::shared_ptr<Attempt>& attempt) {
  const SQLRETURN rc = SQLDriverConnectW(attempt->dbc, nullptr, reinterpret_cast<SQLWCHAR*>(attempt->text.data()),
                                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  std::lock_guard<std::mutex> lock(attempt->mutex);
  attempt->rc = rc;
  attempt->done = true;
  if (attempt->abandoned) {
    // Nobody waits any more: the late connection is not used.
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(attempt->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, attempt->dbc);
  }
  attempt->answered.notify_all();
}

}  // namespace

bool ConnectWithin(SQLHDBC dbc, const std::u16string& connection_string, std::chrono::seconds limit,
                   std::shared_ptr<void> keep_alive, SQLRETURN* rc) {
  auto attempt = std::make_shared<Attempt>();
  attempt->dbc = dbc;
  attempt->text = connection_string;
  attempt->keep_alive = std::move(keep_alive);
  if (limit.count() <= 0) {
    Connect(attempt);
    *rc = attempt->rc;
    return true;
  }
  std::thread connecting(Connect, attempt);
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->answered.wait_for(lock, limit, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    // The driver may hang for good: the thread is left to end on its own.
    lock.unlock();
    connecting.detach();
    return false;
  }
  *rc = attempt->rc;
  lock.unlock();
  // It has answered and only returns now. Joined, it is gone with all that
  // it held (the dynamic loader's error text among it) before the caller
  // goes on, and never still ending while the process ends.
  connecting.join();
  return true;
}

}  // namespace torva::platform::odbc
