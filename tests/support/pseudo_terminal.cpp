/*
 * Opens a new pseudo-terminal pair, granting and unlocking the master before opening its other
 * side, and closes the master again when any step fails.
 */
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace torva::test {

PseudoTerminal OpenPseudoTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {};
  const int terminal =
      grantpt(master) == 0 && unlockpt(master) == 0 ? open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (terminal < 0) {
    close(master);
    return {};
  }
  return {master, terminal};
}

}  // namespace torva::test
