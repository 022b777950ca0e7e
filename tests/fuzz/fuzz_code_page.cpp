// The ANSI code-page layer: every single-byte code page it accepts must give
// each byte one character and that byte back, agree with iconv decoding the
// byte on its own (flushed, so that no letter is held back for a mark that
// might follow), and turn any text into one byte per character; UTF-8 must
// give back the text it encoded.

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/unicode.h"
#include "fuzz_support.h"
#include "platform/error.h"

namespace torva::fuzz {
namespace {

// A byte decoded by iconv alone and flushed; 0 when iconv leaves it undefined.
char16_t IconvByte(int id, unsigned char byte) {
  iconv_t converter = iconv_open("UTF-16LE", ("CP" + std::to_string(id)).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) Fail("iconv lost CP" + std::to_string(id));
  char in[1] = {static_cast<char>(byte)};
  char16_t out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const bool failed = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
                      iconv(converter, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (failed || sizeof out - out_left != sizeof(char16_t)) return 0;
  return out[0];
}

// The whole table once per code page: each byte as iconv alone gives it; 0
// for the bytes the code page leaves undefined.
const std::array<char16_t, 256>& ReferenceTable(int id) {
  static std::map<int, std::array<char16_t, 256>> tables;
  auto found = tables.find(id);
  if (found != tables.end()) return found->second;
  std::array<char16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[static_cast<std::size_t>(byte)] = IconvByte(id, static_cast<unsigned char>(byte));
  }
  return tables.emplace(id, table).first->second;
}

// The code points of a text: a surrogate pair counts once.
std::size_t CodePoints(const std::u16string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++count) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
  return count;
}

void CheckSingleByte(int id, std::string_view input) {
  const platform::posix::PosixCodePage& code_page = *CodePage(id);
  const std::string where = "code page " + std::to_string(id) + ": ";
  Require(code_page.Id() == id, where + "reports another number");
  const std::array<char16_t, 256>& reference = ReferenceTable(id);

  // Bytes -> text -> the same bytes, one character per byte, as iconv says.
  const std::string bytes(input);
  const std::u16string text = code_page.Decode(bytes);
  Require(text.size() == bytes.size(), where + "decoding " + ShowBytes(bytes) + "does not give one character per byte");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (reference[byte] != 0 || byte == 0) {
      Require(text[i] == reference[byte],
              where + "byte " + ShowBytes(bytes.substr(i, 1)) + "decodes to " + Show(text.substr(i, 1)) +
                  ", iconv says " + Show(std::u16string(1, reference[byte])));
    } else {
      // An undefined byte may become any character that no defined byte
      // gives, so that it still comes back as itself.
      for (char16_t defined : reference) {
        Require(defined == 0 || text[i] != defined,
                where + "the undefined byte " + ShowBytes(bytes.substr(i, 1)) + "decodes to " +
                    Show(text.substr(i, 1)) + ", which a defined byte gives too");
      }
    }
  }
  Require(code_page.Encode(text) == bytes,
          where + "the bytes " + ShowBytes(bytes) + "do not come back from " + Show(text));

  // Any text (the input read as UTF-16LE) -> one byte per code point, and a
  // character the page holds stays itself.
  std::u16string any;
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    any += static_cast<char16_t>(static_cast<unsigned char>(input[i]) |
                                 static_cast<unsigned char>(input[i + 1]) << 8);
  }
  const std::string encoded = code_page.Encode(any);
  Require(encoded.size() == CodePoints(any), where + "encoding " + Show(any) + " does not give one byte per character");
  const std::u16string back = code_page.Decode(encoded);
  for (std::size_t i = 0, j = 0; i < any.size(); ++i, ++j) {
    bool held = false;
    for (std::size_t byte = 0; byte < reference.size(); ++byte) {
      held = held || (reference[byte] == any[i] && (any[i] != 0 || byte == 0));
    }
    if (held) Require(back[j] == any[i], where + "the character " + Show(any.substr(i, 1)) + " does not survive encoding");
    if (any[i] >= 0xD800 && any[i] <= 0xDBFF && i + 1 < any.size() && any[i + 1] >= 0xDC00 &&
        any[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
}

void CheckUtf8(std::string_view input) {
  const platform::posix::PosixCodePage& code_page = *CodePage(65001);
  // Text without unpaired surrogates survives encoding and decoding.
  const std::u16string text = FromUtf8(input);
  Require(code_page.Decode(code_page.Encode(text)) == text,
          "code page 65001: " + Show(text) + " does not survive encoding");
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  Choices choices(data, size);
  const std::vector<int>& pages = SingleByteCodePages();
  Require(pages.size() > 10, "the layer refuses most of the Windows single-byte code pages");
  const std::uint8_t choice = choices.Byte();
  if (choice == 0xFF) {
    CheckUtf8(choices.Rest());
  } else if (choice == 0xFE) {
    // Any number: refused with the platform's error, or a working table.
    const int id = choices.Word();
    if (const torva::platform::posix::PosixCodePage* code_page = CodePage(id)) {
      std::string all(256, '\0');
      for (int byte = 0; byte < 256; ++byte) all[static_cast<std::size_t>(byte)] = static_cast<char>(byte);
      Require(id == 65001 || code_page->Encode(code_page->Decode(all)) == all,
              "code page " + std::to_string(id) + " does not give every byte back");
    }
  } else {
    CheckSingleByte(pages[choice % pages.size()], choices.Rest());
  }
  return 0;
}
