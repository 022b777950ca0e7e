#pragma once
// The window's watch over a conversion's batch: a small modal dialog over
// the conversion window, with what the server says of the progress (the
// pair, the column's place, the rows done, the time gone and left) and a
// bar, and no Cancel button. The window's own thread runs the dialog's
// event loop while the batch runs on a thread of its own.

#include <QDialog>

#include "platform/progress_watch.h"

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
  // The dialog grows, about its middle, to show the whole line; it never
  // shrinks, so that it does not jump as the clock runs.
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
  void FitTexts();

  QLabel* line_;
  QLabel* notice_;
  QProgressBar* bar_;
  bool finished_ = false;
};

class WindowBatchWatch : public ProgressWatch {
 private:
  void ShowUntilEnded() override;
};

}  // namespace torva::platform::qt
