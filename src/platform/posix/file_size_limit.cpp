/*
 * Keeps SIGXFSZ from ending the process, so oversized writes fail instead.
 */
#include "platform/posix/file_size_limit.h"

#include <signal.h>

namespace torva::platform::posix {

void IgnoreFileSizeLimitSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace torva::platform::posix
