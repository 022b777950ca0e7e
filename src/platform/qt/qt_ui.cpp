/*
 * Shows message boxes and the save dialog, but first records each request. If a test has queued an
 * answer or a file name, that is returned instead of opening a window. On the offscreen platform a
 * box prints its text to stderr and a save dialog cancels. SetCursor keeps at most one override
 * cursor, the wait cursor.
 */
#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <cstdio>

#include "common/unicode.h"

#include "platform/platform.h"
#include "platform/qt/message_box.h"
#include "platform/qt/progress_window.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/save_dialog.h"

namespace torva::platform::qt {
namespace {

// On the offscreen platform nobody can answer a modal window, which would
// wait forever: its text goes to stderr and it counts as closed.
bool Unattended() { return QGuiApplication::platformName() == QStringLiteral("offscreen"); }

}  // namespace

// Without a registered application the caption is built from an empty title.
std::u16string MessageCaption(MessageKind kind) {
  const Services& services = Current();
  return platform::MessageCaption(kind, services.application != nullptr ? services.application->Title()
                                                                          : std::u16string());
}

MessageAnswer QtUi::ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) {
  return Show({kind, MessageCaption(kind), text, buttons, {}});
}

void QtUi::ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) {
  Show({kind, MessageCaption(kind), text, MessageButtons::kOk, details});
}

// The message is recorded first, then a queued answer, then the offscreen case is tried, so shown_
// holds every message. A queued answer also skips the stderr output.
MessageAnswer QtUi::Show(ShownMessage message) {
  shown_.push_back(std::move(message));
  const ShownMessage& shown = shown_.back();
  if (!answers_.empty()) {
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  if (Unattended()) {
    const std::u16string all = shown.details.empty() ? shown.text : shown.text + u"\n" + shown.details;
    std::fprintf(stderr, "%s\n", ToUtf8(all).c_str());
    return MessageAnswer::kClosed;
  }
  std::unique_ptr<QMessageBox> box = BuildMessageBox(shown.kind, shown.caption, shown.text, shown.buttons);
  if (!shown.details.empty()) box->setDetailedText(ToQString(shown.details));
  box->exec();
  return AnswerOf(*box);
}

// A queued nullopt returns false and leaves *chosen untouched; so does a dialog closed without a
// selected file.
bool QtUi::RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) {
  save_dialogs_.push_back(options);
  if (!save_names_.empty()) {
    std::optional<std::u16string> name = save_names_.front();
    save_names_.pop_front();
    if (!name) return false;
    *chosen = *name;
    return true;
  }
  if (Unattended()) return false;
  std::unique_ptr<QFileDialog> dialog = BuildSaveDialog(options);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  *chosen = FromQString(dialog->selectedFiles().constFirst());
  return true;
}

void QtUi::SetCursor(CursorShape shape) {
  cursor_changes_.push_back(shape);
  if (qApp != nullptr) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    if (shape == CursorShape::kWait) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  cursor_ = shape;
}

std::unique_ptr<BatchWatch> QtUi::CreateBatchWatch() { return std::make_unique<WindowBatchWatch>(); }

}  // namespace torva::platform::qt
