/*
 * Builds, without showing it, a Qt save dialog from the options' filter and file name; the caller
 * runs it and owns the result.
 */
#include "platform/qt/save_dialog.h"

#include "platform/qt/qt_text.h"

namespace torva::platform::qt {

std::unique_ptr<QFileDialog> BuildSaveDialog(const SaveDialogOptions& options) {
  // No parent, caption or folder here; the folder comes from the selected file name below.
  auto dialog = std::make_unique<QFileDialog>(nullptr, QString(), QString(), ToQString(options.filter));
  dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // A full name also opens its folder.
  dialog->selectFile(ToQString(options.file_name));
  return dialog;
}

}  // namespace torva::platform::qt
