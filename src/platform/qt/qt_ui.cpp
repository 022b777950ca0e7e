#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "common/unicode.h"

#include "platform/platform.h"
#include "platform/qt/qt_text.h"

namespace torva::platform::qt {
namespace {

// On the offscreen platform nobody can answer a modal window, which would
// wait forever: its text goes to stderr and it counts as closed.
bool Unattended() { return QGuiApplication::platformName() == QStringLiteral("offscreen"); }

}  // namespace

std::u16string MessageCaption(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation:
      return u"Información";
    case MessageKind::kError:
      return u"Error";
    case MessageKind::kConfirmation:
      return u"Confirmación";
    case MessageKind::kPlain:
      break;
  }
  const Services& services = Current();
  return services.application != nullptr ? services.application->Title() : std::u16string();
}

MessageAnswer QtUi::ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) {
  shown_.push_back({kind, MessageCaption(kind), text, buttons});
  if (!answers_.empty()) {
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  if (Unattended()) {
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    return MessageAnswer::kClosed;
  }
  QMessageBox box;
  box.setWindowTitle(ToQString(shown_.back().caption));
  box.setText(ToQString(text));
  switch (kind) {
    case MessageKind::kInformation: box.setIcon(QMessageBox::Information); break;
    case MessageKind::kError: box.setIcon(QMessageBox::Critical); break;
    case MessageKind::kConfirmation: box.setIcon(QMessageBox::Question); break;
    case MessageKind::kPlain: box.setIcon(QMessageBox::NoIcon); break;
  }
  if (buttons == MessageButtons::kYesNo) {
    QPushButton* yes = box.addButton(QStringLiteral("&Sí"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() == yes) return MessageAnswer::kYes;
    if (box.clickedButton() == no) return MessageAnswer::kNo;
    return MessageAnswer::kClosed;
  }
  QPushButton* ok = box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.exec();
  return box.clickedButton() == ok ? MessageAnswer::kOk : MessageAnswer::kClosed;
}

bool QtUi::RunSaveDialog(const SaveDialogOptions& options, std::u16string* chosen) {
  save_dialogs_.push_back(options);
  if (!save_names_.empty()) {
    std::optional<std::u16string> name = save_names_.front();
    save_names_.pop_front();
    if (!name) return false;
    *chosen = *name;
    return true;
  }
  if (Unattended()) return false;
  // No prompt before replacing a file: the operator chose the name.
  const QString name = QFileDialog::getSaveFileName(nullptr, QString(), ToQString(options.file_name),
                                                    ToQString(options.filter), nullptr,
                                                    QFileDialog::DontConfirmOverwrite);
  if (name.isEmpty()) return false;
  *chosen = FromQString(name);
  return true;
}

void QtUi::SetCursor(CursorShape shape) {
  cursor_changes_.push_back(shape);
  if (qApp != nullptr) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    if (shape == CursorShape::kWait) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  cursor_ = shape;
}

}  // namespace torva::platform::qt
