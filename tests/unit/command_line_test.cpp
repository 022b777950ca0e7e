#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.h"

namespace torva {
namespace {

std::vector<std::u16string> Arguments(const std::vector<std::string>& arguments) {
  std::vector<std::u16string> converted;
  for (const std::string& argument : arguments) converted.push_back(FromUtf8(argument));
  return converted;
}

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

TEST(CommandLine, SoundLines) {
  struct Case {
    std::vector<std::string> arguments;
    Mode mode;
    std::string script_file;
    bool small_values;
    bool assume_yes;
  };
  const Case cases[] = {
      {{}, Mode::kWindow, "", false, false},
      {{"--script", "a.sql"}, Mode::kScript, "a.sql", false, false},
      {{"--script=a.sql"}, Mode::kScript, "a.sql", false, false},
      {{"--script=a=b.sql"}, Mode::kScript, "a=b.sql", false, false},
      {{"--script=-x.sql"}, Mode::kScript, "-x.sql", false, false},  // the = form takes any name
      {{"--script", "-"}, Mode::kScript, "-", false, false},         // standard output
      {{"--script=-", "--small-values"}, Mode::kScript, "-", true, false},
      {{"--execute", "--yes", "--small-values"}, Mode::kExecute, "", true, true},
      {{"--preview"}, Mode::kPreview, "", false, false},
      // The totals --preview foresees depend on the variant.
      {{"--preview", "--small-values"}, Mode::kPreview, "", true, false},
      {{"-h"}, Mode::kHelp, "", false, false},
      {{"--help"}, Mode::kHelp, "", false, false},
      {{"--version"}, Mode::kVersion, "", false, false},
      // Arguments without a dash are the provider choice, for the connection.
      {{"SQLOLEDB", "--execute"}, Mode::kExecute, "", false, false},
      {{"sql", "x"}, Mode::kWindow, "", false, false},
      // After "--" nothing is an option, however it looks.
      {{"--execute", "--", "-S", "--yes", "--script"}, Mode::kExecute, "", false, false},
      {{"--", "--execute"}, Mode::kWindow, "", false, false},
      {{"--preview", "--", "SQLOLEDB"}, Mode::kPreview, "", false, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(Arguments(c.arguments));
    EXPECT_EQ(line.error, "") << Joined(c.arguments);
    EXPECT_EQ(line.mode, c.mode) << Joined(c.arguments);
    EXPECT_EQ(ToUtf8(line.script_file), c.script_file) << Joined(c.arguments);
    EXPECT_EQ(line.small_values, c.small_values) << Joined(c.arguments);
    EXPECT_EQ(line.assume_yes, c.assume_yes) << Joined(c.arguments);
  }
}

TEST(CommandLine, UsageErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      // Options of other tools, as sqlcmd users type them.
      {{"-S", "host", "-U", "sa"}, "opción desconocida: -S (vea --help)"},
      {{"--execute", "-P", "secret"}, "opción desconocida: -P (vea --help)"},
      {{"-"}, "opción desconocida: - (vea --help)"},
      {{"--bogus"}, "opción desconocida: --bogus (vea --help)"},
      {{"--execute=now"}, "opción desconocida: --execute=now (vea --help)"},
      {{"---"}, "opción desconocida: --- (vea --help)"},
      {{"--script"}, "--script necesita el nombre del archivo que escribe (- para la salida estándar)"},
      {{"--script="}, "--script necesita el nombre del archivo que escribe (- para la salida estándar)"},
      {{"--script", ""}, "--script necesita el nombre del archivo que escribe (- para la salida estándar)"},
      // A forgotten file name must not turn the next option into one.
      {{"--script", "--small-values"}, "--script necesita el nombre del archivo que escribe, no la opción --small-values"},
      {{"--script", "--"}, "--script necesita el nombre del archivo que escribe, no la opción --"},
      {{"--script", "-o"}, "--script necesita el nombre del archivo que escribe, no la opción -o"},
      {{"--script", "a.sql", "--execute"},
       "elija solo una de --script, --execute, --rehearse, --preview, --help y --version"},
      {{"--execute", "--rehearse"}, "elija solo una de --script, --execute, --rehearse, --preview, --help y --version"},
      {{"--yes"}, "--yes va con --execute o --rehearse"},
      {{"--small-values"}, "--small-values va con --script, --execute, --rehearse o --preview"},
      {{"--database", "ADMDB_ENSAYO"}, "--database va con --execute, --rehearse o --preview"},
      {{"--script=a.sql", "--database=X"}, "--database va con --execute, --rehearse o --preview"},
      // The script is the batch itself, as the window writes it.
      {{"--script", "a.sql", "--one-pass"},
       "--one-pass no va con --script: el guion es el lote de la conversión tal como lo escribe la ventana"},
      {{"--one-pass"}, "--one-pass va con --execute, --rehearse o --preview"},
      {{"--execute", "--include-negatives"}, "--include-negatives va con --small-values y --execute o --rehearse"},
      {{"--preview", "--small-values", "--include-negatives"},
       "--include-negatives va con --small-values y --execute o --rehearse"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCommandLine(Arguments(c.arguments)).error, c.error) << Joined(c.arguments);
  }
}

// --again lets --execute convert a database that was converted before; it
// means nothing to the other modes, and a line that carries it there is
// more likely a mistake than a wish.
TEST(CommandLine, AgainGoesWithTheConversionOnly) {
  EXPECT_FALSE(ParseCommandLine(Arguments({"--execute"})).again);
  const CommandLine again = ParseCommandLine(Arguments({"--again", "--execute", "--yes"}));
  EXPECT_EQ(again.error, "");
  EXPECT_TRUE(again.again);
  EXPECT_TRUE(ParseCommandLine(Arguments({"--rehearse", "--again"})).again);
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--again"}, {"--preview", "--again"},
                                                                     {"--script=a.sql", "--again"}}) {
    EXPECT_EQ(ParseCommandLine(Arguments(arguments)).error, "--again va con --execute o --rehearse")
        << Joined(arguments);
  }
  EXPECT_FALSE(ParseCommandLine(Arguments({"--execute", "--", "--again"})).again);
  EXPECT_NE(UsageText("").find("  6  la base de datos registra una conversión anterior"), std::string::npos);
}

