#pragma once
// The conversion window (form Form4) of the Windows program, made of native
// controls; its logic is the system's own (TForm4), as on every platform.

#include <functional>
#include <string>
#include <string_view>

#include "platform/forms.h"
#include "platform/win32/form_controls.h"
#include "platform/win32/native_window.h"

namespace torva::platform::win32 {

class ConversionWindowView : public NativeWindow, public ConversionFormView {
 public:
  // `report` shows an error that escapes a click handler.
  explicit ConversionWindowView(std::function<void(const std::string&)> report);
  ~ConversionWindowView() override;

  void SetOkBtnEnabled(bool enabled) override { Enable("OkBtn", enabled); }
  bool OkBtnEnabled() const override { return IsWindowEnabled(controls_.Control("OkBtn")) != FALSE; }
  void SetOutBtnEnabled(bool enabled) override { Enable("OutBtn", enabled); }
  bool OutBtnEnabled() const override { return IsWindowEnabled(controls_.Control("OutBtn")) != FALSE; }
  void SetButton1Enabled(bool enabled) override { Enable("Button1", enabled); }
  bool Button1Enabled() const override { return IsWindowEnabled(controls_.Control("Button1")) != FALSE; }
  bool CheckBox1Checked() const override;
  void Close() override;
  void OnOkBtnClick(std::function<void()> handler) override { ok_click_ = std::move(handler); }
  void OnButton1Click(std::function<void()> handler) override { button1_click_ = std::move(handler); }
  void OnOutBtnClick(std::function<void()> handler) override { out_click_ = std::move(handler); }

  // Shows the window in the middle of the screen, the focus on the first
  // control of the tab order.
  void ShowCentred();
  // Handles a keyboard message of the message loop the way a dialog does:
  // Tab moves the focus in tab order, Enter presses the focused button and
  // nothing else. True when it was handled.
  bool TranslateKeys(MSG* message);
  bool Closed() const { return closed_; }

  const FormControls& controls() const { return controls_; }

 protected:
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) override;
  void DpiChanged() override { controls_.Layout(); }

 private:
  void Dispatch(const std::function<void()>& handler);
  // Turns a button on or off; the default frame follows the focus it hands on.
  void Enable(std::string_view button, bool enabled);
  void MakeDefault(HWND focus);
  bool IsButton(HWND control) const;

  FormControls controls_;
  std::function<void(const std::string&)> report_;
  std::function<void()> ok_click_;
  std::function<void()> button1_click_;
  std::function<void()> out_click_;
  HWND default_button_ = nullptr;
  bool closed_ = false;
};

}  // namespace torva::platform::win32
