// The program run as a process in the user's language: the system's reasons
// inside its sentences are in that language, in UTF-8 as the rest; and
// nothing it writes for a machine or an accountant changes with it: the
// script, the table of --preview, what a conversion says and reports, and
// every batch the server receives are the same bytes in Spanish as in C.
// Needs the es_VE.UTF-8 locale with glibc's translations, and tr_TR.UTF-8,
// whose case rules differ from ASCII's ("I" is not the capital of "i"):
// scripts/setup makes both. (A locale made for the test and named by LOCPATH
// would do, but glibc's newlocale leaks the path it makes of LOCPATH, and
// the leak checker would blame the program.)

#include <sys/stat.h>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;

constexpr char kSpanish[] = "es_VE.UTF-8";
constexpr char kTurkish[] = "tr_TR.UTF-8";

// What decides the language of a run; whatever the tests' own environment
// holds of it is left out first.
struct Language {
  const char* name;
  std::map<std::string, std::string> env;
};

ProcessOptions InLanguage(const Language& language, ProcessOptions options) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_NUMERIC", "LANG", "LANGUAGE"}) {
    if (language.env.count(name) == 0) options.unset_env.push_back(name);
  }
  for (const auto& [name, value] : language.env) options.env[name] = value;
  return options;
}

bool LocaleExists(const char* name) {
  const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  freelocale(locale);
  return true;
}

class SystemLanguageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kSpanish, kTurkish}) {
      ASSERT_TRUE(LocaleExists(name)) << name << " is missing: scripts/setup makes it";
    }
  }

  test::TempFolder folder_;
};

// Each reason in Spanish under LANG or LC_ALL, in English under C. The
// address's "ó" shows the reason in UTF-8, as the sentence around it: with
// the C library's texts in LC_CTYPE's ASCII it would be "direcci?n".
TEST_F(SystemLanguageTest, TheSystemsReasonsAreInTheUsersLanguage) {
  const std::string missing = (folder_ / "no" / "such" / "folder").string();
  const std::string fifo = (folder_ / "nobody-reads").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string english;
    std::string spanish;
  };
  const Case cases[] = {
      {"a script to a missing folder", {"--script", missing + "/x.sql"},
       "No se pudo escribir el guion de la conversión: Cannot create file \"" + missing +
           "/x.sql\". No such file or directory\n",
       "No se pudo escribir el guion de la conversión: Cannot create file \"" + missing +
           "/x.sql\". No existe el fichero o el directorio\n"},
      {"a script to a pipe nobody reads", {"--script", fifo},
       "No se pudo escribir el guion de la conversión: Cannot create file \"" + fifo +
           "\". No such device or address\n",
       "No se pudo escribir el guion de la conversión: Cannot create file \"" + fifo +
           "\". No existe el dispositivo o la dirección\n"},
      {"-C to a missing folder", {"-C", missing, "--script", "-"},
       "No se puede entrar en la carpeta " + missing + ": No such file or directory\n",
       "No se puede entrar en la carpeta " + missing + ": No existe el fichero o el directorio\n"},
  };
  const Language languages[] = {
      {"C", {{"LANG", "C"}}},
      {"LANG=es_VE.UTF-8", {{"LANG", kSpanish}}},
      {"LC_ALL=es_VE.UTF-8 over LANG=C", {{"LC_ALL", kSpanish}, {"LANG", "C"}}},
      {"LC_MESSAGES=es_VE.UTF-8 alone", {{"LC_MESSAGES", kSpanish}}},
  };
  for (const Language& language : languages) {
    const bool spanish = std::string(language.name) != "C";
    for (const Case& c : cases) {
      ProcessOptions options;
      options.working_folder = folder_.path().string();
      const ProcessResult result = test::RunProcess(TORVA_PROGRAM, c.arguments, InLanguage(language, options));
      EXPECT_EQ(result.err, spanish ? c.spanish : c.english) << language.name << ", " << c.what;
      EXPECT_NE(result.exit_code, 0) << language.name << ", " << c.what;
      EXPECT_EQ(result.out, "") << language.name << ", " << c.what;
    }
  }
}

// Everything one run left: what it printed, its report, and the batches the
// server received. The peer's port, which each run's peer has its own of, is
// "<port>".
struct Conversion {
  ProcessResult preview;
  ProcessResult result;
  std::string report;
  std::vector<std::u16string> batches;
};

std::string WithoutPort(std::string text, unsigned port) {
  const std::string number = std::to_string(port);
  for (std::size_t at = text.find(number); at != std::string::npos; at = text.find(number, at)) {
    text.replace(at, number.size(), "<port>");
  }
  return text;
}

