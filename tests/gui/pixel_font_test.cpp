// Fonts given in pixels: condensed exactly where a substitute stands in for
// the designed family.

#include <QFont>
#include <QFontInfo>
#include <gtest/gtest.h>

#include "platform/qt/pixel_font.h"

namespace torva {
namespace {

TEST(PixelFontTest, CondensesOnlyAFamilyThatASubstituteStandsIn) {
  // Whether the toolkit substitutes a family is what a QFontInfo reports of
  // it. The Windows families are not installed here (the application stands
  // Liberation Sans in for them), the others are, or are an alias.
  int substituted = 0;
  int installed = 0;
  for (const char* family : {"Segoe UI", "Tahoma", "Liberation Sans", "DejaVu Sans", "Sans Serif"}) {
    const QFont designed(QString::fromLatin1(family));
    const bool substitute = QFontInfo(designed).family() != designed.family();
    ++(substitute ? substituted : installed);
    for (int pixels : {11, 16}) {
      const QFont font = platform::qt::PixelFont(designed, pixels);
      EXPECT_EQ(font.family(), designed.family()) << family;
      EXPECT_EQ(font.pixelSize(), pixels) << family;
      EXPECT_EQ(font.stretch() == 94, substitute) << family << (substitute ? " is not" : " is") << " condensed";
    }
  }
  // Both cases were seen, or the fonts of this machine prove nothing.
  EXPECT_GT(substituted, 0);
  EXPECT_GT(installed, 0);
}

}  // namespace
}  // namespace torva
