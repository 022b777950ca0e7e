#pragma once
// A new pseudo-terminal for a test's child: the test reads what the program
// shows and types on one side, the program is given the other.

namespace torva::test {

struct PseudoTerminal {
  int master = -1;    // the test's side
  int terminal = -1;  // the program's side; no controlling terminal of the test's
};

// Both sides are close-on-exec, and both -1 when no pseudo-terminal could
// be had. The caller closes them.
PseudoTerminal OpenPseudoTerminal();

}  // namespace torva::test
