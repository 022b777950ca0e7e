#pragma once
// Fonts given in pixels, as the windows were designed at 96 dots per inch;
// form descriptions hold point sizes only, so the pixel sizes are set in code.

#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace torva::platform::qt {

// A substitute family runs a little wider than the designed one; condensing
// it slightly keeps every text whole inside its designed box.
inline void SetPixelFont(QWidget* widget, int pixels) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  if (QFontInfo(font).family() != font.family()) font.setStretch(94);
  widget->setFont(font);
}

}  // namespace torva::platform::qt
