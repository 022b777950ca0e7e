/*
 * Translates between Windows paths and native Linux paths the way Wine presents drives. FromPrefix
 * builds the drive list: Z: for "/" first, then each two-character "x:" entry of the prefix's
 * dosdevices folder, resolved through realpath, sorted by letter. ToWindows picks the longest
 * drive root holding a native path. ToNative splits a Windows path on either slash and, through
 * Append and MatchCase, rebuilds it name by name, matching a name without regard to case only when
 * its exact spelling is absent. Unknown drives and network paths come back as their own UTF-8
 * text.
 */
#include "platform/posix/drive_map.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "common/unicode.h"

namespace torva::platform::posix {
namespace {

// An empty result means the link does not resolve; FromPrefix then skips that drive.
std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// Only ASCII letters fold, so an accented letter matches only in its own case.
char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// lstat, so a dangling symbolic link still counts as present and keeps its exact spelling.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// `name` inside `folder`, spelled as it is on disk when only its case differs.
std::string MatchCase(const std::string& folder, const std::string& name) {
  const std::string exact = (folder == "/" ? "" : folder) + "/" + name;
  if (name == "." || name == ".." || Exists(exact)) return exact;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return exact;
  const std::u16string wanted = FromUtf8(name);
  std::string found;
  // The first entry that matches wins; readdir order is unspecified, so with "A.sql" and "a.sql"
  // both present and neither spelled exactly, either may be taken.
  while (dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(FromUtf8(entry->d_name), wanted)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found.empty() ? exact : (folder == "/" ? "" : folder) + "/" + found;
}

enum class Lookup { kExactCase, kAnyCase };

// Joins the backslash- or slash-separated `rest` onto the native `base`.
std::string Append(std::string base, const std::u16string& rest, Lookup lookup) {
  std::u16string part;
  // Empty parts from leading or doubled separators are dropped: "\a\\b" onto "/x" gives "/x/a/b".
  auto flush = [&] {
    if (!part.empty()) {
      const std::string folder = base.empty() ? "/" : base;
      const std::string name = ToUtf8(part);
      base = lookup == Lookup::kAnyCase ? MatchCase(folder, name)
                                        : (folder == "/" ? "" : folder) + "/" + name;
    }
    part.clear();
  };
  for (char16_t c : rest) {
    if (c == u'\\' || c == u'/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  // A base left empty, for a rest of separators only appended to "", ends as "/".
  return base.empty() ? "/" : base;
}

}  // namespace

DriveMap DriveMap::FromEnvironment() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return FromPrefix(prefix);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return FromPrefix(std::string(home) + "/.wine");
  return FromPrefix("");
}

DriveMap DriveMap::FromPrefix(const std::string& prefix) {
  DriveMap map;
  // Z: goes in before the scan, so a dosdevices entry for z: only replaces its root.
  map.drives_.push_back({u'Z', "/"});
  if (prefix.empty()) return map;
  const std::string devices = prefix + "/dosdevices";
  DIR* dir = opendir(devices.c_str());
  if (dir == nullptr) return map;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Skips ".", ".." and any name not shaped like "c:", such as three-character device entries.
    if (name.size() != 2 || name[1] != ':') continue;
    const char16_t letter = UpperAscii(static_cast<char16_t>(name[0]));
    if (letter < u'A' || letter > u'Z') continue;
    std::string root = Canonical(devices + "/" + name);
    if (root.empty()) continue;
    auto same = std::find_if(map.drives_.begin(), map.drives_.end(),
                             [&](const Drive& d) { return d.letter == letter; });
    if (same != map.drives_.end()) {
      same->root = root;
    } else {
      map.drives_.push_back({letter, root});
    }
  }
  closedir(dir);
  std::sort(map.drives_.begin(), map.drives_.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return map;
}

const DriveMap::Drive* DriveMap::Find(char16_t letter) const {
  letter = UpperAscii(letter);
  for (const Drive& drive : drives_) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

std::u16string DriveMap::ToWindows(const std::string& native) const {
  const Drive* best = nullptr;
  for (const Drive& drive : drives_) {
    const std::string& root = drive.root;
    // The character after the root must be '/', so "/home/userx" is not inside a root
    // "/home/user".
    const bool inside = root == "/" ? !native.empty() && native[0] == '/'
                                    : native.compare(0, root.size(), root) == 0 &&
                                          (native.size() == root.size() || native[root.size()] == '/');
    // Longest root wins; on equal roots the lower letter, so when C: and D: resolve to one folder,
    // C: is named.
    if (inside && (best == nullptr || root.size() > best->root.size() ||
                   (root.size() == best->root.size() && drive.letter < best->letter))) {
      best = &drive;
    }
  }
  if (best == nullptr) return FromUtf8(native);
  // Under Z:, "/opt/torva" leaves "opt/torva", giving "Z:\opt\torva"; a path equal to its root
  // leaves nothing and gives "C:\".
  std::string rest = best->root == "/" ? native.substr(1) : native.substr(best->root.size());
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::u16string result{best->letter, u':', u'\\'};
  for (char16_t c : FromUtf8(rest)) result += (c == u'/') ? u'\\' : c;
  return result;
}

std::string DriveMap::ToNative(const std::u16string& windows, const std::string& current_native) const {
  if (windows.empty()) return {};
  // A Linux path names exactly one file: only the Windows view of a drive
  // finds names without regard to case, as Wine does, and "/x/SMALL.SQL"
  // must not stand for an existing "/x/small.sql". A backslash in it still
  // separates folders, as everywhere in a Windows path.
  if (windows[0] == u'/') return Append("/", windows, Lookup::kExactCase);
  const bool has_drive = windows.size() >= 2 && windows[1] == u':';
  if (has_drive) {
    const Drive* drive = Find(windows[0]);
    // A drive we do not know has no native place; keep the text so that the
    // operation fails with a recognisable name.
    if (drive == nullptr) return ToUtf8(windows);
    std::u16string rest = windows.substr(2);
    if (!rest.empty() && (rest[0] == u'\\' || rest[0] == u'/')) {
      return Append(drive->root, rest, Lookup::kAnyCase);
    }
    // "C:name" is relative to the current folder when C: is its drive.
    const std::u16string current = ToWindows(current_native);
    if (!current.empty() && UpperAscii(current[0]) == UpperAscii(windows[0])) {
      return Append(current_native, rest, Lookup::kAnyCase);
    }
    return Append(drive->root, rest, Lookup::kAnyCase);
  }
  if (windows[0] == u'\\' && windows.size() > 1 && windows[1] == u'\\') {
    return ToUtf8(windows);  // network paths have no native place here
  }
  // A rooted path without a drive, "\data\x.sql", goes under the current folder's drive, or "/"
  // when no drive holds it.
  if (windows[0] == u'\\') {
    const std::u16string current = ToWindows(current_native);
    const Drive* drive = current.empty() ? nullptr : Find(current[0]);
    return Append(drive != nullptr ? drive->root : "/", windows, Lookup::kAnyCase);
  }
  return Append(current_native, windows, Lookup::kAnyCase);
}

}  // namespace torva::platform::posix
