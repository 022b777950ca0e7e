// The program run as a process: the console modes map no library of the
// window (Qt, X11, GL, ICU), the window loads its module, and -C DIR runs the
// program as if it had been started in DIR.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/conversion_script.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using testing::HasSubstr;

// The libraries the window brings and the console modes must not map.
const char* const kWindowLibraries[] = {"libQt6", "libX11", "libxcb", "libGL", "libEGL", "libicu"};

// The shared objects the dynamic loader reported opening (LD_DEBUG=files).
std::vector<std::string> LoadedFiles(const std::string& loader_output) {
  std::vector<std::string> files;
  std::istringstream lines(loader_output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    files.push_back(line.substr(at + 5, line.find_first_of(" ;", at) - at - 5));
  }
  return files;
}

class LeanConsoleTest : public testing::Test {
 protected:
  // A TORVA.CFG in `install`.
  void WriteConfig(const fs::path& install) { installation_.WriteConfigIn(install, peer_.port()); }

  ProcessOptions Options(const fs::path& working_folder) const {
    ProcessOptions options;
    options.working_folder = working_folder.string();
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    return installation_.Options(options);
  }

  test::PlatformScope platform_;
  test::Installation installation_;
  test::TdsPeer peer_;
};

TEST_F(LeanConsoleTest, ConsoleModesMapNoWindowLibraryAndTheWindowLoadsItsModule) {
  WriteConfig(installation_.install());
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    bool window;
  };
  const Case cases[] = {
      {{"--version"}, 0, false},
      {{"--help"}, 0, false},
      {{"--script", "-"}, 0, false},
      {{"--preview"}, 0, false},
      {{"--execute", "--yes"}, 0, false},
      // The window on the offscreen platform, whose login the server refuses:
      // it starts, says so and ends.
      {{}, 0, true},
  };
  peer_.RefuseLogins(false);
  test::AnswerConversion(peer_);
  for (const Case& c : cases) {
    peer_.RefuseLogins(c.window);
    ProcessOptions options = Options(installation_.install());
    options.env["LD_DEBUG"] = "files";
    const ProcessResult result = test::RunProcess(TORVA_PROGRAM, c.arguments, options);
    const std::string name = c.arguments.empty() ? "(window)" : c.arguments[0];
    EXPECT_EQ(result.exit_code, c.exit_code) << name << ": " << result.err;
    const std::vector<std::string> files = LoadedFiles(result.err);
    ASSERT_FALSE(files.empty()) << name << ": the loader reported nothing";
    std::string window_libraries;
    for (const std::string& file : files) {
      for (const char* library : kWindowLibraries) {
        if (file.find(library) != std::string::npos) window_libraries += file + " ";
      }
    }
    // Only the modes that connect load the database driver.
    const bool connects = c.window || name == "--preview" || name == "--execute";
    bool driver = false;
    for (const std::string& file : files) driver = driver || file.find("libtdsodbc") != std::string::npos;
    EXPECT_EQ(driver, connects) << name;
    if (c.window) {
      EXPECT_THAT(window_libraries, HasSubstr("libQt6Widgets")) << name;
      EXPECT_THAT(result.err, HasSubstr("torva-convertidor-window.so")) << name;
      EXPECT_THAT(result.err, HasSubstr("Error al conectarse al servidor!")) << name;
    } else {
      EXPECT_EQ(window_libraries, "") << name;
    }
  }
}

