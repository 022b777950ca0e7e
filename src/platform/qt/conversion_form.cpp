#include "platform/qt/conversion_form.h"

#include <QResizeEvent>
#include <exception>

#include "platform/qt/pixel_font.h"
#include "ui_form4.h"

namespace torva::platform::qt {

ConversionForm::ConversionForm(std::function<void(const std::string&)> report)
    : ui_(std::make_unique<::Ui::Form4>()), report_(std::move(report)) {
  ui_->setupUi(this);
  setFont(WindowFont());
  SetPixelFont(ui_->CheckBox1, 13);
  SetPixelFont(ui_->Label1, 16);
  SetPixelFont(ui_->RTFLabel1, 16);
  ui_->Panel1->setBackgroundRole(QPalette::Button);
  setBackgroundRole(QPalette::Button);
  designed_size_ = size();
  for (QWidget* button : {static_cast<QWidget*>(ui_->Button1), static_cast<QWidget*>(ui_->OkBtn),
                          static_cast<QWidget*>(ui_->OutBtn)}) {
    anchored_.emplace_back(button, button->geometry());
  }
  for (QPushButton* button : {ui_->OkBtn, ui_->OutBtn, ui_->Button1}) {
    // Enter presses the focused button, as it does on Windows; outside a
    // dialog a button would answer only the space bar.
    button->setAutoDefault(true);
  }
  // The window opens with the focus on the first control of its tab order.
  // The toolkit would give it to the first focusable control of the focus
  // chain, which the form's tab order leaves at the check box.
  ui_->OkBtn->setFocus(Qt::OtherFocusReason);
  connect(ui_->OkBtn, &QPushButton::clicked, this, [this] { Dispatch(ok_click_); });
  connect(ui_->Button1, &QPushButton::clicked, this, [this] { Dispatch(button1_click_); });
  connect(ui_->OutBtn, &QPushButton::clicked, this, [this] { Dispatch(out_click_); });
}

ConversionForm::~ConversionForm() = default;

void ConversionForm::Dispatch(const std::function<void()>& handler) {
  if (!handler) return;
  // An error must not unwind through the toolkit's own frames: it is shown
  // here by the general error handler and the window goes on.
  try {
    handler();
  } catch (const std::exception& error) {
    report_(error.what());
  }
}

void ConversionForm::SetOkBtnEnabled(bool enabled) { ui_->OkBtn->setEnabled(enabled); }
bool ConversionForm::OkBtnEnabled() const { return ui_->OkBtn->isEnabled(); }
void ConversionForm::SetOutBtnEnabled(bool enabled) { ui_->OutBtn->setEnabled(enabled); }
bool ConversionForm::OutBtnEnabled() const { return ui_->OutBtn->isEnabled(); }
void ConversionForm::SetButton1Enabled(bool enabled) { ui_->Button1->setEnabled(enabled); }
bool ConversionForm::Button1Enabled() const { return ui_->Button1->isEnabled(); }
bool ConversionForm::CheckBox1Checked() const { return ui_->CheckBox1->isChecked(); }
void ConversionForm::Close() { close(); }

void ConversionForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ui_->Panel1->setGeometry(rect());
  // The buttons keep their distance from the lower right corner; the labels
  // and the check box keep their place at the upper left.
  const QSize grown = event->size() - designed_size_;
  for (const auto& [widget, designed] : anchored_) {
    widget->setGeometry(designed.translated(grown.width(), grown.height()));
  }
}

}  // namespace torva::platform::qt
