#include "platform/posix/console_ui.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace torva::platform::posix {
namespace {

// A pseudo-terminal for the console to ask on: the test types on one side
// and reads what was shown there.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    // Held open so that what is typed waits for the console to read it.
    held_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (held_ >= 0) close(held_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return held_ >= 0; }
  const std::string& name() const { return name_; }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // What the terminal shows (the echo of what was typed and what the console
  // wrote), once `expected` has appeared, or after a while without output.
  std::string Shown(const std::string& expected = "") {
    std::string shown;
    pollfd ready{master_, POLLIN, 0};
    const int wait_ms = expected.empty() ? 100 : 5000;
    while (poll(&ready, 1, wait_ms) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[1024];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
      if (!expected.empty() && shown.find(expected) != std::string::npos) break;
    }
    return shown;
  }

 private:
  int master_ = -1;
  int held_ = -1;
  std::string name_;
};

// Collects what the console printed to its output stream.
class CapturedOutput {
 public:
  CapturedOutput() : stream_(open_memstream(&buffer_, &size_)) {}
  ~CapturedOutput() {
    Close();
    std::free(buffer_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string Text() {
    Close();
    return std::string(buffer_, size_);
  }

 private:
  void Close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
  }
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

constexpr char16_t kQuestion[] = u"Está seguro de realizar ésta operación";
constexpr char kPrompt[] = "Está seguro de realizar ésta operación (s/n): ";

TEST(ConsoleUi, AnswersTypedOnTheTerminal) {
  struct Case {
    std::string typed;
    MessageAnswer answer;
  };
  const Case cases[] = {
      {"s\n", MessageAnswer::kYes},
      {"S\n", MessageAnswer::kYes},
      {"si\n", MessageAnswer::kYes},
      {"sí\n", MessageAnswer::kYes},
      {"Sí\n", MessageAnswer::kYes},
      {"SI\n", MessageAnswer::kYes},
      {"SÍ\n", MessageAnswer::kYes},
      {"s\xED\n", MessageAnswer::kYes},  // sí from a Latin-1 terminal
      {"y\n", MessageAnswer::kYes},
      {"Y\n", MessageAnswer::kYes},
      {"yes\n", MessageAnswer::kYes},
      {"YeS\n", MessageAnswer::kYes},
      {"  sí \t\n", MessageAnswer::kYes},
      {"n\n", MessageAnswer::kNo},
      {"no\n", MessageAnswer::kNo},
      {"\n", MessageAnswer::kNo},
      {"   \n", MessageAnswer::kNo},
      {"sis\n", MessageAnswer::kNo},
      {"s n\n", MessageAnswer::kNo},
      {"yess\n", MessageAnswer::kNo},
      {"ys\n", MessageAnswer::kNo},
      {"s" + std::string(80, ' ') + "no\n", MessageAnswer::kNo},  // a line too long to be an answer
      {"\x04", MessageAnswer::kClosed},                             // Ctrl+D: the terminal ended
  };
  for (const Case& c : cases) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    CapturedOutput output;
    ConsoleUi ui(false, output.stream(), terminal.name());
    terminal.Type(c.typed);
    EXPECT_EQ(ui.ShowMessage(MessageKind::kConfirmation, kQuestion, MessageButtons::kYesNo), c.answer)
        << "typed '" << c.typed << "'";
    // The question is on the terminal, not in the output, which may well be
    // redirected to a log or /dev/null.
    EXPECT_NE(terminal.Shown(kPrompt).find(kPrompt), std::string::npos) << c.typed;
    EXPECT_EQ(output.Text(), "") << c.typed;
  }
}

TEST(ConsoleUi, OnlyTheTerminalAnswers) {
  // Without a terminal nobody answers: no, and the question goes to the log.
  {
    CapturedOutput output;
    ConsoleUi ui(false, output.stream(), "/nonexistent/tty");
    EXPECT_EQ(ui.ShowMessage(MessageKind::kConfirmation, kQuestion, MessageButtons::kYesNo), MessageAnswer::kNo);
    EXPECT_EQ(output.Text(), std::string(kPrompt) + "\n");
  }
  // --yes asks nobody: the terminal stays untouched and the log shows the
  // question answered.
  {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    CapturedOutput output;
    ConsoleUi ui(true, output.stream(), terminal.name());
    EXPECT_EQ(ui.ShowMessage(MessageKind::kConfirmation, kQuestion, MessageButtons::kYesNo), MessageAnswer::kYes);
    EXPECT_EQ(terminal.Shown(), "");
    EXPECT_EQ(output.Text(), std::string(kPrompt) + "s\n");
  }
}

TEST(ConsoleUi, MessagesBecomeLinesWithTheirOwnBreaks) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  CapturedOutput output;
  {
    ConsoleUi ui(false, output.stream(), terminal.name());
    EXPECT_EQ(ui.ShowMessage(MessageKind::kPlain, u"uno\rdos\r\ntres", MessageButtons::kOk), MessageAnswer::kOk);
    ui.Detail("detalle");
    std::u16string chosen;
    EXPECT_FALSE(ui.RunSaveDialog({u"torvaupdate.sql", u"*.sql"}, &chosen));
  }
  EXPECT_EQ(output.Text(), "uno\ndos\ntres\ndetalle\n");
  EXPECT_EQ(terminal.Shown(), "");  // only a question goes to the terminal
}

}  // namespace
}  // namespace torva::platform::posix
