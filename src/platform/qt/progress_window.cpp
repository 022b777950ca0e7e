#include "platform/qt/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "platform/platform.h"
#include "platform/qt/qt_text.h"

namespace torva::platform::qt {
namespace {

// At 96 dots per inch, as wide as the Windows dialog starts.
constexpr int kMinimumWidth = 560;

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      line_(new QLabel(this)),
      notice_(new QLabel(this)),
      bar_(new QProgressBar(this)) {
  setObjectName("ProgressDialog");
  const Services& services = Current();
  if (services.application != nullptr) setWindowTitle(ToQString(services.application->Title()));
  setModal(true);
  line_->setObjectName("ProgressLine");
  notice_->setObjectName("ProgressNotice");
  bar_->setObjectName("ProgressBar");
  bar_->setRange(0, 100);
  bar_->setTextVisible(true);
  notice_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(line_);
  layout->addWidget(notice_);
  layout->addWidget(bar_);
  // The dialog is sized here, not by the layout, so that it grows about its
  // middle.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  Show({}, std::chrono::seconds(0));
}

void ProgressDialog::Show(const BatchProgress& progress, std::chrono::seconds elapsed) {
  line_->setText(ToQString(ShownLine(progress, elapsed)));
  if (!progress.notice.empty()) {
    notice_->setText(ToQString(progress.notice));
    notice_->show();
  }
  FitTexts();
  if (progress.done >= 0) {
    bar_->setRange(0, 100);
    bar_->setValue(static_cast<int>(progress.done * 100));
  } else if (bar_->maximum() != 0 && bar_->value() <= 0) {
    bar_->setRange(0, 0);  // busy: how far it got is not known
  }
}

void ProgressDialog::FitTexts() {
  for (QLabel* text : {line_, notice_}) text->setWordWrap(false);
  layout()->invalidate();
  QSize needed = layout()->totalMinimumSize().expandedTo(QSize(kMinimumWidth, 0));
  // Never wider than the screen: a line longer than the screen is wide
  // breaks between its words instead of running off the screen's edge.
  const QRect room = screen() != nullptr ? screen()->availableGeometry() : QRect();
  const int frame = frameGeometry().width() - geometry().width();
  const int widest = room.isValid() ? room.width() - frame : needed.width();
  if (needed.width() > widest) {
    for (QLabel* text : {line_, notice_}) text->setWordWrap(true);
    layout()->invalidate();
    needed = QSize(widest, layout()->totalHeightForWidth(widest));
  }
  if (!isVisible()) {
    resize(needed);  // shown in the middle of its parent at this size
    return;
  }
  if (needed.width() <= width() && needed.height() <= height()) return;
  // A longer line widens it about its middle, where it was put, and keeps
  // it on the screen.
  const QSize size_now = needed.expandedTo(size()).boundedTo(QSize(widest, QWIDGETSIZE_MAX));
  int x = pos().x() - (size_now.width() - width()) / 2;
  if (room.isValid()) x = std::clamp(x, room.left(), room.right() + 1 - frame - size_now.width());
  move(x, pos().y());
  resize(size_now);
}

void ProgressDialog::Finish() {
  finished_ = true;
  accept();
}

// Escape does nothing: only the batch's end closes the dialog.
void ProgressDialog::reject() {
  if (finished_) QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (!finished_) event->ignore();
}

void WindowBatchWatch::ShowUntilEnded() {
  ProgressDialog dialog(QApplication::activeWindow());
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, &dialog, [&] { dialog.Show(Latest().progress, Elapsed()); });
  repaint.start(kDialogRepaint);
  // The batch's end closes the dialog through the window's event loop.
  if (WakeWhenEnded([&dialog] { QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.Finish(); }, Qt::QueuedConnection); })) {
    dialog.exec();
  }
  WakeWhenEnded(nullptr);
  repaint.stop();
}

}  // namespace torva::platform::qt
