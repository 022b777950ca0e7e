#include "platform/posix/console_ui.h"

#include <unistd.h>

#include "common/unicode.h"

namespace torva::platform::posix {
namespace {

// A message's lines may be separated by lone CRs, which a terminal would
// print over each other.
std::string Printable(const std::u16string& text) {
  std::string line = ToUtf8(text);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') {
      if (i + 1 < line.size() && line[i + 1] == '\n') {
        line.erase(i, 1);
      } else {
        line[i] = '\n';
      }
    }
  }
  return line;
}

}  // namespace

ConsoleUi::ConsoleUi(bool assume_yes, std::FILE* input, std::FILE* output)
    : assume_yes_(assume_yes),
      input_(input),
      output_(output),
      input_is_terminal_(input != nullptr && isatty(fileno(input)) != 0) {}

MessageAnswer ConsoleUi::ShowMessage(MessageKind, const std::u16string& text, MessageButtons buttons) {
  if (buttons == MessageButtons::kOk) {
    std::fprintf(output_, "%s\n", Printable(text).c_str());
    std::fflush(output_);
    return MessageAnswer::kOk;
  }
  if (assume_yes_) {
    std::fprintf(output_, "%s (y/n): y\n", Printable(text).c_str());
    return MessageAnswer::kYes;
  }
  std::fprintf(output_, "%s (y/n): ", Printable(text).c_str());
  std::fflush(output_);
  // Without a terminal nobody answers: that is a no.
  if (!input_is_terminal_ || input_ == nullptr) {
    std::fprintf(output_, "\n");
    return MessageAnswer::kNo;
  }
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, input_) == nullptr) return MessageAnswer::kClosed;
  const std::string given(answer);
  if (given == "y\n" || given == "Y\n" || given == "y" || given == "Y") return MessageAnswer::kYes;
  return MessageAnswer::kNo;
}

bool ConsoleUi::RunSaveDialog(const SaveDialogOptions&, std::u16string*) { return false; }

void ConsoleUi::Detail(const std::string& text) {
  std::fprintf(output_, "%s\n", text.c_str());
  std::fflush(output_);
}

}  // namespace torva::platform::posix
