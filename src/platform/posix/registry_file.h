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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace torva::platform::posix {

// Turns bytes of the ANSI code page into text; REGEDIT4 files are written in
// it. Files with a byte-order mark, UTF-8 files and Wine's files never use it.
using AnsiDecoder = std::function<std::u16string(const std::string&)>;

// The largest registry file that is read. A Wine prefix's system.reg is a
// few megabytes (a fresh prefix about 1.5 MB, a well-used one some 10 MB),
// and an export of the suite's keys is a few kilobytes; the bound leaves room
// for far bigger files while a wrong name (a device, a disk image) ends with
// an error instead of exhausting memory.
inline constexpr std::size_t kMaxRegistryFileBytes = 64 * 1024 * 1024;

// The registry held in a file. Raises PlatformError, naming the file, when it
// cannot be read, holds more than `max_bytes` (the message gives its size),
// or is not a registry file in one of the formats above (the message gives
// the line at fault; a key more than 512 levels deep is refused as Windows
// refuses it).
std::unique_ptr<Registry> LoadRegistryFile(const std::string& native_path,
                                           const AnsiDecoder& decode_ansi,
                                           std::size_t max_bytes = kMaxRegistryFileBytes);

// The machine's registry: the file named by $TORVA_REGISTRY when that is set
// (an error when it cannot be loaded); else $WINEPREFIX/system.reg, the
// prefix defaulting to $HOME/.wine, when that file exists; else a registry
// without any key below HKEY_LOCAL_MACHINE.
std::unique_ptr<Registry> OpenMachineRegistry(const AnsiDecoder& decode_ansi);

// The machine's registry as OpenMachineRegistry gives it, opened at its first
// use: only a run that needs the registry copy (TORVA.CFG missing) reads the
// file, and only such a run meets its errors (raised from that first use).
class LazyMachineRegistry : public Registry {
 public:
  explicit LazyMachineRegistry(AnsiDecoder decode_ansi);

  bool KeyExists(const std::u16string& path) const override;
  std::unique_ptr<RegistryKey> OpenKey(const std::u16string& path) const override;

 private:
  const Registry& Opened() const;

  AnsiDecoder decode_ansi_;
  mutable std::unique_ptr<Registry> opened_;
};

}  // namespace torva::platform::posix
