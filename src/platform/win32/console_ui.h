#pragma once
// The user interface of the console modes on Windows: every message box
// becomes a line on stderr with the same text, a confirmation is asked on
// the console.

#include <cstdio>
#include <string>

#include "platform/ui.h"

namespace torva::platform::win32 {

class ConsoleUi : public Ui {
 public:
  // `assume_yes`: confirmations are answered Yes without asking. `input` is
  // where answers are read from; it counts only when it is a console.
  ConsoleUi(bool assume_yes, std::FILE* input = stdin, std::FILE* output = stderr);

  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) override;
  // There is nobody to choose a file: always cancelled.
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override { cursor_ = shape; }
  CursorShape Cursor() const override { return cursor_; }

  // For tests: answers are read from `input` (UTF-8 lines) even when it is
  // no console.
  void set_input_is_console(bool is_console) { input_is_console_ = is_console; }

 private:
  // One line typed by the operator, without its line break; false at the
  // end of the input.
  bool ReadAnswer(std::u16string* answer);

  bool assume_yes_;
  std::FILE* input_;
  std::FILE* output_;
  bool input_is_console_;
  CursorShape cursor_ = CursorShape::kDefault;
};

}  // namespace torva::platform::win32
