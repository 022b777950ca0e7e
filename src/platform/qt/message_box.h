#pragma once
// The program's modal message boxes, built the way they are shown: Spanish
// buttons, the conversion window's font, and wide enough for the window
// manager to show their whole caption.

#include <QMessageBox>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace torva::platform::qt {

// Space that a window manager's title bar takes besides the caption itself:
// the window icon and the minimise, maximise and close buttons with their
// margins (openbox's default theme needs about 100 pixels).
inline constexpr int kTitleBarAllowance = 140;

// A box of that kind, caption, text and buttons, not yet shown. Yes is the
// default button of a kYesNo box, No that of a kYesNoDefaultNo box, and
// Escape answers No in both; a box with one button says "Aceptar".
std::unique_ptr<QMessageBox> BuildMessageBox(MessageKind kind, const std::u16string& caption,
                                             const std::u16string& text, MessageButtons buttons);

// The answer of a box that has been closed.
MessageAnswer AnswerOf(const QMessageBox& box);

// The width a window needs so that its caption shows whole in a title bar.
int CaptionWidth(const QString& caption);

}  // namespace torva::platform::qt
