#include "platform/qt/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include "common/program_texts.h"
#include "platform/qt/pixel_font.h"
#include "platform/qt/qt_text.h"

namespace torva::platform::qt {
namespace {

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation: return QMessageBox::Information;
    case MessageKind::kError: return QMessageBox::Critical;
    case MessageKind::kConfirmation: return QMessageBox::Question;
    case MessageKind::kWarning: return QMessageBox::Warning;
    case MessageKind::kPlain: break;
  }
  return QMessageBox::NoIcon;
}

// A box sizes itself to its text and buttons, and allows its caption only a
// little more than the text's width: a short text such as "Proceso
// concluido!" left "TORVA Enterprise" cut to "TO…ise" in the title bar.
// A row below everything else holds the box at least that wide.
void KeepCaptionWhole(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int CaptionWidth(const QString& caption) {
  // Title bars draw their caption in a bold font of about the application's
  // size; the box's own margins count against the allowance.
  QFont title_font = QApplication::font();
  title_font.setBold(true);
  return QFontMetrics(title_font).horizontalAdvance(caption) + kTitleBarAllowance;
}

std::unique_ptr<QMessageBox> BuildMessageBox(MessageKind kind, const std::u16string& caption,
                                             const std::u16string& text, MessageButtons buttons) {
  auto box = std::make_unique<QMessageBox>();
  box->setFont(WindowFont());
  box->setWindowTitle(ToQString(caption));
  box->setText(ToQString(text));
  box->setIcon(IconOf(kind));
  if (buttons == MessageButtons::kYesNo || buttons == MessageButtons::kYesNoDefaultNo) {
    QPushButton* yes = box->addButton(ToQString(texts::kYesButton), QMessageBox::YesRole);
    QPushButton* no = box->addButton(ToQString(texts::kNoButton), QMessageBox::NoRole);
    box->setDefaultButton(buttons == MessageButtons::kYesNo ? yes : no);
    box->setEscapeButton(no);
  } else {
    box->setDefaultButton(box->addButton(ToQString(texts::kOkButton), QMessageBox::AcceptRole));
  }
  // The buttons the box makes for a text keep the toolkit's font for push
  // buttons, not the box's.
  for (QAbstractButton* button : box->buttons()) button->setFont(box->font());
  KeepCaptionWhole(*box);
  return box;
}

MessageAnswer AnswerOf(const QMessageBox& box) {
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return MessageAnswer::kClosed;
  switch (box.buttonRole(clicked)) {
    case QMessageBox::YesRole: return MessageAnswer::kYes;
    case QMessageBox::NoRole: return MessageAnswer::kNo;
    case QMessageBox::AcceptRole: return MessageAnswer::kOk;
    default: return MessageAnswer::kClosed;
  }
}

}  // namespace torva::platform::qt
