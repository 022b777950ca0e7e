#include "platform/posix/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace torva::platform::posix {

bool DisableCoreDumps() {
  const struct rlimit none {0, 0};
  const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  // A core_pattern that pipes to a collector ignores the size limit; an
  // undumpable process gives no core to it either.
  const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

}  // namespace torva::platform::posix