// One pass is a choice of the conversions and of the preview; negatives are
// acknowledged only where the small-values variant converts.
TEST(CommandLine, OnePassAndIncludeNegatives) {
  for (const char* mode : {"--execute", "--rehearse", "--preview"}) {
    const CommandLine line = ParseCommandLine(Arguments({mode, "--one-pass"}));
    EXPECT_EQ(line.error, "") << mode;
    EXPECT_TRUE(line.one_pass) << mode;
  }
  EXPECT_FALSE(ParseCommandLine(Arguments({"--execute"})).one_pass);
  const CommandLine both = ParseCommandLine(Arguments({"--execute", "--yes", "--small-values", "--include-negatives"}));
  EXPECT_EQ(both.error, "");
  EXPECT_TRUE(both.include_negatives);
  EXPECT_FALSE(ParseCommandLine(Arguments({"--execute", "--", "--one-pass"})).one_pass);
}

// Each build's entry point passes what only it reads (its exit codes of an
// interrupted run come first, ending the list); the options and the other
// exit codes are the same text for both.
TEST(CommandLine, UsageTextPutsThePlatformsParagraphsAfterTheSharedText) {
  const std::string text = UsageText("  130  PLATFORM PARAGRAPHS\n");
  const std::size_t options = text.find("Opciones:");
  const std::size_t exit_codes = text.find("Estado de salida:");
  const std::size_t platform = text.find("  130  PLATFORM PARAGRAPHS\n");
  ASSERT_NE(platform, std::string::npos);
  EXPECT_LT(options, exit_codes);
  EXPECT_LT(exit_codes, platform);
  EXPECT_EQ(text.substr(0, platform), UsageText(""));
}