// A program without its module, or with one it cannot load, still does every
// console job; the window names the package to install, says that the
// console modes work without it, and ends with the usage code.
TEST_F(LeanConsoleTest, AProgramWithoutItsModuleNamesThePackageToInstall) {
  const fs::path alone = installation_.root() / "alone";
  fs::create_directories(alone / "bin");
  fs::copy_file(TORVA_PROGRAM, alone / "bin" / "torva-convertidor");
  const std::string program = (alone / "bin" / "torva-convertidor").string();
  const std::string module = (alone / "bin" / "torva-convertidor-window.so").string();
  WriteConfig(alone);
  struct Case {
    const char* name;
    const char* module_bytes;  // null: no module at all
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"absent",
       nullptr,
       {"La ventana necesita el paquete torva-convertidor-ventana, que no está instalado (se buscó " + module + ", ",
        "\nInstálelo con: apt-get install torva-convertidor-ventana\n"}},
      // The loader's reason follows the colon.
      {"not a shared object",
       "no es un módulo",
       {"No se pudo cargar el módulo de la ventana " + module + ": " + module + ": ",
        "\nInstale de nuevo el paquete torva-convertidor-ventana, de la misma versión que torva-convertidor: "
        "apt-get install --reinstall torva-convertidor-ventana\n"}},
  };
  for (const Case& c : cases) {
    fs::remove(module);
    if (c.module_bytes != nullptr) test::WriteBytes(module, c.module_bytes);
    const ProcessResult result = test::RunProcess(program, {}, Options(alone));
    EXPECT_EQ(result.exit_code, 2) << c.name << ": " << result.err;
    for (const std::string& line : c.lines) EXPECT_THAT(result.err, HasSubstr(line)) << c.name;
    EXPECT_THAT(result.err, testing::EndsWith("\nLos modos de consola (--script, --preview, --execute; "
                                              "vea --help) funcionan sin él.\n"))
        << c.name;
    EXPECT_TRUE(peer_.logins().empty()) << c.name << ": the window connected without its module";
  }

  const ProcessResult result = test::RunProcess(program, {"--script", "-"}, Options(alone));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.out.empty());
  EXPECT_EQ(result.out, test::RunProcess(TORVA_PROGRAM, {"--script", "-"}, Options(alone)).out);
}

// The program's code and the window module each have their C++ library: an
// error the program's code throws while the window starts must still be
// caught by the module, shown, and end the program with its code.
TEST_F(LeanConsoleTest, AnErrorThrownByTheProgramsCodeIsCaughtInTheWindowModule) {
  WriteConfig(installation_.install());
  ProcessOptions options = Options(installation_.install());
  const std::string no_temp = (installation_.root() / "no-such-folder").string();
  options.env["TMPDIR"] = no_temp;

  const ProcessResult result = test::RunProcess(TORVA_PROGRAM, {}, options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("No se puede crear un archivo temporal en \"" + no_temp + "\"."));
  EXPECT_TRUE(peer_.logins().empty());
}

// -C DIR: the installation folder, the relative script file and the provider
// choice are those of a program started in DIR.
TEST_F(LeanConsoleTest, DirectoryOptionRunsAsIfStartedThere) {
  // "sql" would be a provider choice if the folder's name were taken as one.
  const fs::path install = installation_.root() / "sql";
  WriteConfig(install);
  test::AnswerConversion(peer_);
  const fs::path elsewhere = installation_.root() / "elsewhere";
  fs::create_directories(elsewhere);

  ProcessResult result = test::RunProcess(TORVA_PROGRAM, {"-C", "../sql", "--execute", "--yes"}, Options(elsewhere));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Proceso concluido!"));
  ASSERT_FALSE(peer_.logins().empty());
  EXPECT_EQ(peer_.logins()[0].tds_version, 0x74000004u) << "the folder's name chose the older provider";

  result = test::RunProcess(TORVA_PROGRAM, {"--directory=" + install.string(), "--script", "out.sql"},
                            Options(elsewhere));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(install / "out.sql"));
  EXPECT_FALSE(fs::exists(elsewhere / "out.sql"));

  // Without -C the same line finds no configuration in the other folder.
  result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, Options(elsewhere));
  EXPECT_EQ(result.exit_code, 3) << result.err;

  const std::string missing = (installation_.root() / "missing").string();
  result = test::RunProcess(TORVA_PROGRAM, {"-C", missing, "--script", "out.sql"}, Options(elsewhere));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "No se puede entrar en la carpeta " + missing + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(elsewhere / "out.sql"));
}

}  // namespace
}  // namespace torva
