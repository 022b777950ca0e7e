#pragma once
// The Windows view of the Linux file system, the way Wine presents it: drive
// Z: is "/", and a Wine prefix's dosdevices links give the other drives.

#include <string>
#include <vector>

namespace torva::platform::posix {

class DriveMap {
 public:
  struct Drive {
    char16_t letter;   // 'A'..'Z'
    std::string root;  // native folder, canonical, without trailing slash ("/" for the root)
  };

  // Z: for "/", plus the drives of $WINEPREFIX (else ~/.wine) when it exists.
  static DriveMap FromEnvironment();
  // Z: for "/", plus the drives found in `prefix`/dosdevices.
  static DriveMap FromPrefix(const std::string& prefix);

  const std::vector<Drive>& drives() const { return drives_; }

  // A Windows path for a native absolute path: inside the deepest drive root
  // that holds it ("/opt/torva" -> "Z:\opt\torva", ".../drive_c/TORVA" ->
  // "C:\TORVA"). A drive root keeps its backslash ("C:\").
  std::u16string ToWindows(const std::string& native) const;

  // A native path for a Windows one. A path that starts with "/" is a native
  // one and names exactly that file; a relative one is taken from
  // `current_native`. In a Windows path, names that do not exist with their
  // exact case are looked up without regard to case, as Wine does.
  std::string ToNative(const std::u16string& windows, const std::string& current_native) const;

 private:
  const Drive* Find(char16_t letter) const;
  std::vector<Drive> drives_;
};

}  // namespace torva::platform::posix