// A conversion of the suite's tables, from --preview to the report, by a
// fresh server whose clock stands still, so that runs in different
// languages have nothing else to differ by.
Conversion Convert(const test::Installation& installation, const Language& language) {
  test::TdsPeer peer;
  peer.FreezeServerClock(u"2026-03-07 14:00:00");
  test::AnswerPreflight(peer);
  test::AnswerTableFacts(peer);
  test::ServeSuiteTables(peer, test::SmallSuite());
  installation.WriteConfig(peer.port());
  const ProcessOptions options = InLanguage(language, installation.Options());
  Conversion run;
  run.preview = test::RunProcess(TORVA_PROGRAM, {"--preview"}, options);
  run.result = test::RunProcess(TORVA_PROGRAM, {"--execute", "--yes"}, options);
  for (ProcessResult* printed : {&run.preview, &run.result}) {
    printed->out = WithoutPort(printed->out, peer.port());
    printed->err = WithoutPort(printed->err, peer.port());
  }
  for (const auto& entry : fs::directory_iterator(installation.tempo())) {
    run.report += entry.path().filename().string() + ":\n" + WithoutPort(test::ReadBytes(entry.path()), peer.port());
    fs::remove(entry.path());
  }
  run.batches = peer.batches();
  return run;
}

// The script, the table of --preview, and a committed conversion's lines,
// report and batches, byte for byte as under C, in Spanish and in Turkish
// (under whose case rules "Driver" and "DRIVER" would differ, were the
// program to take them: unixODBC reads the connection string's keys without
// regard to case, and would find no driver).
TEST_F(SystemLanguageTest, NothingWrittenForAMachineOrAnAccountantChangesWithTheLanguage) {
  const Language c = {"C", {{"LANG", "C"}}};
  const Language others[] = {
      {"LANG=es_VE.UTF-8", {{"LANG", kSpanish}}},
      {"LC_ALL=es_VE.UTF-8", {{"LC_ALL", kSpanish}}},
      {"LANG=tr_TR.UTF-8", {{"LANG", kTurkish}}},
  };

  ProcessOptions in_folder;
  in_folder.working_folder = folder_.path().string();
  const ProcessResult c_script = test::RunProcess(TORVA_PROGRAM, {"--script", "-"}, InLanguage(c, in_folder));
  ASSERT_EQ(c_script.exit_code, 0) << c_script.err;
  const ProcessResult c_small =
      test::RunProcess(TORVA_PROGRAM, {"--script", "-", "--small-values"}, InLanguage(c, in_folder));
  ASSERT_EQ(c_small.exit_code, 0) << c_small.err;

  test::PlatformScope platform;
  test::Installation installation;
  const Conversion in_c = Convert(installation, c);
  ASSERT_EQ(in_c.preview.exit_code, 0) << in_c.preview.err;
  ASSERT_EQ(in_c.result.exit_code, 0) << in_c.result.err;
  ASSERT_THAT(in_c.result.err, testing::HasSubstr("Proceso concluido!"));
  ASSERT_THAT(in_c.report, testing::HasSubstr("SAFACT\tMonto\t2\t"));

  for (const Language& language : others) {
    SCOPED_TRACE(language.name);
    const ProcessResult script = test::RunProcess(TORVA_PROGRAM, {"--script", "-"}, InLanguage(language, in_folder));
    EXPECT_EQ(script.exit_code, 0) << script.err;
    EXPECT_TRUE(script.out == c_script.out) << "--script - differs";
    const ProcessResult small =
        test::RunProcess(TORVA_PROGRAM, {"--script", "-", "--small-values"}, InLanguage(language, in_folder));
    EXPECT_TRUE(small.out == c_small.out) << "--script - --small-values differs";

    const Conversion run = Convert(installation, language);
    EXPECT_EQ(run.preview.exit_code, in_c.preview.exit_code);
    EXPECT_EQ(run.preview.out, in_c.preview.out);
    EXPECT_EQ(run.preview.err, in_c.preview.err);
    EXPECT_EQ(run.result.exit_code, in_c.result.exit_code);
    EXPECT_EQ(run.result.out, in_c.result.out);
    EXPECT_EQ(run.result.err, in_c.result.err);
    EXPECT_EQ(run.report, in_c.report);
    EXPECT_TRUE(run.batches == in_c.batches) << "the server received other batches";
  }
}

// The window too: Qt takes every category of the locale from the
// environment when it starts, and under Turkish case rules unixODBC would
// find no driver in the connection string ("Error al conectarse al
// servidor!" with a server that is up). The window connects in any language.
TEST_F(SystemLanguageTest, TheWindowConnectsInAnyLanguage) {
  test::PlatformScope platform;
  test::Installation installation;
  for (const char* name : {kSpanish, kTurkish}) {
    SCOPED_TRACE(name);
    test::TdsPeer peer;
    installation.WriteConfig(peer.port());
    ProcessOptions options = InLanguage({name, {{"LANG", name}}}, installation.Options());
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    test::BackgroundProcess window(TORVA_PROGRAM, {}, options, false);
    // The data module holds its connection open while the window shows.
    const bool connected = peer.WaitForOpenConnections(1, std::chrono::seconds(60));
    window.Signal(SIGTERM);
    const ProcessResult ended = window.Wait();
    EXPECT_TRUE(connected) << ended.err;
    EXPECT_THAT(ended.err, testing::Not(testing::HasSubstr("Error al conectarse al servidor!")));
  }
}

}  // namespace
}  // namespace torva
