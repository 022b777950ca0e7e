// Loading the driver ahead of the first connection: the library found is
// the one the driver manager loads, and it is in the process once loaded.

#include "platform/odbc/driver_preload.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace torva::platform::odbc {
namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

TEST(DriverPreloadTest, FindsTheLibraryTheDriverManagerLoads) {
  // scripts/setup registers FreeTDS with unixODBC, as the package does.
  const std::string freetds = DriverLibraryPath("FreeTDS");
  ASSERT_FALSE(freetds.empty());
  EXPECT_EQ(freetds.front(), '/') << freetds;
  EXPECT_TRUE(SameFile(freetds, "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so")) << freetds;

  EXPECT_EQ(DriverLibraryPath("/opt/driver/libsomething.so"), "/opt/driver/libsomething.so");
  EXPECT_EQ(DriverLibraryPath("No Such Driver"), "");
}

TEST(DriverPreloadTest, TheLibraryIsInTheProcessOnceLoaded) {
  DriverPreload preload("FreeTDS");
  const std::string library = preload.Wait();
  ASSERT_FALSE(library.empty());
  void* loaded = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr) << library;
  if (loaded != nullptr) dlclose(loaded);

  DriverPreload nothing("No Such Driver");
  EXPECT_EQ(nothing.Wait(), "");
}

}  // namespace
}  // namespace torva::platform::odbc
