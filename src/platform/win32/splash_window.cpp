/*
 * Draws the splash form as a borderless popup and passes its texts and progress to the form's
 * child controls. The constructor creates the native window, then the controls inside it, then
 * sets the client to the size they were designed for. The progress bar starts at 0 in a range of 0
 * to 100. Show runs the OnShow handler before centring, so the texts it sets are there when the
 * window appears. The window paints its own background and the centred logo, and gives the labels
 * its brush and colour.
 */
#include "platform/win32/splash_window.h"

#include <commctrl.h>

#include "forms/splash_form.h"

namespace torva::platform::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TorvaSplash";

// A picture's place in its box, centred as the form aligns it; a picture
// larger than its box is cut to it when drawn.
RECT CentredIn(const RECT& box, SIZE picture) {
  // For a box 200 wide at left 10 and a picture 120 wide, x is 10 + 40 = 50. A picture 240 wide
  // gives 10 − 20 = −10, which starts left of the box.
  const LONG x = box.left + ((box.right - box.left) - picture.cx) / 2;
  const LONG y = box.top + ((box.bottom - box.top) - picture.cy) / 2;
  return {x, y, x + picture.cx, y + picture.cy};
}

}  // namespace

SplashWindow::SplashWindow() : controls_(forms::kSplash, kSplashLook), logo_(L"TORVA_LOGO") {
  // No caption, no border, no button in the task bar.
  const SIZE client{ScaleToDpi(forms::kSplash.geometry.width, WindowDpi(nullptr)),
                    ScaleToDpi(forms::kSplash.geometry.height, WindowDpi(nullptr))};
  CreateNative(kClassName, WS_POPUP, WS_EX_TOOLWINDOW, L"", client);
  controls_.Create(handle());
  // The controls exist only after Create, so their designed size can be asked for only now.
  ResizeClient(controls_.DesignedClientSize());
  SendMessageW(ProgressBar(), PBM_SETRANGE32, 0, 100);
  SendMessageW(ProgressBar(), PBM_SETPOS, 0, 0);
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::SetImage1Visible(bool visible) {
  image_visible_ = visible;
  InvalidateRect(handle(), nullptr, TRUE);
}

void SplashWindow::SetProgressPosition(int position) { SendMessageW(ProgressBar(), PBM_SETPOS, position, 0); }

void SplashWindow::SetProgressMinimum(int minimum) {
  // With FALSE, PBM_GETRANGE returns the upper limit, which is kept while the lower one changes.
  const int maximum = static_cast<int>(SendMessageW(ProgressBar(), PBM_GETRANGE, FALSE, 0));
  SendMessageW(ProgressBar(), PBM_SETRANGE32, minimum, maximum);
}

void SplashWindow::SetProgressMaximum(int maximum) {
  // With TRUE it returns the lower limit, which is kept while the upper one changes.
  const int minimum = static_cast<int>(SendMessageW(ProgressBar(), PBM_GETRANGE, TRUE, 0));
  SendMessageW(ProgressBar(), PBM_SETRANGE32, minimum, maximum);
}

int SplashWindow::ProgressPosition() const { return static_cast<int>(SendMessageW(ProgressBar(), PBM_GETPOS, 0, 0)); }

void SplashWindow::Show() {
  if (on_show_) on_show_();
  Centre();
  // Shown without taking the focus from another window.
  ShowWindow(handle(), SW_SHOWNOACTIVATE);
}

void SplashWindow::Hide() { ShowWindow(handle(), SW_HIDE); }

bool SplashWindow::Visible() const { return IsWindowVisible(handle()) != FALSE; }

void SplashWindow::Repaint() {
  // No message loop runs yet and the connection that follows blocks: the
  // window and its labels are painted now, each at once.
  RedrawWindow(handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  UpdateWindow(handle());
  GdiFlush();
}

void SplashWindow::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(handle(), &paint);
  RECT client{};
  GetClientRect(handle(), &client);
  // The whole client is filled here, since WM_ERASEBKGND erases nothing.
  FillRect(dc, &client, controls_.BackgroundBrush());
  if (image_visible_ && logo_.Loaded()) {
    const RECT box = controls_.Place("Image1");
    const SIZE designed = logo_.Size();
    // The logo's own size is scaled to the controls' DPI before it is centred in its box.
    const SIZE scaled{ScaleToDpi(designed.cx, controls_.Dpi()), ScaleToDpi(designed.cy, controls_.Dpi())};
    logo_.Draw(dc, CentredIn(box, scaled), box);
  }
  EndPaint(handle(), &paint);
}

LRESULT SplashWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, controls_.TextColour());
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(controls_.BackgroundBrush());
    }
    default:
      return NativeWindow::Handle(message, wparam, lparam);
  }
}

}  // namespace torva::platform::win32
