#pragma once
// Temporary files that may hold a secret (the plain copy of the
// configuration) are deleted also when the program is ended from its console:
// Ctrl+C, Ctrl+Break, the console window closed, the user logging off or the
// machine shutting down.

#include <string>

namespace torva::platform::win32 {

// Registers a file for deletion on those events; false when the handler
// cannot be installed (the caller then does not keep the file).
bool RememberTempFile(const std::wstring& path);

// The file no longer needs it (it was deleted, or is being deleted).
void ForgetTempFile(const std::wstring& path);

// Deletes every registered file now; what the console handler does.
void DeleteRememberedTempFiles();

}  // namespace torva::platform::win32
