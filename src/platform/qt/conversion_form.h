/*
 * Qt widget that implements the conversion form view. setupUi builds the controls from the
 * generated Form4 class. Each button's clicked signal goes through Dispatch to the handler stored
 * by its On...Click setter. resizeEvent moves the anchored buttons by how far the window has grown
 * past its designed size.
 */
#pragma once
// The conversion window drawn from its form description (form4.ui).

#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/forms.h"

namespace Ui {
class Form4;
}

namespace torva::platform::qt {

class ConversionForm : public QWidget, public ConversionFormView {
  Q_OBJECT

 public:
  // `report` shows an error that escapes a click handler.
  explicit ConversionForm(std::function<void(const std::string&)> report);
  ~ConversionForm() override;

  void SetOkBtnEnabled(bool enabled) override;
  bool OkBtnEnabled() const override;
  void SetOutBtnEnabled(bool enabled) override;
  bool OutBtnEnabled() const override;
  void SetButton1Enabled(bool enabled) override;
  bool Button1Enabled() const override;
  bool CheckBox1Checked() const override;
  void Close() override;
  void OnOkBtnClick(std::function<void()> handler) override { ok_click_ = std::move(handler); }
  void OnButton1Click(std::function<void()> handler) override { button1_click_ = std::move(handler); }
  void OnOutBtnClick(std::function<void()> handler) override { out_click_ = std::move(handler); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Runs the stored handler if one is set, and passes the message of any std::exception to report_
  // so it does not escape the click signal.
  void Dispatch(const std::function<void()>& handler);

  std::unique_ptr<::Ui::Form4> ui_;
  std::function<void(const std::string&)> report_;
  std::function<void()> ok_click_;
  std::function<void()> button1_click_;
  std::function<void()> out_click_;
  // The size taken after setupUi; growing from 400x300 to 450x320 shifts each anchored button 50
  // right and 20 down.
  QSize designed_size_;
  std::vector<std::pair<QWidget*, QRect>> anchored_;  // widgets anchored right and bottom
};

}  // namespace torva::platform::qt
