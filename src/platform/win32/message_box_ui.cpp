#include "platform/win32/message_box_ui.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "platform/win32/native_window.h"
#include "platform/win32/progress_window.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/window_dpi.h"

namespace torva::platform::win32 {

namespace {

// Room a title bar takes besides its caption: the window icon and the
// buttons with their margins (openbox's default theme needs about 100
// pixels). The Qt layer allows its boxes the same.
constexpr int kTitleBarAllowance = 140;

// The width of a caption in the font title bars draw it with.
int CaptionWidth(const std::wstring& caption) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 0;
  HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return size.cx;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A box sizes itself to its text and buttons: "Proceso concluido!" left its
// title bar room for "..." only. A box too narrow for its caption grows,
// about its middle, and its buttons keep their place: in the middle (as
// Wine puts them) or at the right (as Windows does).
void KeepCaptionWhole(HWND box) {
  const UINT dpi = WindowDpi(box);
  RECT frame{};
  GetWindowRect(box, &frame);
  const int width = frame.right - frame.left;
  const int growth = CaptionWidth(TextOf(box)) + ScaleToDpi(kTitleBarAllowance, dpi) - width;
  if (growth <= 0) return;
  RECT client{};
  GetClientRect(box, &client);
  std::vector<std::pair<HWND, RECT>> buttons;
  LONG left = client.right;
  LONG right = 0;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    // The box shows only the buttons it needs (the window itself is not
    // shown yet).
    wchar_t class_name[16] = {};
    GetClassNameW(child, class_name, 16);
    if (lstrcmpiW(class_name, L"Button") != 0 || (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) == 0) continue;
    RECT place{};
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
    left = std::min(left, place.left);
    right = std::max(right, place.right);
    buttons.emplace_back(child, place);
  }
  // The room beside the buttons grows on each side as it was shared.
  const int left_margin = static_cast<int>(left);
  const int free = left_margin + static_cast<int>(client.right - right);
  const int shift = free > 0 ? MulDiv(growth, left_margin, free) : growth / 2;
  for (const auto& [button, place] : buttons) {
    SetWindowPos(button, nullptr, place.left + shift, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetWindowPos(box, nullptr, frame.left - growth / 2, frame.top, width + growth, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs when a window procedure of this thread has handled a message: a box
// has laid itself out once it has handled WM_INITDIALOG, and is not shown
// yet.
LRESULT CALLBACK AfterBoxMessage(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    wchar_t class_name[8] = {};
    if (call->message == WM_INITDIALOG && GetClassNameW(call->hwnd, class_name, 8) > 0 &&
        lstrcmpW(class_name, L"#32770") == 0) {
      KeepCaptionWhole(call->hwnd);
      GiveProgramIcon(call->hwnd);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) {
  // The box belongs to the window in front: it holds that window and stays
  // in front of it (of the splash too, which a window manager would
  // otherwise keep above it). Before any window shows, it holds them all.
  HWND owner = ForemostWindow();
  if (owner == nullptr) style |= MB_TASKMODAL;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterBoxMessage, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), style);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return answer;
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

void MessageBoxUi::ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) {
  ShowMessage(kind, details.empty() ? text : text + u"\n\n" + details, MessageButtons::kOk);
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

std::unique_ptr<BatchWatch> MessageBoxUi::CreateBatchWatch() { return std::make_unique<WindowBatchWatch>(); }

void MessageBoxUi::SetCursor(CursorShape shape) {
  ::SetCursor(LoadCursorW(nullptr, shape == CursorShape::kWait ? IDC_WAIT : IDC_ARROW));
  cursor_ = shape;
}

}  // namespace torva::platform::win32
