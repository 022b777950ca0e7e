#pragma once
// Fonts given in pixels, as the windows were designed at 96 dots per inch;
// form descriptions hold point sizes only, so the pixel sizes are set in code.

#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace torva::platform::qt {

// `font` at that pixel size. A substitute family runs a little wider than the
// designed one; condensing it slightly keeps every text whole inside its
// designed box. The family is asked of the condensed font, which is the one
// drawn where a substitute stands in: asking the plain one loaded a font
// that nothing drew, at every size, and held up the first picture.
inline QFont PixelFont(QFont font, int pixels) {
  font.setPixelSize(pixels);
  QFont condensed = font;
  condensed.setStretch(94);
  return QFontInfo(condensed).family() != font.family() ? condensed : font;
}

inline void SetPixelFont(QWidget* widget, int pixels) { widget->setFont(PixelFont(widget->font(), pixels)); }

// The font of the conversion window, which its message boxes share.
inline QFont WindowFont() { return PixelFont(QFont(QStringLiteral("Segoe UI")), 13); }

}  // namespace torva::platform::qt
