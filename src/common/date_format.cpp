#include "common/date_format.h"

namespace torva {
namespace {

std::u16string Digits(int value, std::size_t width) {
  std::u16string text;
  for (int rest = value < 0 ? -value : value; rest > 0; rest /= 10) {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + rest % 10));
  }
  while (text.size() < width) text.insert(text.begin(), u'0');
  return text;
}

}  // namespace

std::u16string FormatDateTime(const std::u16string& pattern, const platform::LocalDateTime& when) {
  struct Field {
    std::u16string_view token;
    int value;
  };
  const Field fields[] = {{u"yyyy", when.year}, {u"mm", when.month},  {u"dd", when.day},
                          {u"hh", when.hour},   {u"nn", when.minute}, {u"ss", when.second}};
  std::u16string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    bool matched = false;
    for (const Field& field : fields) {
      if (pattern.compare(i, field.token.size(), field.token) == 0) {
        out += Digits(field.value, field.token.size());
        i += field.token.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += pattern[i++];
  }
  return out;
}


std::optional<platform::LocalDateTime> ParseDateTime(const std::u16string& text) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= u'0' && text[i] <= u'9';
    if (kShape[i] == 'd' ? !digit : text[i] != static_cast<char16_t>(kShape[i])) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - u'0');
    return value;
  };
  const platform::LocalDateTime when{number(0, 4),  number(5, 2),  number(8, 2),
                                     number(11, 2), number(14, 2), number(17, 2)};
  if (when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 || when.hour > 23 ||
      when.minute > 59 || when.second > 59) {
    return std::nullopt;
  }
  return when;
}

std::string ClockOf(std::chrono::seconds span) {
  const long long total = span.count() < 0 ? 0 : span.count();
  const auto two = [](long long value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
  };
  const long long hours = total / 3600;
  return (hours > 0 ? std::to_string(hours) + ":" : std::string()) + two(total / 60 % 60) + ":" + two(total % 60);
}

}  // namespace torva