// --help tells of every option the line takes and of every exit code the
// program gives.
TEST(CommandLine, UsageTextCoversEveryOptionAndExitCode) {
  const std::string text = UsageText("");
  for (const char* option : {"--script ARCHIVO", "--script=ARCHIVO", "--execute", "--rehearse", "--preview",
                             "--no-header", "--yes", "--again", "--small-values", "--one-pass",
                             "--include-negatives", "--database BASE",
                             "--database=BASE", "-C CARPETA, --directory=CARPETA", "-h, --help", "--version",
                             "\n  --  ", "\n  SQLOLEDB  "}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  for (int code = kExitDone; code <= kExitNegatives; ++code) {
    EXPECT_NE(text.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
  }
}

// --database NAME, or --database=NAME: a regular T-SQL identifier only (it
// goes into a connection string and names the lock and the record), and
// never taken for the provider choice.
TEST(CommandLine, DatabaseTakesARegularIdentifier) {
  struct Case {
    std::vector<std::string> arguments;
    std::string database;  // empty with an error
    std::vector<std::string> left_for_the_system;
  };
  const Case cases[] = {
      {{"--preview", "--database", "ADMDB_ENSAYO"}, "ADMDB_ENSAYO", {"--preview"}},
      {{"--rehearse", "--database=_copia$2#x@y"}, "_copia$2#x@y", {"--rehearse"}},
      {{"--execute", "--database", "SQLOLEDB"}, "SQLOLEDB", {"--execute"}},
      {{"--execute", "--database", "sqloledb", "SQLOLEDB"}, "sqloledb", {"--execute", "SQLOLEDB"}},
      {{"--preview", "--database", std::string(128, 'a')}, std::string(128, 'a'), {"--preview"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(Arguments(c.arguments));
    EXPECT_EQ(line.error, "") << Joined(c.arguments);
    EXPECT_EQ(ToUtf8(line.database), c.database);
    std::vector<std::string> left;
    for (const std::u16string& argument : WithoutDirectoryOptions(Arguments(c.arguments))) left.push_back(ToUtf8(argument));
    EXPECT_EQ(left, c.left_for_the_system) << Joined(c.arguments);
  }
  for (const std::string& name : {std::string("1copia"), std::string("a b"), std::string("a;b"), std::string("a]"),
                                  std::string("a'b"), std::string("@v"), std::string("#t"), std::string("año"),
                                  std::string(129, 'a'), std::string("")}) {
    const CommandLine line = ParseCommandLine(Arguments({"--preview", "--database=" + name}));
    EXPECT_NE(line.error.find("no es un nombre de base de datos válido"), std::string::npos) << name;
  }
  EXPECT_EQ(ParseCommandLine(Arguments({"--preview", "--database"})).error,
            "--database necesita el nombre de una base de datos");
  EXPECT_EQ(ParseCommandLine(Arguments({"--preview", "--database", "--yes"})).error,
            "--database necesita el nombre de una base de datos");
}

// --help wins wherever it stands, over usage errors too: whoever asks for
// it wants to read how to use the program. After "--" it is no option.
TEST(CommandLine, HelpWinsOverEverythingElse) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--execute", "--help"}, {"--bogus", "-h"}, {"--script", "--help"}, {"--yes", "--help"},
           {"--preview", "--database=1bad", "--help"}}) {
    const CommandLine line = ParseCommandLine(Arguments(arguments));
    EXPECT_EQ(line.mode, Mode::kHelp) << Joined(arguments);
    EXPECT_EQ(line.error, "") << Joined(arguments);
  }
  EXPECT_NE(ParseCommandLine(Arguments({"--execute", "--", "--help"})).mode, Mode::kHelp);
  EXPECT_EQ(ParseCommandLine(Arguments({"--no-header"})).error, "--no-header va con --preview o --rehearse");
  EXPECT_TRUE(ParseCommandLine(Arguments({"--preview", "--no-header"})).no_header);
}

// -C DIR as make -C and git -C take it, in every spelling, in order.
TEST(CommandLine, DirectoryOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> directories;  // empty with an error
    std::string error;
    std::vector<std::string> left_for_the_system;
  };
  const Case cases[] = {
      {{"-C", "/opt/torva", "--preview"}, {"/opt/torva"}, "", {"--preview"}},
      {{"--directory", "/opt/torva"}, {"/opt/torva"}, "", {}},
      {{"--directory=/opt/torva", "SQLOLEDB"}, {"/opt/torva"}, "", {"SQLOLEDB"}},
      {{"-C/opt/torva"}, {"/opt/torva"}, "", {}},
      {{"--directory=-odd"}, {"-odd"}, "", {}},  // the = form takes any name
      {{"-C", "a", "-C", "b", "--execute"}, {"a", "b"}, "", {"--execute"}},
      // A folder named like the provider is no provider choice.
      {{"-C", "sql", "--execute"}, {"sql"}, "", {"--execute"}},
      // After "--" nothing is an option.
      {{"--", "-C", "x"}, {}, "", {"--", "-C", "x"}},
      {{"-C"}, {}, "-C necesita el nombre de una carpeta", {}},
      {{"-C", ""}, {}, "-C necesita el nombre de una carpeta", {}},
      {{"-C", "--execute"}, {}, "-C necesita el nombre de una carpeta", {}},
      {{"--directory"}, {}, "--directory necesita el nombre de una carpeta", {}},
      {{"--directory="}, {}, "--directory necesita el nombre de una carpeta", {}},
      {{"--directoryx"}, {}, "opción desconocida: --directoryx (vea --help)", {}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(Arguments(c.arguments));
    EXPECT_EQ(line.error, c.error) << Joined(c.arguments);
    if (!c.error.empty()) continue;
    std::vector<std::string> directories;
    for (const std::u16string& folder : line.directories) directories.push_back(ToUtf8(folder));
    EXPECT_EQ(directories, c.directories) << Joined(c.arguments);
    std::vector<std::string> left;
    for (const std::u16string& argument : WithoutDirectoryOptions(Arguments(c.arguments))) left.push_back(ToUtf8(argument));
    EXPECT_EQ(left, c.left_for_the_system) << Joined(c.arguments);
  }
}

}  // namespace
}  // namespace torva
