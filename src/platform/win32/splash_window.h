/*
 * Declares the splash window, a native popup that is also the SplashFormView the startup code
 * drives. Its texts are set and read through FormControls by control name, the progress calls go
 * to the control "PB", and the logo is drawn in Paint.
 */
#pragma once
// The splash window (form fmPicInit) of the Windows program: the maker's
// logo and the suite's texts on its blue, without caption or border.

#include <functional>

#include "platform/forms.h"
#include "platform/win32/form_controls.h"
#include "platform/win32/native_window.h"
#include "platform/win32/png_picture.h"

namespace torva::platform::win32 {

class SplashWindow : public NativeWindow, public SplashFormView {
 public:
  SplashWindow();
  ~SplashWindow() override;

  void SetImage1Visible(bool visible) override;
  // Each text goes to the control of that name in controls_.
  void SetNameModulo(const std::u16string& text) override { controls_.SetText("lbNameModulo", text); }
  void SetVersion(const std::u16string& text) override { controls_.SetText("lbVersion", text); }
  void SetCopyright(const std::u16string& text) override { controls_.SetText("lbcopyR", text); }
  std::u16string Version() const override { return controls_.Text("lbVersion"); }
  std::u16string Copyright() const override { return controls_.Text("lbcopyR"); }
  std::u16string NameModulo() const override { return controls_.Text("lbNameModulo"); }

  void SetProgressPosition(int position) override;
  void SetProgressMinimum(int minimum) override;
  void SetProgressMaximum(int maximum) override;
  int ProgressPosition() const override;

  void Show() override;
  void Hide() override;
  bool Visible() const override;
  void Repaint() override;
  void OnShow(std::function<void()> handler) override { on_show_ = std::move(handler); }

  const FormControls& controls() const { return controls_; }

 protected:
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) override;
  // On a DPI change the controls are laid out again, and the logo follows because Paint scales it
  // to controls_.Dpi().
  void DpiChanged() override { controls_.Layout(); }

 private:
  void Paint();
  HWND ProgressBar() const { return controls_.Control("PB"); }

  FormControls controls_;
  PngPicture logo_;
  // The logo is shown until SetImage1Visible(false).
  bool image_visible_ = true;
  std::function<void()> on_show_;
};

}  // namespace torva::platform::win32
