#include "platform/posix/console_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace torva::platform::posix {
namespace {

// What the console printed, and its answer, for one confirmation.
struct Exchange {
  MessageAnswer answer;
  std::string printed;
};

Exchange Confirm(const std::string& typed, bool terminal, bool assume_yes) {
  std::FILE* input = fmemopen(const_cast<char*>(typed.data()), typed.size() + 1, "r");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* output = open_memstream(&buffer, &size);
  ConsoleUi ui(assume_yes, typed.empty() ? nullptr : input, output);
  ui.set_input_is_terminal(terminal);
  const MessageAnswer answer = ui.ShowMessage(MessageKind::kConfirmation, u"¿Seguro?", MessageButtons::kYesNo);
  std::fclose(output);
  std::string printed(buffer, size);
  std::free(buffer);
  std::fclose(input);
  return {answer, printed};
}

TEST(ConsoleUi, OnlyYOnATerminalConfirms) {
  struct Case {
    std::string typed;
    bool terminal;
    bool assume_yes;
    MessageAnswer answer;
  };
  const Case cases[] = {
      {"y\n", true, false, MessageAnswer::kYes},
      {"Y\n", true, false, MessageAnswer::kYes},
      {"n\n", true, false, MessageAnswer::kNo},
      {"yes\n", true, false, MessageAnswer::kNo},
      {"s\n", true, false, MessageAnswer::kNo},
      {"\n", true, false, MessageAnswer::kNo},
      {"y\n", false, false, MessageAnswer::kNo},  // nobody at a terminal: no
      {"", false, true, MessageAnswer::kYes},     // --yes asks nobody
  };
  for (const Case& c : cases) {
    const Exchange exchange = Confirm(c.typed, c.terminal, c.assume_yes);
    EXPECT_EQ(exchange.answer, c.answer) << "typed '" << c.typed << "' terminal " << c.terminal;
    EXPECT_EQ(exchange.printed.rfind("¿Seguro? (y/n): ", 0), 0u) << exchange.printed;
  }
}

TEST(ConsoleUi, MessagesBecomeLinesWithTheirOwnBreaks) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* output = open_memstream(&buffer, &size);
  {
    ConsoleUi ui(false, nullptr, output);
    EXPECT_EQ(ui.ShowMessage(MessageKind::kPlain, u"uno\rdos\r\ntres", MessageButtons::kOk), MessageAnswer::kOk);
    ui.Detail("detalle");
    std::u16string chosen;
    EXPECT_FALSE(ui.RunSaveDialog({u"torvaupdate.sql", u"*.sql"}, &chosen));
  }
  std::fclose(output);
  EXPECT_EQ(std::string(buffer, size), "uno\ndos\ntres\ndetalle\n");
  std::free(buffer);
}

}  // namespace
}  // namespace torva::platform::posix
