#pragma once
// The application object of the Windows program: its windows are native
// ones, its message loop the thread's.

#include <string>
#include <vector>

#include "platform/forms.h"

namespace torva::platform::win32 {

class ConversionWindowView;

class Win32Application : public Application {
 public:
  Win32Application();

  void SetTitle(const std::u16string& title) override { title_ = title; }
  std::u16string Title() const override { return title_; }
  void SetHelpFile(const std::u16string& name) override { help_file_ = name; }
  std::u16string HelpFile() const override { return help_file_; }
  bool ApplyStyle(const std::u16string& name) override;
  std::unique_ptr<SplashFormView> CreateSplashForm() override;
  std::unique_ptr<ConversionFormView> CreateConversionForm() override;
  void Run() override;
  void ShowException(const std::string& message) override;

  // The errors shown so far, for tests.
  const std::vector<std::string>& exceptions() const { return exceptions_; }

 private:
  std::u16string title_;
  std::u16string help_file_;
  ConversionWindowView* main_window_ = nullptr;
  std::vector<std::string> exceptions_;
};

// True when the program carries a style of that name (without regard to case).
bool KnownStyle(const std::u16string& name);

}  // namespace torva::platform::win32
