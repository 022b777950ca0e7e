#pragma once
// The window's watch over a conversion's batch: a small modal dialog over
// the conversion window, with what the server says of the progress (the
// pair, the column's place, the rows done, the time gone and left) and a
// bar, and no Cancel button. The batch runs on a thread of its own meanwhile,
// so that the dialog can be painted; the window's own thread only waits,
// with the dialog's event loop, for the batch to end.

#include <QDialog>

#include "platform/batch_watch.h"

class QLabel;
class QProgressBar;

namespace torva::platform::qt {

// The dialog itself: it cannot be closed or cancelled by the user, only by
// the batch's end.
class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(QWidget* parent);

  // Shows a progress report; the elapsed time alone when it says nothing.
  void Show(const BatchProgress& progress, std::chrono::seconds elapsed);
  // The batch ended: the dialog goes.
  void Finish();

  QLabel* line() const { return line_; }
  QLabel* notice() const { return notice_; }
  QProgressBar* bar() const { return bar_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* line_;
  QLabel* notice_;
  QProgressBar* bar_;
  bool finished_ = false;
};

class WindowBatchWatch : public BatchWatch {
 public:
  void Follow(ProgressSource progress) override { progress_ = std::move(progress); }
  void Started(std::function<void()>) override {}
  int Finished() override { return 0; }
  int Watch(const std::function<void()>& run, std::function<void()> cancel) override;

 private:
  ProgressSource progress_;
};

}  // namespace torva::platform::qt
