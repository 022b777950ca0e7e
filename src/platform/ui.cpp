/*
 * Gives every window layer its message-box caption by kind, and a default details box that shows
 * only the text with an OK button.
 */
#include "platform/ui.h"

#include "common/program_texts.h"

namespace torva::platform {

std::u16string MessageCaption(MessageKind kind, const std::u16string& application_title) {
  switch (kind) {
    case MessageKind::kInformation:
      return texts::kInformationCaption;
    case MessageKind::kError:
      return texts::kErrorCaption;
    case MessageKind::kConfirmation:
      return texts::kConfirmationCaption;
    case MessageKind::kWarning:
      return texts::kWarningCaption;
    case MessageKind::kPlain:
      break;
  }
  // kPlain breaks out of the switch and gets the application's title.
  return application_title;
}

void Ui::ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string&) {
  ShowMessage(kind, text, MessageButtons::kOk);
}

}  // namespace torva::platform
