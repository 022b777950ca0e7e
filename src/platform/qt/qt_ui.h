#pragma once
// Message boxes, the save dialog and the cursor on Qt Widgets. Tests queue
// answers beforehand, so no test ever waits on a modal window; every box is
// recorded.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace torva::platform::qt {

struct ShownMessage {
  MessageKind kind;
  std::u16string caption;
  std::u16string text;
  MessageButtons buttons;
  std::u16string details;  // below the text, on request
};

class QtUi : public Ui {
 public:
  MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text,
                            MessageButtons buttons) override;
  // The box's "Mostrar detalles..." shows them.
  void ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) override;
  bool RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(CursorShape shape) override;
  CursorShape Cursor() const override { return cursor_; }
  // The progress dialog over the window.
  std::unique_ptr<BatchWatch> CreateBatchWatch() override;

  // The next message box is not shown but answered with `answer`.
  void SetNextAnswer(MessageAnswer answer) { answers_.push_back(answer); }
  // The next save dialog is not shown: a name chooses it, nullopt cancels.
  void SetNextSaveFileName(std::optional<std::u16string> name) { save_names_.push_back(std::move(name)); }

  const std::vector<ShownMessage>& shown() const { return shown_; }
  // The options the save dialogs were run with, in order.
  const std::vector<SaveDialogOptions>& save_dialogs() const { return save_dialogs_; }
  // The cursor shapes set, in order.
  const std::vector<CursorShape>& cursor_changes() const { return cursor_changes_; }

 private:
  MessageAnswer Show(ShownMessage message);

  std::deque<MessageAnswer> answers_;
  std::deque<std::optional<std::u16string>> save_names_;
  std::vector<ShownMessage> shown_;
  std::vector<SaveDialogOptions> save_dialogs_;
  std::vector<CursorShape> cursor_changes_;
  CursorShape cursor_ = CursorShape::kDefault;
};

// The caption of a box of that kind.
std::u16string MessageCaption(MessageKind kind);

}  // namespace torva::platform::qt
