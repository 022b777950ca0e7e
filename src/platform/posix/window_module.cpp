#include "platform/posix/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "common/program_texts.h"
#include "common/text_utils.h"

namespace torva::platform::posix {

std::vector<std::string> WindowModuleCandidates(const std::string& program_folder,
                                                const std::string& installed_relative_folder) {
  if (program_folder.empty()) return {};
  std::vector<std::string> candidates = {program_folder + "/" TORVA_WINDOW_MODULE_NAME};
  if (!installed_relative_folder.empty()) {
    // The program's folder is a resolved path (no links), so "bin/../lib"
    // can be shortened to "lib" without changing what it names.
    const std::filesystem::path installed =
        std::filesystem::path(program_folder + "/" + installed_relative_folder + "/" TORVA_WINDOW_MODULE_NAME);
    candidates.push_back(installed.lexically_normal().string());
  }
  return candidates;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash == 0 ? 1 : slash);
}

namespace {

// For a module that is there but cannot serve (a damaged file, a library of
// Qt missing, a module of another version than the program): reinstall it;
// the console modes need nothing of the window's package.
std::string ReinstallAdvice(const std::string& what_failed) {
  return what_failed + "\n" + texts::kWindowModuleReinstall + "\n" + texts::kConsoleModesWithoutWindow;
}

}  // namespace

WindowModule LoadWindowModule(const std::vector<std::string>& candidates) {
  WindowModule module;
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // A missing library, or a Qt older than the one the module was built
    // against (its symbols carry Qt's version), is reported here either way.
    // RTLD_LAZY: binding every function of Qt and its libraries at once
    // wrote to each of their tables and held up the window by milliseconds
    // for functions it never calls.
    void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      // The loader's own text closes the line, after the colon.
      module.error = ReinstallAdvice(FillText(texts::kWindowModuleNotLoaded, {candidate, dlerror()}));
      return module;
    }
    module.run = reinterpret_cast<TorvaRunWindow>(dlsym(handle, TORVA_WINDOW_ENTRY_NAME));
    if (module.run == nullptr) {
      module.error =
          ReinstallAdvice(FillText(texts::kWindowModuleWithoutEntry, {candidate, TORVA_WINDOW_ENTRY_NAME}));
    }
    return module;
  }
  std::string looked_for;
  for (const std::string& candidate : candidates) looked_for += (looked_for.empty() ? "" : ", ") + candidate;
  module.error = FillText(texts::kWindowPackageMissing, {looked_for}) + "\n" + texts::kConsoleModesWithoutWindow;
  return module;
}

}  // namespace torva::platform::posix
