#include "platform/odbc/driver_preload.h"

#include <utility>

#ifdef _WIN32

// Windows loads a driver when the first connection asks for it; nothing is
// loaded ahead there.
namespace torva::platform::odbc {

std::string DriverLibraryPath(const std::string&) { return {}; }
DriverPreload::DriverPreload(std::string driver) : driver_(std::move(driver)) {}
DriverPreload::~DriverPreload() = default;
const std::string& DriverPreload::Wait() { return library_; }

}  // namespace torva::platform::odbc

#else

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace torva::platform::odbc {
namespace {

// The "Driver" entry of a driver registered under `name`, empty when none.
std::string RegisteredLibrary(const std::string& name) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return {};
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::string library;
  SQLCHAR description[256];
  SQLCHAR attributes[4096];
  SQLSMALLINT description_length = 0;
  SQLSMALLINT attributes_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (library.empty() &&
         SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &description_length,
                                  attributes, sizeof attributes, &attributes_length))) {
    direction = SQL_FETCH_NEXT;
    if (name != reinterpret_cast<const char*>(description)) continue;
    // "key=value" pairs, each ended by a NUL, the list by a second one.
    const char* end = reinterpret_cast<const char*>(attributes) + sizeof attributes;
    for (const char* pair = reinterpret_cast<const char*>(attributes); pair < end && *pair != '\0';
         pair += std::strlen(pair) + 1) {
      if (std::strncmp(pair, "Driver=", 7) == 0) library = pair + 7;
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return library;
}

// unixODBC's folder of drivers: "odbc" beside its own library.
std::string DriverFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SQLDrivers), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string manager = info.dli_fname;
  const std::size_t slash = manager.rfind('/');
  if (slash == std::string::npos) return {};
  return manager.substr(0, slash + 1) + "odbc/";
}

}  // namespace

std::string DriverLibraryPath(const std::string& driver) {
  if (driver.find('/') != std::string::npos) return driver;
  std::string library = RegisteredLibrary(driver);
  if (library.empty() || library.front() == '/') return library;
  const std::string folder = DriverFolder();
  return folder.empty() ? library : folder + library;
}

DriverPreload::DriverPreload(std::string driver) : driver_(std::move(driver)) {
  thread_ = std::thread([this] {
    const std::string library = DriverLibraryPath(driver_);
    if (library.empty()) return;
    // As the driver manager opens it, so that its later load finds this one.
    handle_ = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ != nullptr) library_ = library;
  });
}

DriverPreload::~DriverPreload() {
  Wait();
  if (handle_ != nullptr) dlclose(handle_);
}

const std::string& DriverPreload::Wait() {
  if (thread_.joinable()) thread_.join();
  return library_;
}

}  // namespace torva::platform::odbc

#endif  // _WIN32
