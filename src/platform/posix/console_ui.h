#pragma once
// The user interface of the command line: every message box becomes a line
// on stderr with the same text, a confirmation is asked on the terminal.

#include <cstdio>
#include <string>

#include "platform/ui.h"

namespace torva::platform::posix {

class ConsoleUi : public Ui {
 public:
  // `assume_yes`: confirmations are answered Yes without asking. Messages go
  // to `output`. A confirmation is asked and answered on `terminal`, the
  // process's controlling terminal unless a test names another, so that
  // redirected standard streams can neither hide the question nor answer it.
  explicit ConsoleUi(bool assume_yes, std::FILE* output = stderr, std::string terminal = "/dev/tty");

  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) override;
  // The details on the lines after the text.
  void ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) override {
    ShowMessage(kind, details.empty() ? text : text + u"\n" + details, MessageButtons::kOk);
  }
  // There is nobody to choose a file: always cancelled.
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override { cursor_ = shape; }
  CursorShape Cursor() const override { return cursor_; }
  // The line on a terminal, and Ctrl-C or a hang-up as a cancel that rolls
  // the conversion back.
  std::unique_ptr<BatchWatch> CreateBatchWatch() override;

  // Prints one more line of detail after the last message.
  void Detail(const std::string& text);

 private:
  bool assume_yes_;
  std::FILE* output_;
  std::string terminal_;
  CursorShape cursor_ = CursorShape::kDefault;
};

}  // namespace torva::platform::posix
