// The console modes' user interface when its streams are files or pipes (a
// real console cannot be had under a test).

#include "platform/win32/console_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace torva::platform::win32 {
namespace {

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[256];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

// The streams of one test: what the program prints, and a file standing
// in for the console with what the operator types.
class Files {
 public:
  explicit Files(const std::string& typed) : out(std::tmpfile()) {
    std::ofstream(folder / "console.txt", std::ios::binary) << typed;
  }
  ~Files() { std::fclose(out); }
  std::wstring console() const { return (folder / "console.txt").wstring(); }

  test::TempFolder folder;
  std::FILE* out;
};

TEST(Win32ConsoleUi, MessagesBecomeUtf8LinesWithTheirBreaksMadeReadable) {
  Files files("");
  ConsoleUi ui(false, files.out, files.console());
  EXPECT_EQ(ui.ShowMessage(MessageKind::kError, u"ERROR EN LA EJECUCION DEL COMANDO", MessageButtons::kOk),
            MessageAnswer::kOk);
  ui.ShowMessage(MessageKind::kPlain, u"El path de ubicación del enterprise\rno ha sido definido.",
                 MessageButtons::kOk);
  EXPECT_EQ(Contents(files.out),
            "ERROR EN LA EJECUCION DEL COMANDO\n"
            "El path de ubicaci\xC3\xB3n del enterprise\nno ha sido definido.\n");
}

TEST(Win32ConsoleUi, TheConfirmationIsAnsweredOnlyByYesFromTheConsole) {
  const std::u16string question = u"Está seguro de realizar ésta operación";
  const std::string asked = "Est\xC3\xA1 seguro de realizar \xC3\xA9sta operaci\xC3\xB3n (s/n): ";
  struct Case {
    bool assume_yes;
    bool console;
    std::string typed;
    MessageAnswer answer;
    std::string shown;
  };
  const Case cases[] = {
      {true, false, "", MessageAnswer::kYes, asked + "s\n"},
      // No console: nobody is there to answer, and redirected input does not.
      {false, false, "s\n", MessageAnswer::kNo, asked + "\n"},
      {false, true, "s\r\n", MessageAnswer::kYes, asked},
      {false, true, " S\n", MessageAnswer::kYes, asked},
      {false, true, "s\xC3\xAD\n", MessageAnswer::kYes, asked},
      {false, true, "Yes\n", MessageAnswer::kYes, asked},
      {false, true, "n\n", MessageAnswer::kNo, asked},
      {false, true, "sí señor\n", MessageAnswer::kNo, asked},
      {false, true, "", MessageAnswer::kClosed, asked},
  };
  for (const Case& c : cases) {
    Files files(c.typed);
    ConsoleUi ui(c.assume_yes, files.out,
                 c.console ? files.console() : (files.folder / "none" / "CONIN").wstring());
    EXPECT_EQ(ui.ShowMessage(MessageKind::kConfirmation, question, MessageButtons::kYesNo), c.answer)
        << c.typed;
    EXPECT_EQ(Contents(files.out), c.shown) << c.typed;
  }
}

}  // namespace
}  // namespace torva::platform::win32
