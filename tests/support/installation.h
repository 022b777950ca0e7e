#pragma once
// The suite's installation for running the built program in a test, below
// one temporary folder: install/ (where TORVA.CFG goes), tempo/ (its Tempo
// folder) and prefix/ (an empty Wine prefix, so that no registry of this
// machine takes part).

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace torva::test {

// A TORVA.CFG in `folder` (made when missing), made with the program's own
// scramble routine: section ADMIN, server 127.0.0.1,<port>, database ADMDB,
// user torva, the password, Tempo (left out for an empty path), then
// `extra_lines` (each ending with CR LF). Needs the platform services
// installed (PlatformScope): it is written by the program's text-file rule.
void WriteConfigFile(const std::filesystem::path& folder, unsigned port, const std::u16string& password,
                     const std::filesystem::path& tempo, const std::u16string& extra_lines = u"");

class Installation {
 public:
  Installation();

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path install() const { return folder_ / "install"; }
  std::filesystem::path tempo() const { return folder_ / "tempo"; }
  std::filesystem::path prefix() const { return folder_ / "prefix"; }

  // WriteConfigFile into install/; Tempo is the installation's tempo/ when
  // not given.
  void WriteConfig(unsigned port, const std::u16string& password = u"clave",
                   const std::optional<std::filesystem::path>& tempo = std::nullopt,
                   const std::u16string& extra_lines = u"") const;
  // The same with the defaults, in `folder` (made when missing).
  void WriteConfigIn(const std::filesystem::path& folder, unsigned port) const;

  // `options` run in install/, with this Wine prefix, temporary files in
  // root(), and neither TORVA_REGISTRY nor a display (DISPLAY,
  // WAYLAND_DISPLAY) of the machine running the tests, unless `options`
  // sets one of these itself.
  ProcessOptions Options(ProcessOptions options = {}) const;

 private:
  TempFolder folder_;
};

}  // namespace torva::test
