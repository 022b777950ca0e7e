#pragma once
// The windows of the program as their logic sees them: each view draws its
// form description's components and forwards their clicks; the logic lives in
// the system's own classes.

#include <functional>
#include <memory>
#include <string>

namespace torva::platform {

// The conversion window (form "Form4").
class ConversionFormView {
 public:
  virtual ~ConversionFormView() = default;

  virtual void SetOkBtnEnabled(bool enabled) = 0;
  virtual bool OkBtnEnabled() const = 0;
  virtual void SetOutBtnEnabled(bool enabled) = 0;
  virtual bool OutBtnEnabled() const = 0;
  virtual void SetButton1Enabled(bool enabled) = 0;
  virtual bool Button1Enabled() const = 0;
  virtual bool CheckBox1Checked() const = 0;

  // Closes the window; as the main window, that ends the program.
  virtual void Close() = 0;

  // Handlers run on the user-interface thread when a button is clicked.
  virtual void OnOkBtnClick(std::function<void()> handler) = 0;
  virtual void OnButton1Click(std::function<void()> handler) = 0;
  virtual void OnOutBtnClick(std::function<void()> handler) = 0;
};

// The splash window (form "fmPicInit") shown while the program starts.
class SplashFormView {
 public:
  virtual ~SplashFormView() = default;

  virtual void SetImage1Visible(bool visible) = 0;
  virtual void SetNameModulo(const std::u16string& text) = 0;  // lbNameModulo
  virtual void SetVersion(const std::u16string& text) = 0;     // lbVersion
  virtual void SetCopyright(const std::u16string& text) = 0;   // lbcopyR
  virtual std::u16string Version() const = 0;
  virtual std::u16string Copyright() const = 0;
  virtual std::u16string NameModulo() const = 0;

  // The progress bar PB.
  virtual void SetProgressPosition(int position) = 0;
  virtual void SetProgressMinimum(int minimum) = 0;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual int ProgressPosition() const = 0;

  // Shows the window without making it modal; the show handler runs first.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  // Paints the window at once, without a message loop.
  virtual void Repaint() = 0;

  virtual void OnShow(std::function<void()> handler) = 0;
};

// The application object: its look, title, windows and message loop.
class Application {
 public:
  virtual ~Application() = default;

  virtual void SetTitle(const std::u16string& title) = 0;
  virtual std::u16string Title() const = 0;
  virtual void SetHelpFile(const std::u16string& name) = 0;
  virtual std::u16string HelpFile() const = 0;

  // Applies the visual style of that name (matched without regard to case);
  // false when the program carries no style of that name.
  virtual bool ApplyStyle(const std::u16string& name) = 0;

  // Creates the splash window, owned by the caller.
  virtual std::unique_ptr<SplashFormView> CreateSplashForm() = 0;

  // Creates the conversion window; the first window created this way is the
  // main window.
  virtual std::unique_ptr<ConversionFormView> CreateConversionForm() = 0;

  // Shows the main window and runs the message loop until it closes.
  virtual void Run() = 0;

  // Shows an error that escaped a step in the platform's error box.
  virtual void ShowException(const std::string& message) = 0;
};

}  // namespace torva::platform
