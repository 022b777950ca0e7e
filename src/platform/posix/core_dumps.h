#pragma once
// The process holds the database password (in the configuration it reads and
// in the connection string it keeps), so it must never leave a core file.

namespace torva::platform::posix {

// Sets the core file size limit to 0 and marks the process not dumpable (no
// core, not even through a core pipe, and no same-user tracer attaches).
// False when either could not be done.
bool DisableCoreDumps();

}  // namespace torva::platform::posix
