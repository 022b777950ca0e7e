/*
 * Tests the text helpers: trimming spaces, picking a token by index, filling numbered places, and
 * normalizing a folder against the current drive. A last test covers how InitSettings derives
 * TempoPath. PlatformScope supplies the current folder and program file that the code sees.
 */
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/unicode.h"
#include "support/platform_scope.h"

namespace torva {
namespace {

TEST(TextUtils, TrimSpacesRemovesOnlySpaces) {
  EXPECT_EQ(TrimSpaces(u"\t x"), u"\t x");
  EXPECT_EQ(TrimSpaces(u"  x  "), u"x");
  EXPECT_EQ(TrimSpaces(u"   "), u"");
  // Only U+0020 is removed, so the tab, the no-break space and the CR all stay.
  EXPECT_EQ(TrimSpaces(u" \u00A0x\r "), u"\u00A0x\r");
}

TEST(TextUtils, GetTokenPicksThePiece) {
  struct Case {
    std::u16string text;
    int index;
    char16_t separator;
    std::u16string result;
  };
  // Indexes start at 1, and an index of zero, below zero or past the last piece gives empty. Empty
  // pieces between adjacent separators count as pieces. Each piece loses its surrounding spaces,
  // so " x =1" #1 gives "x".
  const Case cases[] = {
      {u"SQLOLEDB=1", 1, u'=', u"SQLOLEDB"}, {u"SQLOLEDB", 1, u'=', u"SQLOLEDB"},
      {u"SQLOLEDB", 2, u'=', u""},           {u"a,,b", 2, u',', u""},
      {u"a,,b", 3, u',', u"b"},              {u",a", 1, u',', u""},
      {u"a , b", 2, u',', u"b"},             {u"a,b", 0, u',', u""},
      {u"a,", 2, u',', u""},                 {u"", 1, u',', u""},
      {u"a,b", -1, u',', u""},               {u" x =1", 1, u'=', u"x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetToken(c.text, c.index, c.separator), c.result) << ToUtf8(c.text) << " #" << c.index;
  }
}

TEST(TextUtils, FillTextPutsEachValueInItsPlace) {
  EXPECT_EQ(FillText("{1} necesita {2}", {"-C", "una carpeta"}), "-C necesita una carpeta");
  // Places in any order, and one place twice.
  EXPECT_EQ(FillText("{2}: {1}, {2}", {"a", "b"}), "b: a, b");
  // A value is put in as it is: its own "{1}" is no place.
  EXPECT_EQ(FillText("archivo \"{1}\". {2}", {"{2}.sql", "razón"}), "archivo \"{2}.sql\". razón");
  // A place without a value, and other braces, stay.
  EXPECT_EQ(FillText("{1} {2} {0} {10} {x} {", {"uno"}), "uno {2} {0} {10} {x} {");
  // A place is a single digit. {9} takes the ninth value "nueve", and {1} then takes "1", while
  // {10} in the case above stays as written.
  EXPECT_EQ(FillText("{9}{1}", {"1", "2", "3", "4", "5", "6", "7", "8", "nueve"}), "nueve1");
  EXPECT_EQ(FillText("", {"a"}), "");
  EXPECT_EQ(FillText("<{1}>", {""}), "<>");
  // The same for the system's UTF-16 texts, letters beyond ASCII included.
  EXPECT_EQ(FillText(u"Conversión de {1}: {2} más", {u"SAFACT", u"ñ"}), u"Conversión de SAFACT: ñ más");
}

TEST(TextUtils, NormalizeFolderOnDriveC) {
  test::PlatformScope platform;
  platform.files.current_folder = u"c:\\work";
  struct Case {
    std::u16string text;
    std::u16string result;
  };
  // Blank text of spaces, tabs or CR LF becomes the root of the current drive, and a trailing
  // backslash is added only when missing. The drive prefix is added only when the first character
  // is no letter, so "TEMPO" stays bare but "\\TORVA", "..", a UNC name and " D:" gain "C:".
  const Case cases[] = {
      {u"", u"C:\\"},
      {u"   ", u"C:\\"},
      {u"\t\r\n", u"C:\\"},
      {u"D:\\TORVA\\TEMPO", u"D:\\TORVA\\TEMPO\\"},
      {u"D:\\TORVA\\TEMPO\\", u"D:\\TORVA\\TEMPO\\"},
      {u"d:\\torva\\tempo", u"d:\\torva\\tempo\\"},
      {u"\\TORVA\\TEMPO", u"C:\\TORVA\\TEMPO\\"},
      {u"TEMPO", u"TEMPO\\"},
      {u"..\\TEMPO", u"C:..\\TEMPO\\"},
      {u"\\\\SRV\\SHARE\\TEMPO", u"C:\\\\SRV\\SHARE\\TEMPO\\"},
      {u" D:\\X", u"C: D:\\X\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeFolder(c.text), c.result) << ToUtf8(c.text);
  // The drive comes from "c:\\work" and is given as a capital letter.
  EXPECT_EQ(GetCurrentDrive(), u'C');
}

TEST(TextUtils, NetworkCurrentFolderGivesABackslashDrive) {
  test::PlatformScope platform;
  platform.files.current_folder = u"\\\\srv\\share\\torva";
  // A UNC current folder has no letter, so its first character, a backslash, is reported as the
  // drive.
  EXPECT_EQ(GetCurrentDrive(), u'\\');
  // The blank name becomes "\:", gains its backslash, and then, as its first
  // character is no letter, the drive prefix too.
  EXPECT_EQ(NormalizeFolder(u""), u"\\:\\:\\");
}

TEST(Settings, TempoPathStartsBesideTheProgramInAsciiCapitals) {
  test::PlatformScope platform;
  platform.files.program_file = u"C:\\Programas\\Año Fiscal\\convertidor.exe";
  ServerConnectionString = u"left over";
  InitSettings();
  // The folder beside the program gets "TEMPO\\" added, and only ASCII letters are capitalized, so
  // ñ stays lower case.
  EXPECT_EQ(TempoPath, u"C:\\PROGRAMAS\\AñO FISCAL\\TEMPO\\");
  // InitSettings clears the connection string left from before, and FinalizeSettings empties
  // TempoPath.
  EXPECT_EQ(ServerConnectionString, u"");
  FinalizeSettings();
  EXPECT_EQ(TempoPath, u"");
}

}  // namespace
}  // namespace torva
