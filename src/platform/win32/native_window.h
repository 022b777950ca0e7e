#pragma once
// A top-level window whose messages reach a C++ object.

#include <windows.h>

namespace torva::platform::win32 {

class NativeWindow {
 public:
  NativeWindow() = default;
  virtual ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  HWND handle() const { return handle_; }

 protected:
  // Registers the class (once per name) and creates the window, hidden, with
  // a client area of `client` pixels; an `owner` keeps it in front of that
  // window.
  void CreateNative(const wchar_t* class_name, DWORD style, DWORD ex_style, const wchar_t* title, SIZE client,
                    HWND owner = nullptr);
  // Gives the window the outer size that holds a client area of `client`.
  void ResizeClient(SIZE client);
  // Puts the window in the middle of its owner, or of the work area of its
  // monitor when it has none.
  void Centre();

  // What every window of the program does unless it says otherwise: the
  // wait cursor over it while an action of the window runs, a change of
  // dots per inch taken with the size Windows suggests, the icon and
  // DpiChanged, and the focus kept while a box or dialog has the activation
  // (KeepFocus, GiveFocusBack).
  virtual LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Lays the window out again at its new dots per inch.
  virtual void DpiChanged() {}

  // Turns a control on or off. Turned off, it hands the focus on to the
  // next enabled control of the tab order, as the Linux window does: the
  // focus it has, or the one it would get back after a box or dialog.
  void EnableControl(HWND control, bool enabled);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // The control itself when it can take the focus, else the next one of
  // the tab order that can (from none, the first); none when no control can.
  HWND FocusableFrom(HWND control) const;
  // Notes which control has the focus as the window loses the activation.
  void KeepFocus();
  // Gives the focus, as the window takes the activation again, to the
  // control noted, or, when that one can no longer take it, to the next
  // one that can. False when no control can.
  bool GiveFocusBack();

  HWND handle_ = nullptr;
  HWND kept_focus_ = nullptr;
};

// A dialog's owner held while the dialog shows: it takes no input
// meanwhile; Release (or the end of the hold) gives its input back, before
// the dialog hides, so that the owner takes the activation again.
class HeldOwner {
 public:
  explicit HeldOwner(HWND owner);
  ~HeldOwner() { Release(); }
  HeldOwner(const HeldOwner&) = delete;
  HeldOwner& operator=(const HeldOwner&) = delete;

  void Release();

 private:
  HWND owner_;
};

// The window that a box or dialog opened now belongs to, modal to it and in
// front of it: the foremost visible window of this thread (the splash while
// the program starts, the conversion window, a box in front of it), or none.
HWND ForemostWindow();

// Gives a window the program's icon (TORVA_ICON) in its title bar and the
// task bar, in the sizes of its dots per inch.
void GiveProgramIcon(HWND window);

}  // namespace torva::platform::win32
