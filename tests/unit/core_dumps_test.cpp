#include "platform/posix/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/forked_child.h"

namespace torva::platform::posix {
namespace {

// In a copy of the test process: the test process itself keeps its dumps.
TEST(CoreDumps, AreSwitchedOffForGood) {
  const int status = test::StatusOfChild([] {
    if (!DisableCoreDumps()) return 1;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) return 2;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 3;
    // Not even a raised hard limit brings them back.
    const struct rlimit again {RLIM_INFINITY, RLIM_INFINITY};
    if (geteuid() != 0 && setrlimit(RLIMIT_CORE, &again) == 0) return 4;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace torva::platform::posix
