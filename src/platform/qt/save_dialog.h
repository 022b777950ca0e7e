#pragma once
// The save dialog for the script file, built the way it is shown.

#include <QFileDialog>
#include <memory>

#include "platform/ui.h"

namespace torva::platform::qt {

// Qt's own dialog, not the desktop's: the desktop's would speak the desktop's
// language, where the program speaks Spanish. It offers the options' file
// name and filter, asks nothing before replacing a file and adds no
// extension.
std::unique_ptr<QFileDialog> BuildSaveDialog(const SaveDialogOptions& options);

}  // namespace torva::platform::qt
