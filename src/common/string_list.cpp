/*
 * Carries the text-file rule of StringList: SplitLines and Text turn between one text and its
 * entries, EncodeText and DecodeText turn between text and file bytes by byte-order mark, and the
 * load and save methods join both with the platform file system. LoadFromFile stores the detected
 * encoding in the list, and every save writes in the list's encoding, so a file read and saved
 * again keeps its mark. A list that was never loaded stays ANSI unless set_encoding changes it.
 */
#include "common/string_list.h"

#include "common/unicode.h"
#include "platform/platform.h"

namespace torva {
namespace {

constexpr int kUtf8CodePage = 65001;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

bool StartsWith(const std::string& bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.compare(0, mark.size(), mark) == 0;
}

// Each UTF-16 unit becomes two bytes, low byte first unless big_endian: U+00E9 gives E9 00, or 00
// E9 big-endian.
std::string EncodeUtf16(const std::u16string& text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF);
    const char high = static_cast<char>(c >> 8);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Bytes are taken two at a time; an odd last byte has no partner and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  return out;
}

}  // namespace

std::vector<std::u16string> SplitLines(std::u16string_view text) {
  // Everything from the first NUL on is cut off before splitting.
  const std::size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.emplace_back(text.substr(start, i - start));
      // A CR directly followed by LF is one break: "a\r\nb" gives "a" and "b", while "a\n\nb"
      // gives "a", "" and "b".
      i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Only text after the last break makes an entry, so a break at the very end adds no empty entry.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void StringList::SetText(std::u16string_view text) { entries_ = SplitLines(text); }

std::u16string StringList::Text() const {
  std::u16string text;
  for (const std::u16string& entry : entries_) {
    text += entry;
    text += u"\r\n";
  }
  return text;
}

std::string EncodeText(const std::u16string& text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return std::string(kUtf8Mark) + ToUtf8(text);
    case TextEncoding::kUtf16LE:
      return std::string(kUtf16LEMark) + EncodeUtf16(text, false);
    case TextEncoding::kUtf16BE:
      return std::string(kUtf16BEMark) + EncodeUtf16(text, true);
    case TextEncoding::kAnsi:
      break;
  }
  // Only kAnsi reaches the code page.
  const platform::CodePage& code_page = platform::AnsiCodePage();
  std::string bytes = code_page.Encode(text);
  // Of the ANSI code pages, only UTF-8 gets a mark; the bytes of any other go out bare.
  return code_page.Id() == kUtf8CodePage ? std::string(kUtf8Mark) + bytes : bytes;
}

std::u16string DecodeText(const std::string& bytes, TextEncoding* found) {
  TextEncoding encoding = TextEncoding::kAnsi;
  std::u16string text;
  // UTF-8 is tested first; the two UTF-16 marks differ in their first byte, so their order does
  // not change the result.
  if (StartsWith(bytes, kUtf8Mark)) {
    encoding = TextEncoding::kUtf8;
    text = FromUtf8(std::string_view(bytes).substr(kUtf8Mark.size()));
  } else if (StartsWith(bytes, kUtf16LEMark)) {
    encoding = TextEncoding::kUtf16LE;
    text = DecodeUtf16(std::string_view(bytes).substr(kUtf16LEMark.size()), false);
  } else if (StartsWith(bytes, kUtf16BEMark)) {
    encoding = TextEncoding::kUtf16BE;
    text = DecodeUtf16(std::string_view(bytes).substr(kUtf16BEMark.size()), true);
  } else {
    text = platform::AnsiCodePage().Decode(bytes);
  }
  if (found != nullptr) *found = encoding;
  return text;
}

void StringList::LoadFromFile(const std::u16string& file_name) {
  const std::string bytes = platform::Files().ReadFile(file_name);
  SetText(DecodeText(bytes, &encoding_));
}

namespace {

std::string FileBytes(const StringList& list) {
  const std::u16string text = list.Text();
  // An empty text gives zero bytes, with no mark even for a marked encoding; a list with one empty
  // entry still gives CR LF.
  return text.empty() ? std::string() : EncodeText(text, list.encoding());
}

}  // namespace

void StringList::SaveToFile(const std::u16string& file_name) const {
  platform::Files().WriteFile(file_name, FileBytes(*this));
}

bool StringList::SaveToNewFile(const std::u16string& file_name) const {
  return platform::Files().PublishFile(file_name, FileBytes(*this), false);
}

void StringList::SaveWholeToFile(const std::u16string& file_name) const {
  platform::Files().PublishFile(file_name, FileBytes(*this), true);
}

}  // namespace torva
