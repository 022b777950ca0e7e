#pragma once
// The splash window drawn from its form description (splash.ui).

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/forms.h"

namespace Ui {
class fmPicInit;
}

namespace torva::platform::qt {

class SplashForm : public QWidget, public SplashFormView {
  Q_OBJECT

 public:
  SplashForm();
  ~SplashForm() override;

  void SetImage1Visible(bool visible) override;
  void SetNameModulo(const std::u16string& text) override;
  void SetVersion(const std::u16string& text) override;
  void SetCopyright(const std::u16string& text) override;
  std::u16string Version() const override;
  std::u16string Copyright() const override;
  std::u16string NameModulo() const override;
  void SetProgressPosition(int position) override;
  void SetProgressMinimum(int minimum) override;
  void SetProgressMaximum(int maximum) override;
  int ProgressPosition() const override;
  void Show() override;
  void Hide() override;
  bool Visible() const override { return isVisible(); }
  // Waits, up to kExposeWait, for the window system to expose the shown
  // window, then paints it.
  void Repaint() override;
  void OnShow(std::function<void()> handler) override { on_show_ = std::move(handler); }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr std::chrono::milliseconds kExposeWait{2000};

  bool Exposed() const;

  std::unique_ptr<::Ui::fmPicInit> ui_;
  std::function<void()> on_show_;
  bool painted_while_exposed_ = false;  // since the last show
};

}  // namespace torva::platform::qt
