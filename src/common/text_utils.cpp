/*
 * Text helpers for the command line and the configuration: trimming, cutting at a separator,
 * folder names completed with the current drive, A-Z case folding, strict integer parsing and
 * filling numbered places in program texts. Case handling touches a-z only, through
 * UpperAsciiChar, so any other letter compares as it stands.
 */
#include "common/text_utils.h"

#include "platform/platform.h"

namespace torva {
namespace {

// XOR with 0x20 clears the one bit that separates a-z from A-Z: 'a' (0x61) becomes 'A' (0x41).
char16_t UpperAsciiChar(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c ^ 0x20) : c; }

// One pass over the pattern, so that a value holding "{2}" stays as it is.
template <typename Char>
std::basic_string<Char> Fill(std::basic_string_view<Char> pattern,
                             std::initializer_list<std::basic_string_view<Char>> values) {
  std::basic_string<Char> text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool place = pattern[i] == Char('{') && i + 2 < pattern.size() && pattern[i + 1] >= Char('1') &&
                       pattern[i + 1] <= Char('9') && pattern[i + 2] == Char('}');
    // Digit 1 maps to index 0: with values {x, y}, "{2}" becomes y and "{3}" stays as written.
    const std::size_t index = place ? static_cast<std::size_t>(pattern[i + 1] - Char('1')) : 0;
    if (place && index < values.size()) {
      text += values.begin()[index];
      // Skips the digit and the closing brace just replaced.
      i += 2;
    } else {
      text += pattern[i];
    }
  }
  return text;
}


}  // namespace

std::u16string TrimSpaces(std::u16string_view text) {
  const std::size_t first = text.find_first_not_of(u' ');
  // An empty or all-space text gives empty text.
  if (first == std::u16string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return std::u16string(text.substr(first, last - first + 1));
}

std::u16string GetToken(std::u16string_view text, int index, char16_t separator) {
  int counter = 0;
  while (!text.empty()) {
    ++counter;
    const std::size_t at = text.find(separator);
    const std::u16string_view piece = text.substr(0, at);
    if (counter == index) return TrimSpaces(piece);
    // A trailing separator leaves nothing to cut, so "a=" has no second piece and index 2 gives
    // empty, as does index 0 or below.
    text = at == std::u16string_view::npos ? std::u16string_view() : text.substr(at + 1);
  }
  return {};
}

char16_t GetCurrentDrive() {
  const std::u16string folder = platform::Files().CurrentFolder();
  // Any character serves when the folder cannot be reported; callers only
  // put it in front of a colon.
  if (folder.empty()) return u'C';
  return UpperAsciiChar(folder[0]);
}

std::u16string NormalizeFolder(std::u16string text) {
  bool blank = true;
  for (char16_t c : text) {
    if (c > u' ') {
      blank = false;
      break;
    }
  }
  // Blank means only characters up to U+0020, so an empty or all-tab name becomes the drive, e.g.
  // "C:", and then "C:\" below.
  if (blank) text = std::u16string{GetCurrentDrive(), u':'};
  if (text.back() != u'\\') text += u'\\';
  const char16_t first = UpperAsciiChar(text[0]);
  // The check runs after the backslash is added: "\TMP" on drive D becomes "D:\TMP\", while "tmp"
  // starts with a letter and becomes "tmp\" with no drive.
  if (first < u'A' || first > u'Z') text = std::u16string{GetCurrentDrive(), u':'} + text;
  return text;
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) c = UpperAsciiChar(c);
  return text;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return UpperAscii(std::u16string(a)) == UpperAscii(std::u16string(b));
}

std::optional<std::int64_t> ParseInteger(std::u16string_view text) {
  const bool negative = !text.empty() && text.front() == u'-';
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX);
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - u'0');
    // A negative number may reach 2^63: after 922337203685477580, a last digit 8 gives
    // (9223372036854775807 - 8) / 10 = 922337203685477579, below the value, so
    // "9223372036854775808" is refused, while with the minus sign the bound is 922337203685477580
    // and it passes.
    if (value > (kLimit + (negative ? 1 : 0) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // 2^63 fits only as the negative value INT64_MIN, so it cannot be negated from a positive int64.
  if (negative) return value == kLimit + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return Fill(pattern, values);
}

std::u16string FillText(std::u16string_view pattern, std::initializer_list<std::u16string_view> values) {
  return Fill(pattern, values);
}

}  // namespace torva
