#include "platform/win32/native_window.h"

#include "platform/platform.h"
#include "platform/win32/window_dpi.h"

namespace torva::platform::win32 {

namespace {

// One of the icon's images, as many pixels wide; shared, so loaded once.
HICON ProgramIcon(int size) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), L"TORVA_ICON", IMAGE_ICON, size, size, LR_SHARED));
}

}  // namespace

HWND ForemostWindow() {
  struct Search {
    DWORD thread;
    HWND found = nullptr;
  } search{GetCurrentThreadId()};
  // Top-level windows are listed from the front to the back.
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (GetWindowThreadProcessId(window, nullptr) != s->thread || !IsWindowVisible(window)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void GiveProgramIcon(HWND window) {
  const UINT dpi = WindowDpi(window);
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon(ScaleToDpi(32, dpi))));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ProgramIcon(ScaleToDpi(16, dpi))));
}

NativeWindow::~NativeWindow() {
  if (handle_ != nullptr && IsWindow(handle_)) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);  // no message reaches a half-destroyed object
    DestroyWindow(handle_);
  }
}

void NativeWindow::CreateNative(const wchar_t* class_name, DWORD style, DWORD ex_style, const wchar_t* title,
                                SIZE client, HWND owner) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  if (!GetClassInfoExW(instance, class_name, &window_class)) {
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    window_class.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
  }
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  CreateWindowExW(ex_style, class_name, title, style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                  frame.bottom - frame.top, owner, nullptr, instance, this);
  if (handle_ != nullptr) GiveProgramIcon(handle_);
}

void NativeWindow::ResizeClient(SIZE client) {
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE)));
  SetWindowPos(handle_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::Centre() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(handle_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame{};
  GetWindowRect(handle_, &frame);
  RECT area = monitor.rcWork;
  if (HWND owner = GetWindow(handle_, GW_OWNER); owner != nullptr) GetWindowRect(owner, &area);
  const int x = area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2;
  const int y = area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2;
  SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT NativeWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETCURSOR:
      // An action of the window shows its wait cursor over all its windows.
      if (Current().ui != nullptr && Interface().Cursor() == CursorShape::kWait) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // Activated, a window takes the focus itself, not one of its
      // controls: after every box or dialog none had it, and Enter did
      // nothing until Tab was pressed. As a dialog does, the window notes
      // its focused control when a box or dialog takes the activation and
      // gives the focus back when it has the activation again, whenever
      // that is.
      if (LOWORD(wparam) == WA_INACTIVE) {
        KeepFocus();
      } else if (!IsIconic(handle_) && GiveFocusBack()) {
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(handle_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      DpiChanged();
      GiveProgramIcon(handle_);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wparam, lparam);
}

void NativeWindow::EnableControl(HWND control, bool enabled) {
  const bool focused = GetFocus() == control;
  EnableWindow(control, enabled ? TRUE : FALSE);
  if (enabled) return;
  // A control turned off takes no keys: the focus it had (which Wine gives
  // to no control) or would get back goes to the next one.
  HWND next = FocusableFrom(control);
  if (kept_focus_ == control) kept_focus_ = next;
  if (focused && next != nullptr) SetFocus(next);
}

HWND NativeWindow::FocusableFrom(HWND control) const {
  const auto takes_focus = [](HWND candidate) {
    return candidate != nullptr && IsWindowEnabled(candidate) && IsWindowVisible(candidate);
  };
  if (takes_focus(control)) return control;
  // The one Tab would reach next; from none, the first.
  HWND next = GetNextDlgTabItem(handle_, control, FALSE);
  return takes_focus(next) ? next : nullptr;
}

void NativeWindow::KeepFocus() {
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(handle_, focus)) kept_focus_ = focus;
}

bool NativeWindow::GiveFocusBack() {
  HWND control = FocusableFrom(kept_focus_ != nullptr && IsWindow(kept_focus_) ? kept_focus_ : nullptr);
  if (control == nullptr) return false;
  SetFocus(control);
  return true;
}

HeldOwner::HeldOwner(HWND owner) : owner_(owner) {
  if (owner_ != nullptr) EnableWindow(owner_, FALSE);
}

void HeldOwner::Release() {
  if (owner_ != nullptr) EnableWindow(owner_, TRUE);
  owner_ = nullptr;
}

LRESULT CALLBACK NativeWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<NativeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->handle_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

}  // namespace torva::platform::win32
