#pragma once
// The installation folder the program works on (the process's current
// folder at start) and the registry key derived from its name.

#include <cstdint>
#include <string>
#include <string_view>

namespace torva {

// The installation folder, ending with one backslash; empty: not defined.
extern std::u16string SysPath;
// "\Software\Microsoft\QOLM Script Language provider\" + SecName(SysPath) + "\".
extern std::u16string RegistryBaseKey;

// Builds the table NameCrc reads (reflected CRC-32 polynomial 0xEDB88320).
void BuildCrcTable();
// Checksum of the text upper-cased for a-z only, low 8 bits of each code
// unit, register starting at 0, no final inversion.
std::uint32_t NameCrc(std::u16string_view text);
// "_SEC" + NameCrc(text) read as a signed 32-bit number, in decimal.
std::u16string SecName(std::u16string_view text);

// Stores the path unchanged and derives RegistryBaseKey from it.
void SetSysPath(const std::u16string& path);
// The current folder, in its long form, with a trailing backslash.
void InitSysPath();
// The long form of a folder, or the text unchanged when there is none.
std::u16string ShellLongPath(const std::u16string& path);
// Releases both texts at process end.
void FinalizeSysPath();

}  // namespace torva
