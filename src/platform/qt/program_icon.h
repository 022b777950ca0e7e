#pragma once
// The program's icon on Linux: the "Bs" mark in the suite's colours, the
// same pictures as the Windows program's icon (resources/icons).

#include <QIcon>

namespace torva::platform::qt {

// The icon in the sizes a window manager shows (16, 32 and 48 pixels).
QIcon ProgramIcon();

}  // namespace torva::platform::qt
