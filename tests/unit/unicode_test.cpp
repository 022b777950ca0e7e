// UTF-16 to UTF-8 and back at the boundaries of each encoded length, and what
// becomes of text that is no valid Unicode.

#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace torva {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

TEST(Unicode, EachLengthBoundaryHasItsExactBytesAndComesBack) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"U+007F, the last of one byte", u"\u007F", "\x7F"},
      {"U+0080, the first of two", u"\u0080", "\xC2\x80"},
      {"U+07FF, the last of two", u"\u07FF", "\xDF\xBF"},
      {"U+0800, the first of three", u"\u0800", "\xE0\xA0\x80"},
      {"U+FFFF, the last of three", u"\uFFFF", "\xEF\xBF\xBF"},
      {"U+1F600, a surrogate pair: four", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"U+10FFFF, the last of all", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"in a text", u"año €\U0001F600", "a\xC3\xB1o \xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(ToUtf8(c.utf16)), Hex(c.utf8));
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
}

// A surrogate without its pair is no character: it becomes U+FFFD (EF BF
// BD), and so does each byte of a sequence that is no valid UTF-8.
TEST(Unicode, WhatIsNoValidTextBecomesTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(ToUtf8(u"a\xD800" u"b"), "a" + replacement + "b");
  EXPECT_EQ(ToUtf8(u"\xDC00\xD83D"), replacement + replacement) << "a pair the wrong way round";
  EXPECT_EQ(ToUtf8(u"\xD83D"), replacement) << "a high surrogate at the end";
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } invalid[] = {
      {"U+0080 in two bytes too many (overlong)", "\xE0\x82\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"a slash in two bytes (overlong)", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"a lone continuation byte", "\x80", u"\uFFFD"},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16) << c.what;
  }
}

}  // namespace
}  // namespace torva
