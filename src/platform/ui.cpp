#include "platform/ui.h"

namespace torva::platform {

std::u16string MessageCaption(MessageKind kind, const std::u16string& application_title) {
  switch (kind) {
    case MessageKind::kInformation:
      return u"Información";
    case MessageKind::kError:
      return u"Error";
    case MessageKind::kConfirmation:
      return u"Confirmación";
    case MessageKind::kWarning:
      return u"Advertencia";
    case MessageKind::kPlain:
      break;
  }
  return application_title;
}

}  // namespace torva::platform
