#pragma once
// The user interface of the console modes on Windows: every message box
// becomes a line on stderr with the same text; a confirmation is asked and
// answered on the console itself (CONIN$), so that a redirected standard
// input never answers it.

#include <cstdio>
#include <string>

#include "platform/ui.h"

namespace torva::platform::win32 {

class ConsoleUi : public Ui {
 public:
  // `assume_yes`: confirmations are answered Yes without asking. Messages go
  // to `output`. `console` is where answers come from: the process's console
  // unless a test names a file holding the typed line (UTF-8), in which case
  // the question goes to `output`.
  explicit ConsoleUi(bool assume_yes, std::FILE* output = stderr, std::wstring console = L"CONIN$");

  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) override;
  // The details on the lines after the text.
  void ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) override {
    ShowMessage(kind, details.empty() ? text : text + u"\n" + details, MessageButtons::kOk);
  }
  // There is nobody to choose a file: always cancelled.
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override { cursor_ = shape; }
  CursorShape Cursor() const override { return cursor_; }
  // The line on a console, and Ctrl-C or Ctrl-Break as a cancel that rolls
  // the conversion back.
  std::unique_ptr<BatchWatch> CreateBatchWatch() override;

 private:
  bool assume_yes_;
  std::FILE* output_;
  std::wstring console_;
  CursorShape cursor_ = CursorShape::kDefault;
};

// "s", "si", "sí" (the question is Spanish) and "y", "yes", in any case and
// between blanks.
bool IsYesAnswer(const std::u16string& answer);

}  // namespace torva::platform::win32
