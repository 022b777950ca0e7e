#pragma once
// Message boxes, the save dialog, the cursor and the progress dialog of the
// Windows program (MessageBoxW, GetSaveFileNameW, SetCursor).

#include <string>

#include "platform/ui.h"

namespace torva::platform::win32 {

class MessageBoxUi : public Ui {
 public:
  // `application_title` captions the plain boxes.
  explicit MessageBoxUi(std::u16string application_title);

  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) override;
  // MessageBoxW has no place for details: they follow the text after a
  // blank line, in the same box.
  void ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) override;
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override;
  CursorShape Cursor() const override { return cursor_; }
  // The progress dialog over the window.
  std::unique_ptr<BatchWatch> CreateBatchWatch() override;

 private:
  std::u16string application_title_;
  CursorShape cursor_ = CursorShape::kDefault;
};

// The style bits of MessageBoxW for a box: icon, buttons, the default button.
unsigned MessageBoxStyle(MessageKind kind, MessageButtons buttons);

// Every box the program shows: MessageBoxW, modal to the program's window in
// front and in front of it, and wide enough for its whole caption. Gives
// MessageBoxW's answer.
int ShowMessageBox(const std::wstring& text, const std::wstring& caption, unsigned style);

}  // namespace torva::platform::win32
