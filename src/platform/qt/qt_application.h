#pragma once
// The application object on Qt Widgets.

#include <QApplication>
#include <QMessageBox>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace torva::platform::qt {

// Catches what escapes an event handler and shows it in the error box, the
// way the general error handler of a desktop program does.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QTranslator spanish_;
};

class QtApplication : public Application {
 public:
  QtApplication() = default;

  void SetTitle(const std::u16string& title) override { title_ = title; }
  std::u16string Title() const override { return title_; }
  void SetHelpFile(const std::u16string& name) override { help_file_ = name; }
  std::u16string HelpFile() const override { return help_file_; }
  bool ApplyStyle(const std::u16string& name) override;
  std::unique_ptr<SplashFormView> CreateSplashForm() override;
  std::unique_ptr<ConversionFormView> CreateConversionForm() override;
  void Run() override;
  void ShowException(const std::string& message) override;
  // The error box ShowException shows, not yet shown.
  std::unique_ptr<QMessageBox> BuildExceptionBox(const std::string& message) const;

  // The main window, once created (tests drive it).
  QWidget* MainWindow() const { return main_window_; }
  // Messages shown by ShowException, in order.
  const std::vector<std::string>& exceptions() const { return exceptions_; }
  // false: ShowException records without showing a box (tests).
  void set_show_exceptions(bool show) { show_exceptions_ = show; }

 private:
  std::u16string title_;
  std::u16string help_file_;
  QWidget* main_window_ = nullptr;
  std::vector<std::string> exceptions_;
  bool show_exceptions_ = true;
};

// The styles the program carries, by lower-case name, as resource paths.
std::u16string StyleResource(const std::u16string& name);

}  // namespace torva::platform::qt
