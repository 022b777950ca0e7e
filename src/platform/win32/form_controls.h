#pragma once
// A form description made into native controls on a window: one control per
// component (frames only hold others and become none), created in the form's
// tab order, placed and lettered at the window's dots per inch.

#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/form_table.h"
#include "platform/win32/form_look.h"
#include "platform/win32/window_dpi.h"

namespace torva::platform::win32 {

class FormControls {
 public:
  FormControls(const FormTable& table, const FormLook& look);
  ~FormControls();
  FormControls(const FormControls&) = delete;
  FormControls& operator=(const FormControls&) = delete;

  // Creates the controls on `window`, whose client area the form fills.
  void Create(HWND window);
  // Places the controls and sets their fonts for the window's dots per inch
  // and client size: anchored components follow the lower right corner. A
  // check box or button whose text needs more room than its place is wider
  // (anchored ones to the left).
  void Layout();

  HWND Control(std::string_view name) const;
  // The component's place in the client area at the window's dots per inch.
  RECT Place(std::string_view name) const;
  // The client size of the form at the window's dots per inch.
  SIZE DesignedClientSize() const;
  UINT Dpi() const { return dpi_; }

  // Sets a label's text; a label sized to its text follows it.
  void SetText(std::string_view name, const std::u16string& text);
  std::u16string Text(std::string_view name) const;

  HBRUSH BackgroundBrush() const { return background_; }
  COLORREF TextColour() const { return RGB(look_.text.red, look_.text.green, look_.text.blue); }

  const FormTable& table() const { return table_; }

 private:
  struct Created {
    const FormComponent* component;
    HWND control;
  };
  POINT Origin(const FormComponent& component) const;
  HFONT FontFor(const FormComponent& component);
  void FitToText(const Created& label);
  // The width a check box or button needs for its text; 0 for others.
  int NeededWidth(const Created& created) const;
  void KeepAnchoredApart(std::vector<RECT>& places) const;
  void ReleaseFonts();

  const FormTable& table_;
  const FormLook& look_;
  HWND window_ = nullptr;
  UINT dpi_ = 96;
  HBRUSH background_ = nullptr;
  std::vector<Created> controls_;
  std::map<std::wstring, HFONT> fonts_;  // by family and pixel size
};

// The text of a form as a window shows it: lines end in CR LF.
std::wstring WindowText(std::u16string_view text);

// A font of that family whose characters are `pixels` high, as the windows
// were designed; the caller deletes it.
HFONT CreatePixelFont(std::string_view family, int pixels);

}  // namespace torva::platform::win32
