#pragma once
// The file system as the system sees it: Windows paths (drive letter,
// backslashes). An implementation maps them to its own files.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace torva::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's current folder: no trailing backslash, except for a drive
  // root ("C:\"). Empty when it cannot be reported.
  virtual std::u16string CurrentFolder() = 0;

  // Full name of the running program file.
  virtual std::u16string ProgramFileName() = 0;

  // The long, canonical form of an existing folder (links resolved), or the
  // text unchanged when it cannot be given.
  virtual std::u16string LongPath(const std::u16string& path) = 0;

  // True for an existing file, or a link that leads to one; false for folders.
  virtual bool FileExists(const std::u16string& path) = 0;

  // Deletes a file; false when it could not be deleted. Never raises. A
  // temporary file of CreateTempFile is no longer deleted on a signal after
  // this, whether or not the deletion succeeded.
  virtual bool RemoveFile(const std::u16string& path) = 0;

  static constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

  // The whole content of a file, opened so that others may read but not write
  // it meanwhile. Raises FileError ("Cannot open file ...", "Cannot read
  // file ...") on failure, and when the file holds more than `max_bytes`: no
  // more than max_bytes + 1 bytes are ever read, so a device without end (or
  // a huge file) ends with that error instead of exhausting memory.
  virtual std::string ReadFile(const std::u16string& path, std::size_t max_bytes) = 0;
  std::string ReadFile(const std::u16string& path) { return ReadFile(path, kNoSizeLimit); }

  // Creates the file anew (replacing an existing one), holds it exclusively
  // while writing, and writes the bytes. A device or a pipe (standard output,
  // say) just receives the bytes. Raises FileError ("Cannot create file
  // "%s". %s", "Cannot write file ...") on failure; a file that could not be
  // written whole is removed then, so no empty or partial file remains.
  virtual void WriteFile(const std::u16string& path, const std::string& bytes) = 0;

  // For a file read once the program is done (a report, a dump): the bytes
  // go to a file of this process's own in the same folder, flushed to the
  // disk, which then takes the name. So the name never shows an empty or
  // cut-short file, whenever the program is ended; the partial file is
  // deleted too when a signal or a console event ends it. With `replace`
  // false an existing file of that name (or a link, even a dangling one) is
  // left untouched and the result is false. Raises FileError as WriteFile,
  // naming `path`.
  virtual bool PublishFile(const std::u16string& path, const std::string& bytes, bool replace) = 0;

  // The user's temporary folder, ending with a backslash.
  virtual std::u16string TempFolder() = 0;

  // Creates a new, empty file readable by its owner only, named prefix +
  // up to four upper-case hexadecimal digits + ".TMP", in `folder`; gives its
  // full name, or empty text when no file could be made, with the system's
  // reason in `*reason` (when given).
  //
  // Such a file may come to hold a secret (the plain copy of the
  // configuration), so until RemoveFile is called for it, the process deletes
  // it also when it is ended by an interrupt, termination or hang-up signal
  // (then ends as that signal would have ended it). A file that cannot be so
  // covered is not made.
  virtual std::u16string CreateTempFile(const std::u16string& folder,
                                        const std::u16string& prefix, std::string* reason) = 0;

  // The name of a path as the operator's platform shows it in messages.
  virtual std::string DisplayName(const std::u16string& path) = 0;
};

}  // namespace torva::platform
