#include "platform/win32/conversion_window_view.h"

#include <exception>

#include "forms/form4_form.h"
#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TorvaConversion";

}  // namespace

ConversionWindowView::ConversionWindowView(std::function<void(const std::string&)> report)
    : controls_(forms::kForm4, kConversionLook), report_(std::move(report)) {
  const UINT dpi = WindowDpi(nullptr);
  const SIZE client{ScaleToDpi(forms::kForm4.geometry.width, dpi), ScaleToDpi(forms::kForm4.geometry.height, dpi)};
  CreateNative(kClassName, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, Wide(forms::kForm4.title).c_str(), client);
  controls_.Create(handle());
  // The client area at the window's own dots per inch, which on a second
  // monitor may differ from the system's.
  ResizeClient(controls_.DesignedClientSize());
  controls_.Layout();
  MakeDefault(controls_.Control(forms::kForm4.tab_order.front()));
}

ConversionWindowView::~ConversionWindowView() = default;

bool ConversionWindowView::CheckBox1Checked() const {
  return SendMessageW(controls_.Control("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ConversionWindowView::Close() { PostMessageW(handle(), WM_CLOSE, 0, 0); }

void ConversionWindowView::ShowCentred() {
  Centre();
  ShowWindow(handle(), SW_SHOW);
  SetForegroundWindow(handle());
  // The first control of the tab order that can take the focus.
  for (std::string_view name : forms::kForm4.tab_order) {
    HWND control = controls_.Control(name);
    if (control != nullptr && IsWindowEnabled(control)) {
      SetFocus(control);
      break;
    }
  }
  UpdateWindow(handle());
}

void ConversionWindowView::Enable(std::string_view button, bool enabled) {
  EnableControl(controls_.Control(button), enabled);
  MakeDefault(GetFocus());
}

bool ConversionWindowView::IsButton(HWND control) const {
  return control != nullptr && (control == controls_.Control("OkBtn") || control == controls_.Control("OutBtn") ||
                                control == controls_.Control("Button1"));
}

void ConversionWindowView::MakeDefault(HWND focus) {
  // As in a dialog, the focused button shows the default frame, and Enter
  // presses it. No other button does: Enter on the check box presses none,
  // as in the Linux window, so that two Enters cannot start a conversion.
  HWND button = IsButton(focus) ? focus : nullptr;
  if (button == default_button_) return;
  if (default_button_ != nullptr) SendMessageW(default_button_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  default_button_ = button;
  if (default_button_ != nullptr) SendMessageW(default_button_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

bool ConversionWindowView::TranslateKeys(MSG* message) {
  if (message->hwnd != handle() && !IsChild(handle(), message->hwnd)) return false;
  if (message->message == WM_KEYDOWN && message->wParam == VK_RETURN) {
    HWND focus = GetFocus();
    if (IsButton(focus) && IsWindowEnabled(focus)) SendMessageW(focus, BM_CLICK, 0, 0);
    return true;
  }
  if (message->message == WM_CHAR && message->wParam == L'\r') return true;  // already handled
  const bool handled = IsDialogMessageW(handle(), message) != FALSE;
  MakeDefault(GetFocus());
  return handled;
}

void ConversionWindowView::Dispatch(const std::function<void()>& handler) {
  if (!handler) return;
  // An error must not unwind through the system's window procedures: the
  // general error handler shows it and the window goes on.
  try {
    handler();
  } catch (const std::exception& error) {
    report_(error.what());
  }
}

LRESULT ConversionWindowView::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        HWND control = reinterpret_cast<HWND>(lparam);
        MakeDefault(control);
        if (control == controls_.Control("OkBtn")) Dispatch(ok_click_);
        if (control == controls_.Control("Button1")) Dispatch(button1_click_);
        if (control == controls_.Control("OutBtn")) Dispatch(out_click_);
        return 0;
      }
      break;
    case WM_ACTIVATE: {
      // The focus comes back with the activation: the button it lands on
      // shows the default frame at once, not after the next key.
      const LRESULT result = NativeWindow::Handle(message, wparam, lparam);
      MakeDefault(GetFocus());
      return result;
    }
    case WM_SIZE:
      controls_.Layout();
      return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(handle(), &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, controls_.BackgroundBrush());
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, controls_.TextColour());
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(controls_.BackgroundBrush());
    }
    case WM_CLOSE:
      // While a dialog or box of the window is open, the window stays: the
      // end of the message loop under the save dialog ended it as if its
      // offered name had been confirmed, and the script was written.
      if (!IsWindowEnabled(handle())) return 0;
      closed_ = true;
      ShowWindow(handle(), SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return NativeWindow::Handle(message, wparam, lparam);
}

}  // namespace torva::platform::win32
