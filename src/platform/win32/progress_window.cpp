#include "platform/win32/progress_window.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "forms/form4_form.h"
#include "platform/platform.h"
#include "platform/win32/form_controls.h"
#include "platform/win32/form_look.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/window_dpi.h"

namespace torva::platform::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TorvaProgress";
// Posted by the batch's thread when the batch has ended.
constexpr UINT kBatchEnded = WM_APP + 1;
constexpr UINT_PTR kRepaintTimer = 1;

// At 96 dots per inch, as the Linux dialog lays itself out.
constexpr int kMinimumWidth = 560;
constexpr int kMargin = 11;
constexpr int kSpacing = 6;
constexpr int kBarHeight = 20;

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Gives a control a text unless it shows it already (a static control
// repaints itself on every change). True when it changed.
bool SetTextOf(HWND control, const std::wstring& text) {
  if (TextOf(control) == text) return false;
  SetWindowTextW(control, text.c_str());
  return true;
}

// The size of a line of text in a font.
SIZE TextExtent(HWND control, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, font);
  RECT extent{0, 0, 0, 0};
  DrawTextW(dc, text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()), &extent,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return {extent.right, extent.bottom};
}

HWND CreateChild(HWND parent, const wchar_t* window_class, DWORD style) {
  return CreateWindowExW(0, window_class, L"", WS_CHILD | style, 0, 0, 0, 0, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

ProgressWindow::ProgressWindow(HWND owner)
    : background_(CreateSolidBrush(
          RGB(kConversionLook.background.red, kConversionLook.background.green, kConversionLook.background.blue))) {
  const UINT dpi = WindowDpi(owner);
  const Services& services = Current();
  const std::u16string title = services.application != nullptr ? services.application->Title() : u"";
  // A caption without a close box: nothing but the batch's end closes it.
  CreateNative(kClassName, WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME, Wide(title).c_str(),
               {ScaleToDpi(kMinimumWidth, dpi), ScaleToDpi(2 * kMargin + kBarHeight, dpi)}, owner);
  // The texts are the form's, which breaks its lines itself: one line each.
  line_ = CreateChild(handle(), WC_STATICW, WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  notice_ = CreateChild(handle(), WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  bar_ = CreateChild(handle(), PROGRESS_CLASSW, WS_VISIBLE);
  SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
  Show({}, std::chrono::seconds(0));
}

ProgressWindow::~ProgressWindow() {
  // The controls go with the window; the font and the brush are ours.
  for (HWND text : {line_, notice_}) {
    if (IsWindow(text)) SendMessageW(text, WM_SETFONT, 0, FALSE);
  }
  if (font_ != nullptr) DeleteObject(font_);
  DeleteObject(background_);
}

void ProgressWindow::Show(const BatchProgress& progress, std::chrono::seconds elapsed) {
  bool changed = SetTextOf(line_, Wide(ShownLine(progress, elapsed)));
  // The notice is said once, and stays.
  if (!progress.notice.empty() && SetTextOf(notice_, Wide(progress.notice))) {
    ShowWindow(notice_, SW_SHOWNA);
    changed = true;
  }
  if (progress.done >= 0) {
    ShowBusy(false);
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(progress.done * 100), 0);
  } else if (!busy_ && SendMessageW(bar_, PBM_GETPOS, 0, 0) <= 0) {
    ShowBusy(true);
  }
  if (changed || font_ == nullptr) Layout();
}

void ProgressWindow::ShowBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  const LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
  if (busy) {
    SetWindowLongPtrW(bar_, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar_, PBM_SETMARQUEE, TRUE, 0);
  } else {
    SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  InvalidateRect(bar_, nullptr, TRUE);
}

void ProgressWindow::Layout() {
  const UINT dpi = WindowDpi(handle());
  if (font_ == nullptr || dpi != font_dpi_) {
    // The conversion window's own font, at this size.
    HFONT previous = font_;
    font_ = CreatePixelFont(forms::kForm4.font_family, ScaleToDpi(kConversionLook.window_pixels, dpi));
    font_dpi_ = dpi;
    for (HWND text : {line_, notice_}) SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (previous != nullptr) DeleteObject(previous);
  }
  const int margin = ScaleToDpi(kMargin, dpi);
  const int spacing = ScaleToDpi(kSpacing, dpi);
  // The last glyph may reach a pixel or two past its advance.
  const int overhang = ScaleToDpi(2, dpi);
  const bool with_notice = GetWindowTextLengthW(notice_) > 0;
  const SIZE line = TextExtent(line_, font_, TextOf(line_));
  const SIZE notice = with_notice ? TextExtent(notice_, font_, TextOf(notice_)) : SIZE{0, 0};
  RECT client{};
  GetClientRect(handle(), &client);
  const int width = std::max({ScaleToDpi(kMinimumWidth, dpi), static_cast<int>(client.right),
                              static_cast<int>(std::max(line.cx, notice.cx)) + overhang + 2 * margin});
  const int inner = width - 2 * margin;
  int y = margin;
  SetWindowPos(line_, nullptr, margin, y, inner, line.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  y += line.cy + spacing;
  if (with_notice) {
    SetWindowPos(notice_, nullptr, margin, y, inner, notice.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    y += notice.cy + spacing;
  }
  const int bar_height = ScaleToDpi(kBarHeight, dpi);
  SetWindowPos(bar_, nullptr, margin, y, inner, bar_height, SWP_NOZORDER | SWP_NOACTIVATE);
  const int height = y + bar_height + margin;
  if (width != client.right || height != client.bottom) {
    RECT before{};
    GetWindowRect(handle(), &before);
    ResizeClient({width, height});
    // A longer line widens it about its middle, where it was put.
    const int growth = width - static_cast<int>(client.right);
    SetWindowPos(handle(), nullptr, before.left - growth / 2, before.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(handle(), nullptr, TRUE);
}

void ProgressWindow::RunUntilEnded(const std::function<void()>& tick) {
  tick_ = tick;
  Centre();
  HeldOwner owner(GetWindow(handle(), GW_OWNER));
  ShowWindow(handle(), SW_SHOW);
  UpdateWindow(handle());
  SetTimer(handle(), kRepaintTimer, static_cast<UINT>(kDialogRepaint.count()), nullptr);
  std::optional<int> quit;
  MSG message{};
  while (!ended_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      // The program is asked to end: it does once the batch has.
      quit = static_cast<int>(message.wParam);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(handle(), kRepaintTimer);
  tick_ = nullptr;
  // Given back first, the owner is the window that takes the activation and
  // the focus back when the dialog goes.
  owner.Release();
  ShowWindow(handle(), SW_HIDE);
  if (quit) PostQuitMessage(*quit);
}

void ProgressWindow::PostEnd() { PostMessageW(handle(), kBatchEnded, 0, 0); }

LRESULT ProgressWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kBatchEnded:
      ended_ = true;
      return 0;
    case WM_TIMER:
      if (wparam == kRepaintTimer && tick_) tick_();
      return 0;
    case WM_CLOSE:
      return 0;  // only the batch's end closes the dialog
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(handle(), &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(kConversionLook.text.red, kConversionLook.text.green, kConversionLook.text.blue));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(background_);
    }
    default:
      break;
  }
  return NativeWindow::Handle(message, wparam, lparam);
}

void WindowBatchWatch::ShowUntilEnded() {
  // Owned by the conversion window, the window in front once the
  // confirmation has gone.
  ProgressWindow dialog(ForemostWindow());
  if (WakeWhenEnded([&dialog] { dialog.PostEnd(); })) {
    dialog.RunUntilEnded([&] { dialog.Show(Latest().progress, Elapsed()); });
  }
  WakeWhenEnded(nullptr);
}

}  // namespace torva::platform::win32
