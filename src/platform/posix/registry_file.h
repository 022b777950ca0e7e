#pragma once
// HKEY_LOCAL_MACHINE on Linux: there is no registry, so it is loaded, read
// only, from a text file that a Windows or Wine tool wrote. Three formats are
// read: a "Windows Registry Editor Version 5.00" export (UTF-16LE with a
// byte-order mark, or UTF-8), a "REGEDIT4" export (ANSI code page bytes), and
// Wine's own "WINE REGISTRY Version 2" system.reg (keys relative to
// HKEY_LOCAL_MACHINE).
//
// Lookups give what a 32-bit program sees: when the file holds the key
// Software\Wow6432Node it came from 64-bit Windows (or a 64-bit Wine prefix),
// and Software\X is answered from Software\Wow6432Node\X. Wine's symbolic
// link keys (the keys it shares between both views) are followed.

#include <functional>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace torva::platform::posix {

// Turns bytes of the ANSI code page into text; REGEDIT4 files are written in
// it. Files with a byte-order mark, UTF-8 files and Wine's files never use it.
using AnsiDecoder = std::function<std::u16string(const std::string&)>;

// The registry held in a file. Raises PlatformError, naming the file, when it
// cannot be read or is not a registry file in one of the formats above (the
// message gives the line at fault).
std::unique_ptr<Registry> LoadRegistryFile(const std::string& native_path,
                                           const AnsiDecoder& decode_ansi);

// The machine's registry: the file named by $TORVA_REGISTRY when that is set
// (an error when it cannot be loaded); else $WINEPREFIX/system.reg, the
// prefix defaulting to $HOME/.wine, when that file exists; else a registry
// without any key below HKEY_LOCAL_MACHINE.
std::unique_ptr<Registry> OpenMachineRegistry(const AnsiDecoder& decode_ansi);

}  // namespace torva::platform::posix
