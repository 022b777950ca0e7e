#pragma once
// Temporary files that may hold a secret, deleted also when the process is
// ended by a signal: every signal sent from outside whose default action
// ends the process (SIGKILL aside, which nothing can catch; SIGXFSZ aside,
// which the program ignores so that a write past a size limit fails with an
// error instead). The names are kept in a fixed table that
// a signal handler can read without allocating or locking; the handler only
// unlinks what is registered, puts back the signal's previous disposition and
// raises the signal again, so the process ends as it would have ended anyway.

#include <cstddef>
#include <string>
#include <vector>

namespace torva::platform::posix {

// How many files can be registered at once.
inline constexpr std::size_t kTempFileSlots = 64;

// Registers a native path until ForgetTempFile, putting the handler in place
// first where it is not (a signal the process ignores stays ignored). False
// when the table is full or the path too long: the file is not covered then.
// Registering and forgetting are meant for one thread at a time; the handler
// may interrupt them anywhere.
bool RegisterTempFile(const std::string& native_path);

// Takes a path out of the table; nothing happens for one not registered.
void ForgetTempFile(const std::string& native_path);

// Whether the path is in the table now: a file that goes when the program is
// done with it.
bool IsRegisteredTempFile(const std::string& native_path);

// Unlinks every registered file, leaving them registered. Async-signal-safe.
void UnlinkRegisteredTempFiles() noexcept;

// The signals whose arrival deletes the registered files.
std::vector<int> TempFileSignals();

}  // namespace torva::platform::posix
