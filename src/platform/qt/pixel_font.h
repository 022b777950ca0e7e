#pragma once
// Fonts given in pixels, as the windows were designed at 96 dots per inch;
// form descriptions hold point sizes only, so the pixel sizes are set in code.

#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace torva::platform::qt {

// `font` at that pixel size. A substitute family runs a little wider than the
// designed one; condensing it slightly keeps every text whole inside its
// designed box.
inline QFont PixelFont(QFont font, int pixels) {
  font.setPixelSize(pixels);
  if (QFontInfo(font).family() != font.family()) font.setStretch(94);
  return font;
}

inline void SetPixelFont(QWidget* widget, int pixels) { widget->setFont(PixelFont(widget->font(), pixels)); }

// The font of the conversion window, which its message boxes share.
inline QFont WindowFont() { return PixelFont(QFont(QStringLiteral("Segoe UI")), 13); }

}  // namespace torva::platform::qt
