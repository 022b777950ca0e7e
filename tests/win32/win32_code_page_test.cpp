// The ANSI code page as Windows converts it: exact round trips, best fit.

#include "platform/win32/win32_code_page.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/unicode.h"

namespace torva::platform::win32 {
namespace {

TEST(Win32CodePage, TheSystemsCodePageIsTheDefault) {
  EXPECT_EQ(Win32CodePage().Id(), static_cast<int>(GetACP()));
}

// The scrambled configuration relies on every byte surviving a round trip,
// the five bytes 1252 leaves undefined included.
TEST(Win32CodePage, EveryByteOf1252DecodesToOneCharacterAndBack) {
  const Win32CodePage cp(1252);
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::u16string text = cp.Decode(all);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(cp.Encode(text), all);
  EXPECT_EQ(text[0x80], u'€');
  EXPECT_EQ(text[0xF1], u'ñ');
  for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(text[static_cast<std::size_t>(undefined)], static_cast<char16_t>(undefined));
  }
}

TEST(Win32CodePage, ACharacterThe1252PageLacksBecomesItsBestFitOrAQuestionMark) {
  const Win32CodePage cp(1252);
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {u"Año €", "A\xF1o \x80"},
      {u"ĀčŁő", "AcLo"},  // letters with accents 1252 lacks lose them
      {u"Ж", "?"},        // no fit at all
  };
  for (const Case& c : cases) EXPECT_EQ(cp.Encode(c.text), c.bytes) << ToUtf8(c.text);
}

TEST(Win32CodePage, Utf8RoundTripsEveryCharacter) {
  const Win32CodePage cp(65001);
  const std::u16string text = u"Año € Ж \U0001F600";
  EXPECT_EQ(cp.Encode(text), ToUtf8(text));
  EXPECT_EQ(cp.Decode(ToUtf8(text)), text);
  EXPECT_EQ(cp.Encode(u""), "");
}

}  // namespace
}  // namespace torva::platform::win32
