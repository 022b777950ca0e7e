#include "platform/posix/posix_code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/program_texts.h"
#include "common/text_utils.h"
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

// What one byte gives on its own.
struct ByteDecoding {
  enum Kind { kCharacter, kUndefined, kNotSingleByte } kind;
  char16_t character;
};

ByteDecoding DecodeByte(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char16_t out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
    // EILSEQ: the code page leaves the byte undefined. EINVAL: the byte
    // starts a longer sequence.
    return {errno == EILSEQ ? ByteDecoding::kUndefined : ByteDecoding::kNotSingleByte, 0};
  }
  // A converter may hold a letter back to see whether a combining mark
  // follows (glibc does so for Hebrew and Vietnamese letters); ending the
  // input writes it out.
  if (iconv(converter, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
    return {ByteDecoding::kNotSingleByte, 0};
  }
  // Nothing at all (a shift byte) or more than one code unit is no
  // single-byte code page either.
  if (sizeof out - out_left != sizeof(char16_t)) return {ByteDecoding::kNotSingleByte, 0};
  return {ByteDecoding::kCharacter, out[0]};
}

// Bytes that Windows defines where iconv's tables leave them undefined
// (Windows gives some undefined bytes characters of the private use area,
// and Hebrew 0xCA a point that iconv lacks). Undefined bytes not listed here
// get the character of the same number, as Windows does in 0x80-0x9F.
struct WindowsByte {
  int code_page;
  unsigned char byte;
  char16_t character;
};
constexpr WindowsByte kWindowsBytes[] = {
    {874, 0xDB, 0xF8C1},  {874, 0xDC, 0xF8C2},  {874, 0xDD, 0xF8C3},  {874, 0xDE, 0xF8C4},
    {874, 0xFC, 0xF8C5},  {874, 0xFD, 0xF8C6},  {874, 0xFE, 0xF8C7},  {874, 0xFF, 0xF8C8},
    {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB},
    {1255, 0xCA, 0x05BA}, {1255, 0xD9, 0xF88D}, {1255, 0xDA, 0xF88E}, {1255, 0xDB, 0xF88F},
    {1255, 0xDC, 0xF890}, {1255, 0xDD, 0xF891}, {1255, 0xDE, 0xF892}, {1255, 0xDF, 0xF893},
    {1255, 0xFB, 0xF894}, {1255, 0xFC, 0xF895}, {1255, 0xFF, 0xF896},
    {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD},
};

std::string Hex(unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[value >> 4 & 0xF], kDigits[value & 0xF]};
}

PlatformError Unsupported(int id, const std::string& reason) {
  return PlatformError(FillText(texts::kCodePageUnsupportedBecause, {std::to_string(id), reason}));
}

// Windows-1252 from 0x80 up (below, ASCII), built in: it is the code page of
// nearly every installation, and building its table through iconv made every
// run load two converter modules and decode 256 bytes one by one. The bytes
// Windows leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the
// character of the same number, as for the other code pages.
constexpr std::array<char16_t, 128> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

std::array<char16_t, 256> Cp1252Table() {
  std::array<char16_t, 256> table{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) table[byte] = static_cast<char16_t>(byte);
  for (std::size_t byte = 0x80; byte < 0x100; ++byte) table[byte] = kCp1252High[byte - 0x80];
  return table;
}

// The 256 characters of a single-byte code page.
std::array<char16_t, 256> SingleByteTable(int id) {
  iconv_t converter = iconv_open("UTF-16LE", ("CP" + std::to_string(id)).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw PlatformError(FillText(texts::kCodePageUnknownToIconv, {std::to_string(id)}));
  }
  std::array<char16_t, 256> table{};
  bool single_byte = true;
  for (int byte = 0; byte < 256 && single_byte; ++byte) {
    const ByteDecoding decoded = DecodeByte(converter, static_cast<unsigned char>(byte));
    single_byte = decoded.kind != ByteDecoding::kNotSingleByte;
    table[static_cast<std::size_t>(byte)] =
        decoded.kind == ByteDecoding::kCharacter ? decoded.character : static_cast<char16_t>(byte);
  }
  iconv_close(converter);
  if (!single_byte) throw Unsupported(id, texts::kOnlySingleByteCodePages);
  for (const WindowsByte& defined : kWindowsBytes) {
    if (defined.code_page == id) table[defined.byte] = defined.character;
  }
  return table;
}

}  // namespace

PosixCodePage::PosixCodePage(int id) : id_(id) {
  if (id == kUtf8) return;
  if (id <= 0) throw PlatformError(FillText(texts::kCodePageUnsupported, {std::to_string(id)}));
  decode_ = id == 1252 ? Cp1252Table() : SingleByteTable(id);
  // Every ANSI code page of Windows keeps ASCII in its lower half; the INI
  // syntax, the script and the scrambling of the configuration rely on it.
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    if (decode_[byte] != byte) {
      throw Unsupported(id, FillText(texts::kCodePageChangesAscii, {Hex(byte)}));
    }
  }
  // The scrambled configuration must come back byte for byte, so no two
  // bytes may share a character.
  for (int byte = 255; byte >= 0; --byte) {
    const auto [other, added] =
        encode_.emplace(decode_[static_cast<std::size_t>(byte)], static_cast<unsigned char>(byte));
    if (!added) {
      throw Unsupported(id, FillText(texts::kCodePageBytesCollide, {Hex(static_cast<unsigned>(byte)), Hex(other->second)}));
    }
  }
}

std::unique_ptr<PosixCodePage> PosixCodePage::FromEnvironment() {
  const char* value = std::getenv("TORVA_ACP");
  int id = 1252;
  if (value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || parsed <= 0 || parsed > 65535) {
      throw PlatformError(FillText(texts::kAcpNotANumber, {value}));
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
