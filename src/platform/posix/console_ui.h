#pragma once
// The user interface of the command line: every message box becomes a line
// on stderr with the same text, a confirmation is asked on the terminal.

#include <cstdio>
#include <string>

#include "platform/ui.h"

namespace torva::platform::posix {

class ConsoleUi : public Ui {
 public:
  // `assume_yes`: confirmations are answered Yes without asking. `input` is
  // where answers are read from; it counts only when it is a terminal.
  ConsoleUi(bool assume_yes, std::FILE* input = stdin, std::FILE* output = stderr);

  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) override;
  // There is nobody to choose a file: always cancelled.
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override { cursor_ = shape; }
  CursorShape Cursor() const override { return cursor_; }

  // Prints one more line of detail after the last message.
  void Detail(const std::string& text);

  // For tests: answers are read from `input` even when it is no terminal.
  void set_input_is_terminal(bool is_terminal) { input_is_terminal_ = is_terminal; }

 private:
  bool assume_yes_;
  std::FILE* input_;
  std::FILE* output_;
  bool input_is_terminal_;
  CursorShape cursor_ = CursorShape::kDefault;
};

}  // namespace torva::platform::posix
