#include "platform/posix/posix_code_page.h"

#include <iconv.h>

#include <cstdlib>
#include <string>

#include "common/unicode.h"
#include "platform/error.h"

namespace torva::platform::posix {
namespace {

constexpr int kUtf8 = 65001;

// Letters of U+00C0..U+017F without their accents; '?' where none fits.
constexpr char16_t kLatinBase[] =
    u"AAAAAA?CEEEEIIIIDNOOOOO?OUUUUY??"
    u"aaaaaa?ceeeeiiiidnooooo?ouuuuy?y"
    u"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKk?LlLlLlLlLlNnNnNnn??OoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(sizeof(kLatinBase) / sizeof(char16_t) == 0x180 - 0xC0 + 1);

// Decodes one byte with iconv; 0 when the code page leaves it undefined.
char16_t DecodeByte(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char16_t out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return 0;
  if (sizeof out - out_left != sizeof(char16_t)) return 0;
  return out[0];
}

bool IsMultiByte(int id) {
  switch (id) {
    case 932: case 936: case 949: case 950: case 1361: case 20932: case 54936:
      return true;
    default:
      return false;
  }
}

}  // namespace

PosixCodePage::PosixCodePage(int id) : id_(id) {
  if (id == kUtf8) return;
  if (id <= 0 || IsMultiByte(id)) {
    throw PlatformError("ANSI code page " + std::to_string(id) + " is not supported");
  }
  iconv_t converter = iconv_open("UTF-16LE", ("CP" + std::to_string(id)).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw PlatformError("ANSI code page " + std::to_string(id) + " is not known to iconv");
  }
  for (int byte = 0; byte < 256; ++byte) {
    char16_t c = DecodeByte(converter, static_cast<unsigned char>(byte));
    // Windows gives the bytes a code page leaves undefined the character of
    // the same number (0x81 -> U+0081), so that every byte survives a round trip.
    if (c == 0) c = static_cast<char16_t>(byte);
    decode_[static_cast<std::size_t>(byte)] = c;
  }
  iconv_close(converter);
  for (int byte = 255; byte >= 0; --byte) {
    encode_[decode_[static_cast<std::size_t>(byte)]] = static_cast<unsigned char>(byte);
  }
}

std::unique_ptr<PosixCodePage> PosixCodePage::FromEnvironment() {
  const char* value = std::getenv("TORVA_ACP");
  int id = 1252;
  if (value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || parsed <= 0 || parsed > 65535) {
      throw PlatformError(std::string("TORVA_ACP must be a code page number, not \"") + value + "\"");
    }
    id = static_cast<int>(parsed);
  }
  return std::make_unique<PosixCodePage>(id);
}

std::string PosixCodePage::Encode(const std::u16string& text) const {
  if (id_ == kUtf8) return ToUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (auto found = encode_.find(c); found != encode_.end()) {
      out += static_cast<char>(found->second);
      continue;
    }
    // A surrogate pair is one character that no single-byte code page holds.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
    char16_t fit = u'?';
    if (c >= 0xC0 && c < 0x180) fit = kLatinBase[c - 0xC0];
    auto base = encode_.find(fit);
    out += base != encode_.end() ? static_cast<char>(base->second) : '?';
  }
  return out;
}

std::u16string PosixCodePage::Decode(const std::string& bytes) const {
  if (id_ == kUtf8) return FromUtf8(bytes);
  std::u16string out;
  out.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[i] = decode_[static_cast<unsigned char>(bytes[i])];
  }
  return out;
}

}  // namespace torva::platform::posix
