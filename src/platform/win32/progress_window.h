#pragma once
// The window's watch over a conversion's batch, as in the Linux window: a
// small modal dialog over the conversion window, with what the server says
// of the progress (the pair, the column's place, the rows done, the time
// gone and left) and a bar, and no Cancel button. The batch runs on a thread
// of its own meanwhile, so that the windows are painted; the window's own
// thread runs the dialog's messages until the batch's end is posted to it.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/progress_watch.h"
#include "platform/win32/native_window.h"

namespace torva::platform::win32 {

// The dialog itself: its owner takes no input while it shows, and neither a
// request to close it nor Escape ends it, only the batch's end.
class ProgressWindow : public NativeWindow {
 public:
  // Owned by `owner` and shown in its middle; with none, in the screen's.
  explicit ProgressWindow(HWND owner);
  ~ProgressWindow() override;

  // Shows a progress report; the elapsed time alone when it says nothing.
  void Show(const BatchProgress& progress, std::chrono::seconds elapsed);
  // Shows the dialog with its owner disabled and runs the thread's messages,
  // `tick` every 250 ms, until PostEnd's message arrives; then gives the
  // owner its input back and hides the dialog. A request to quit that
  // arrives meanwhile is passed on afterwards.
  void RunUntilEnded(const std::function<void()>& tick);
  // The batch ended: ends RunUntilEnded, from any thread.
  void PostEnd();

 protected:
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) override;
  void DpiChanged() override { Layout(); }

 private:
  // Places the texts and the bar for the window's dots per inch, the window
  // as wide as its texts need (it grows, never shrinks, so that it does not
  // jump as the clock runs) and as high as the lines shown.
  void Layout();
  void ShowBusy(bool busy);

  HWND line_ = nullptr;
  HWND notice_ = nullptr;
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  UINT font_dpi_ = 0;
  HBRUSH background_ = nullptr;
  bool busy_ = false;  // the bar runs to and fro: how far it got is not known
  bool ended_ = false;
  std::function<void()> tick_;
};

class WindowBatchWatch : public ProgressWatch {
 private:
  // The dialog, owned by the window in front, until the batch's end.
  void ShowUntilEnded() override;
};

}  // namespace torva::platform::win32
