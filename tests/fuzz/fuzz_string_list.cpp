// The text-file reader. For every input:
// - the input as a file loads; written again and loaded again it gives the
//   same lines in the same encoding (a list keeps the encoding it was read
//   in; only an empty list, which is written as 0 bytes, may lose it);
// - cutting the input's text into lines agrees with a second, plain reading
//   of the rule (CR LF, lone CR and lone LF end a line, a NUL ends the text);
// - text survives each encoding: UTF-16 always, UTF-8 when it holds no
//   unpaired surrogate, the ANSI code page for what its bytes decode to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/unicode.h"
#include "fuzz_support.h"
#include "platform/error.h"

namespace torva::fuzz {
namespace {

constexpr const char* kEncodings[] = {"ANSI", "UTF-8", "UTF-16LE", "UTF-16BE"};

std::string Named(TextEncoding encoding) { return kEncodings[static_cast<int>(encoding)]; }

std::vector<std::u16string> PlainLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  bool pending = false;
  for (std::size_t i = 0; i < text.size() && text[i] != u'\0'; ++i) {
    const char16_t c = text[i];
    if (c == u'\n' || c == u'\r') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(line);
  return lines;
}

bool HasUnpairedSurrogate(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void CheckFileRoundTrip(std::string_view input, int code_page) {
  const std::u16string first_file = FromUtf8(ScratchFolder() + "/first.txt");
  const std::u16string second_file = FromUtf8(ScratchFolder() + "/second.txt");
  WriteNative(ScratchFolder() + "/first.txt", input);
  StringList first;
  try {
    first.LoadFromFile(first_file);
  } catch (const platform::FileError&) {
    return;  // a size the reader refuses
  }
  first.SaveToFile(second_file);
  StringList second;
  second.LoadFromFile(second_file);
  const std::string where = "code page " + std::to_string(code_page) + ", " + Named(first.encoding()) + ": ";
  Require(second.entries() == first.entries(), where + "the lines change when written and read again: " +
                                                   Show(first.Text()) + " became " + Show(second.Text()));
  Require(second.encoding() == first.encoding() || first.Count() == 0 ||
              (code_page == 65001 && first.encoding() == TextEncoding::kAnsi && second.encoding() == TextEncoding::kUtf8),
          where + "read again as " + Named(second.encoding()));
}

void CheckEncodings(const std::u16string& text, const std::string& bytes, int code_page) {
  for (TextEncoding encoding : {TextEncoding::kUtf16LE, TextEncoding::kUtf16BE, TextEncoding::kUtf8}) {
    if (encoding == TextEncoding::kUtf8 && HasUnpairedSurrogate(text)) continue;
    TextEncoding found = TextEncoding::kAnsi;
    const std::u16string back = DecodeText(EncodeText(text, encoding), &found);
    Require(back == text && found == encoding, Named(encoding) + ": " + Show(text) + " comes back as " + Show(back));
  }
  // What the ANSI bytes decode to is encoded back to them.
  if (code_page != 65001 && !bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") &&
      !bytes.starts_with("\xFE\xFF")) {
    TextEncoding found = TextEncoding::kUtf8;
    const std::u16string decoded = DecodeText(bytes, &found);
    Require(found == TextEncoding::kAnsi, "bytes without a mark are not read as ANSI");
    Require(EncodeText(decoded, TextEncoding::kAnsi) == bytes,
            "code page " + std::to_string(code_page) + ": " + ShowBytes(bytes) + "does not come back");
  }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  Choices choices(data, size);
  std::vector<int> pages = SingleByteCodePages();
  pages.push_back(65001);
  const int code_page = pages[choices.Byte() % pages.size()];
  InstallPlatform(*CodePage(code_page));
  const std::string bytes(choices.Rest());

  CheckFileRoundTrip(bytes, code_page);

  const std::u16string text = torva::DecodeText(bytes, nullptr);
  const std::vector<std::u16string> lines = torva::SplitLines(text);
  Require(lines == PlainLines(text), "the lines of " + Show(text) + " are cut wrongly");
  torva::StringList list;
  list.SetText(text);
  Require(list.entries() == lines, "SetText and SplitLines disagree");
  torva::StringList again;
  again.SetText(list.Text());
  Require(again.entries() == lines, "the lines of " + Show(text) + " change when joined and cut again");

  CheckEncodings(text, bytes, code_page);
  return 0;
}
