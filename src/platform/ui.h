#pragma once
// What the system needs of the user-interface library beyond its own windows:
// modal message boxes, the save dialog, the application-wide cursor and the
// watch over a running batch.

#include <memory>
#include <string>

#include "platform/batch_watch.h"

namespace torva::platform {

enum class MessageKind {
  kPlain,         // no icon; captioned with the application's title
  kInformation,   // information icon
  kError,         // error icon
  kConfirmation,  // question icon
  kWarning,       // warning icon
};

// kYesNoDefaultNo: a question whose safe answer is No, so that Enter (or an
// answer typed without thought) does not go ahead.
enum class MessageButtons { kOk, kYesNo, kYesNoDefaultNo };

// kClosed: the box was closed without pressing a button.
enum class MessageAnswer { kOk, kYes, kNo, kClosed };

enum class CursorShape { kDefault, kWait };

struct SaveDialogOptions {
  std::u16string file_name;  // offered name, the full name of the last choice
  std::u16string filter;     // the filter text, shown as one entry
};

// The caption of a message box of that kind; a plain box carries the
// application's title. Every window layer captions its boxes this way.
std::u16string MessageCaption(MessageKind kind, const std::u16string& application_title);

class Ui {
 public:
  virtual ~Ui() = default;

  // A modal box centred on the screen, without help; gives the answer. Yes is
  // the default button of a kYesNo box, No that of a kYesNoDefaultNo box.
  virtual MessageAnswer ShowMessage(MessageKind kind, const std::u16string& text,
                                    MessageButtons buttons) = 0;

  // An OK box with more to read than its text: what the program tried and
  // the reason it got. The text stays exactly what it is; a window offers
  // the details below it on request, a console writes them after it. By
  // default the details are not shown.
  virtual void ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details);

  // Runs the save dialog; true with the full name chosen, false on cancel.
  virtual bool RunSaveDialog(const SaveDialogOptions& options,
                             std::u16string* chosen) = 0;

  virtual void SetCursor(CursorShape shape) = 0;
  virtual CursorShape Cursor() const = 0;

  // A watch for one conversion's batch: how this interface shows the batch
  // running and where an interrupt of it comes from. None (nullptr) when it
  // shows nothing: the batch then runs unwatched on the caller's thread.
  virtual std::unique_ptr<BatchWatch> CreateBatchWatch() { return nullptr; }
};

}  // namespace torva::platform
