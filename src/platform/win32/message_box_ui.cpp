#include "platform/win32/message_box_ui.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "platform/win32/native_window.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) {
  // The box belongs to the window in front: it holds that window and stays
  // in front of it (of the splash too, which a window manager would
  // otherwise keep above it). Before any window shows, it holds them all.
  HWND owner = ForemostWindow();
  if (owner == nullptr) style |= MB_TASKMODAL;
  return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

unsigned MessageBoxStyle(MessageKind kind, MessageButtons buttons) {
  unsigned style = MB_SETFOREGROUND;
  switch (kind) {
    case MessageKind::kInformation: style |= MB_ICONINFORMATION; break;
    case MessageKind::kError: style |= MB_ICONERROR; break;
    case MessageKind::kConfirmation: style |= MB_ICONQUESTION; break;
    case MessageKind::kWarning: style |= MB_ICONWARNING; break;
    case MessageKind::kPlain: break;
  }
  switch (buttons) {
    case MessageButtons::kOk: style |= MB_OK; break;
    case MessageButtons::kYesNo: style |= MB_YESNO | MB_DEFBUTTON1; break;
    case MessageButtons::kYesNoDefaultNo: style |= MB_YESNO | MB_DEFBUTTON2; break;
  }
  return style;
}

MessageBoxUi::MessageBoxUi(std::u16string application_title)
    : application_title_(std::move(application_title)) {}

MessageAnswer MessageBoxUi::ShowMessage(MessageKind kind, const std::u16string& text,
                                        MessageButtons buttons) {
  const int answer = ShowMessageBox(Wide(text), Wide(MessageCaption(kind, application_title_)),
                                    MessageBoxStyle(kind, buttons));
  switch (answer) {
    case IDOK: return MessageAnswer::kOk;
    case IDYES: return MessageAnswer::kYes;
    case IDNO: return MessageAnswer::kNo;
    default: return MessageAnswer::kClosed;
  }
}

bool MessageBoxUi::RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) {
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring offered = Wide(options.file_name);
  offered.copy(name.data(), std::min(offered.size(), name.size() - 1));
  // The filter is shown as one entry: its text both names and selects it.
  std::wstring filter;
  if (!options.filter.empty()) {
    filter = Wide(options.filter);
    filter.push_back(L'\0');
    filter += Wide(options.filter);
    filter.push_back(L'\0');
  }
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  // Modal to the window: while it is open, no button behind it can start
  // another dialog, the conversion or the end of the program.
  dialog.hwndOwner = ForemostWindow();
  dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  // No prompt before replacing a file: the operator chose the name.
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return false;
  *chosen = FromWide(name.data());
  return true;
}

void MessageBoxUi::SetCursor(CursorShape shape) {
  ::SetCursor(LoadCursorW(nullptr, shape == CursorShape::kWait ? IDC_WAIT : IDC_ARROW));
  cursor_ = shape;
}

}  // namespace torva::platform::win32
