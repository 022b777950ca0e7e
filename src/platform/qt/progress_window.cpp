#include "platform/qt/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/text_utils.h"
#include "platform/platform.h"
#include "platform/qt/qt_text.h"

namespace torva::platform::qt {
namespace {

using Clock = std::chrono::steady_clock;

// How often the dialog shows what the reader last learned.
constexpr int kRepaintMilliseconds = 250;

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
  setMinimumWidth(560);
  Show({}, std::chrono::seconds(0));
}

void ProgressDialog::Show(const BatchProgress& progress, std::chrono::seconds elapsed) {
  line_->setText(progress.line.empty() ? QString::fromStdString(FillText(texts::kElapsed, {ClockOf(elapsed)}))
                                       : ToQString(progress.line));
  if (!progress.notice.empty()) {
    notice_->setText(ToQString(progress.notice));
    notice_->show();
  }
  if (progress.done >= 0) {
    bar_->setRange(0, 100);
    bar_->setValue(static_cast<int>(progress.done * 100));
  } else if (bar_->maximum() != 0 && bar_->value() <= 0) {
    bar_->setRange(0, 0);  // busy: how far it got is not known
  }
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

int WindowBatchWatch::Watch(const std::function<void()>& run, std::function<void()>) {
  ProgressDialog dialog(QApplication::activeWindow());
  const Clock::time_point start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start); };

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  BatchProgress latest;
  // The batch on a thread of its own; its end closes the dialog through the
  // window's event loop.
  std::thread batch([&] {
    run();
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
    QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.Finish(); }, Qt::QueuedConnection);
  });
  // What the server says, about once a second, on a thread of its own too:
  // a query must not hold the dialog up.
  std::thread reader([&] {
    if (!progress_) return;
    std::unique_lock lock(mutex);
    // From the first second on: a batch that ends sooner costs the server
    // no second connection.
    while (!ended.wait_for(lock, std::chrono::seconds(1), [&] { return done; })) {
      lock.unlock();
      const BatchProgress progress = progress_(elapsed());
      lock.lock();
      if (!progress.notice.empty() && latest.notice.empty()) latest.notice = progress.notice;
      latest.line = progress.line;
      latest.done = progress.done;
    }
  });
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, &dialog, [&] {
    BatchProgress shown;
    {
      std::lock_guard lock(mutex);
      shown = latest;
    }
    dialog.Show(shown, elapsed());
  });
  repaint.start(kRepaintMilliseconds);
  dialog.exec();
  repaint.stop();
  batch.join();
  reader.join();
  return 0;
}

}  // namespace torva::platform::qt
