#pragma once
// Process-wide settings through which the connection configuration hands
// its results to the conversion. Written once by the connection gate, read by
// the batch execution.

#include <string>

namespace torva {

// Folder of the failure dumps; always ends with a backslash once assigned.
extern std::u16string TempoPath;
// The ADO connection string of the server, credentials included.
extern std::u16string ServerConnectionString;

// Start values: TempoPath is the program file's folder followed by "TEMPO\",
// capitalised for a-z only; ServerConnectionString is empty.
void InitSettings();
// Releases both at process end.
void FinalizeSettings();

}  // namespace torva
