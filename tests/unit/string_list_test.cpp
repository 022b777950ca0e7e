/*
 * Tests how StringList splits text into entries, writes entries to a file with CR LF endings and
 * an encoding taken from the platform code page, and reads files by detecting a byte order mark;
 * they also test the EncodeText and DecodeText helpers it relies on. Each test picks its code page
 * through a PlatformScope and works in a TempFolder, and files are compared byte for byte.
 */
#include "common/string_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/unicode.h"
#include "platform/error.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using test::PlatformScope;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// The file methods take UTF-16 names, so the native path's narrow text is read as UTF-8 and
// converted.
std::u16string Name(const std::filesystem::path& path) { return FromUtf8(path.string()); }

TEST(StringList, SetTextCutsAtEveryKindOfBreak) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> lines;
  };
  // CR LF counts as one break, and a lone CR or a lone LF as one each. A final break adds no empty
  // entry, so "a\r\n" gives only "a", while "a\r\r\n" gives "a" and "". The seven-unit case holds
  // a NUL, and nothing after it becomes an entry.
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\rb\nc", {u"a", u"b", u"c"}},
      {u"a\r\n", {u"a"}},
      {u"a\r", {u"a"}},
      {u"a\n\nb", {u"a", u"", u"b"}},
      {u"a\n\r\nb", {u"a", u"", u"b"}},
      {u"\r\n", {u""}},
      {u"a\r\r\n", {u"a", u""}},
      {std::u16string(u"a\rb\0c\rd", 7), {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    StringList list;
    list.SetText(c.text);
    // The failing input is printed as UTF-8 so the case can be told apart.
    EXPECT_EQ(list.entries(), c.lines) << ToUtf8(c.text);
  }
}

TEST(StringList, AddKeepsInnerBreaksAndTheFileEndsEveryEntryWithCrLf) {
  PlatformScope platform;
  TempFolder folder;
  StringList list;
  // Breaks inside an added entry are kept as they are, so this entry is written as "one\rtwo\r"
  // followed by the CR LF that ends every entry.
  list.Add(u"one\rtwo\r");
  list.Add(u"");
  list.Add(u"três");
  list.SaveToFile(Name(folder / "out.txt"));
  // Under the default scope ê is written as the single byte 0xEA with no byte order mark, and the
  // empty entry becomes a bare CR LF.
  EXPECT_EQ(ReadBytes(folder / "out.txt"), "one\rtwo\r\r\n\r\ntr\xEAs\r\n");
}

TEST(StringList, EmptyListGivesAnEmptyFileAndReplacesAnExistingOne) {
  PlatformScope platform(65001);
  TempFolder folder;
  WriteBytes(folder / "old.txt", "previous content that is longer");
  // Saving an empty list truncates the longer existing file to zero bytes, and even code page
  // 65001 adds no byte order mark to it.
  StringList().SaveToFile(Name(folder / "old.txt"));
  EXPECT_EQ(ReadBytes(folder / "old.txt"), "");
}

TEST(StringList, ByteOrderMarkOnlyOnUtf8CodePage) {
  TempFolder folder;
  StringList list;
  list.Add(u"año");
  {
    PlatformScope platform(1252);
    list.SaveToFile(Name(folder / "ansi.txt"));
  }
  {
    PlatformScope platform(65001);
    list.SaveToFile(Name(folder / "utf8.txt"));
  }
  // Under 1252 ñ is the one byte F1. Under 65001 the file starts with EF BB BF and ñ takes the two
  // bytes C3 B1.
  EXPECT_EQ(ReadBytes(folder / "ansi.txt"), "a\xF1o\r\n");
  EXPECT_EQ(ReadBytes(folder / "utf8.txt"), "\xEF\xBB\xBF" "a\xC3\xB1o\r\n");
}

TEST(StringList, CharactersOutsideTheCodePageBecomeTheirBestFit) {
  PlatformScope platform(1252);
  // Ā and ł are not in 1252 and lose their accents; € and ñ are in it;
  // a Chinese character has no fit at all.
  EXPECT_EQ(EncodeText(u"Āł€ñ中", TextEncoding::kAnsi), "Al\x80\xF1?");
}

TEST(StringList, EveryByteOf1252SurvivesARoundTrip) {
  PlatformScope platform(1252);
  std::string all;
  // Every byte value from 0 to 255, in order, so index equals byte.
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::u16string text = DecodeText(all, nullptr);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text[0x80], u'€');
  // Bytes that 1252 leaves undefined decode to the code unit of the same value, which lets the
  // re-encoding below give them back unchanged.
  for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(text[static_cast<std::size_t>(undefined)], static_cast<char16_t>(undefined));
  }
  EXPECT_EQ(EncodeText(text, TextEncoding::kAnsi), all);
}

TEST(StringList, ReadingDetectsTheByteOrderMarkAndKeepsItsEncoding) {
  PlatformScope platform(1252);
  TempFolder folder;
  struct Case {
    std::string bytes;
    TextEncoding encoding;
  };
  // Every case holds "año" then "b", split by CR LF, LF or CR. The UTF-16 strings carry embedded
  // NULs, so their lengths of 14 and 12 are given explicitly.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "a\xC3\xB1o\r\nb", TextEncoding::kUtf8},
      {std::string("\xFF\xFE" "a\0\xF1\0o\0\r\0\n\0b\0", 14), TextEncoding::kUtf16LE},
      {std::string("\xFE\xFF\0a\0\xF1\0o\0\n\0b", 12), TextEncoding::kUtf16BE},
      {"a\xF1o\rb", TextEncoding::kAnsi},
  };
  for (const Case& c : cases) {
    WriteBytes(folder / "in.txt", c.bytes);
    StringList list;
    list.LoadFromFile(Name(folder / "in.txt"));
    EXPECT_EQ(list.entries(), (std::vector<std::u16string>{u"año", u"b"}));
    EXPECT_EQ(list.encoding(), c.encoding);
    // Saving a loaded list reuses the encoding it was read with, which the reload then detects
    // again.
    list.SaveToFile(Name(folder / "again.txt"));
    StringList again;
    again.LoadFromFile(Name(folder / "again.txt"));
    EXPECT_EQ(again.encoding(), c.encoding);
    EXPECT_EQ(again.entries(), list.entries());
  }
}

TEST(StringList, FileErrorsNameTheFileAndTheReason) {
  PlatformScope platform;
  TempFolder folder;
  try {
    // The "missing" subfolder does not exist, so the file cannot be created. The message quotes
    // the native path and appends the system's reason.
    StringList().SaveToFile(Name(folder / "missing" / "x.sql"));
    FAIL() << "no error";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot create file \"" + (folder / "missing" / "x.sql").string() + "\". No such file or directory");
  }
  StringList list;
  // A load of a file that is not there throws the same error type.
  EXPECT_THROW(list.LoadFromFile(Name(folder / "absent.cfg")), platform::FileError);
}

}  // namespace
}  // namespace torva
