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

}  // namespace torva
