// The real registry of a Wine prefix, filled with `reg import ... /reg:32`
// as the suite's 32-bit programs fill it, read through Win32Registry.

#include "platform/win32/win32_registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/sys_path.h"
#include "platform/error.h"
#include "support/temp_folder.h"

namespace torva::platform::win32 {
namespace {

constexpr char16_t kKey[] = u"Software\\TorvaWin32Test";

int Reg(const std::wstring& arguments) { return _wsystem((L"reg " + arguments + L" >NUL 2>&1").c_str()); }

void Import(const std::filesystem::path& file, const wchar_t* view) {
  ASSERT_EQ(Reg(L"import \"" + file.wstring() + L"\" " + view), 0) << file;
}

class Win32RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path file = folder_ / "values.reg";
    std::ofstream(file) << "REGEDIT4\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\TorvaWin32Test\\Values]\r\n"
                           "\"Count\"=dword:00000068\r\n"
                           "\"Negative\"=dword:ffffffff\r\n"
                           "\"Blob\"=hex:01,02,03,04,05\r\n"
                           "\"Text\"=\"hola\"\r\n"
                           "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\r\n\r\n";
    Import(file, L"/reg:32");
    // A key only a 64-bit program sees: the 32-bit view must not show it.
    const std::filesystem::path only64 = folder_ / "only64.reg";
    std::ofstream(only64) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TorvaWin32Test\\Only64]\r\n"
                             "\"Count\"=dword:00000001\r\n\r\n";
    Import(only64, L"/reg:64");
  }
  void TearDown() override {
    Reg(L"delete HKLM\\Software\\TorvaWin32Test /f /reg:32");
    Reg(L"delete HKLM\\Software\\TorvaWin32Test /f /reg:64");
  }

  test::TempFolder folder_;
  Win32Registry registry_;
};

TEST_F(Win32RegistryTest, KeysAreFoundInThe32BitViewWithAnySlashesAndCase) {
  for (const std::u16string& path : {std::u16string(kKey) + u"\\Values",
                                     u"\\" + std::u16string(kKey) + u"\\Values\\",
                                     std::u16string(u"\\SOFTWARE\\torvawin32test\\VALUES")}) {
    EXPECT_TRUE(registry_.KeyExists(path));
    EXPECT_NE(registry_.OpenKey(path), nullptr);
  }
  EXPECT_FALSE(registry_.KeyExists(std::u16string(kKey) + u"\\Only64"));
  EXPECT_EQ(registry_.OpenKey(std::u16string(kKey) + u"\\Missing"), nullptr);
}

TEST_F(Win32RegistryTest, ValuesAreReadOnlyAsTheirOwnType) {
  const auto key = registry_.OpenKey(std::u16string(kKey) + u"\\Values");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->ValueExists(u"count"));
  EXPECT_FALSE(key->ValueExists(u"Nothing"));
  EXPECT_EQ(key->ReadInteger(u"Count"), 104);
  EXPECT_EQ(key->ReadInteger(u"Negative"), -1);
  EXPECT_EQ(key->ReadBinary(u"Blob", 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

  struct Failure {
    std::function<void()> read;
    std::string message;
  };
  const Failure failures[] = {
      {[&] { key->ReadInteger(u"Nothing"); }, "Failed to get data for 'Nothing'"},
      {[&] { key->ReadInteger(u"Text"); }, "Invalid data type for 'Text'"},
      {[&] { key->ReadInteger(u"Blob"); }, "Invalid data type for 'Blob'"},
      {[&] { key->ReadInteger(u"Wide"); }, "Invalid data type for 'Wide'"},
      {[&] { key->ReadBinary(u"Blob", 4); }, "Invalid data type for 'Blob'"},
      {[&] { key->ReadBinary(u"Count", 100); }, "Invalid data type for 'Count'"},
      {[&] { key->ReadBinary(u"Nothing", 100); }, "Invalid data type for 'Nothing'"},
  };
  for (const Failure& failure : failures) {
    try {
      failure.read();
      ADD_FAILURE() << "no error for: " << failure.message;
    } catch (const RegistryError& error) {
      EXPECT_EQ(std::string(error.what()), failure.message);
    }
  }
}

// The fixture export holds the suite's copy of a configuration for C:\TORVA\.
TEST_F(Win32RegistryTest, TheSuitesCopyIsFoundBelowTheBaseKeyOfItsFolder) {
  Import(std::filesystem::path(TORVA_FIXTURES_DIR) / "registry" / "regedit5-export.reg", L"/reg:32");
  BuildCrcTable();
  SetSysPath(u"C:\\TORVA\\");
  const auto channels = registry_.OpenKey(RegistryBaseKey + u"Channels");
  const std::int32_t offset = channels != nullptr ? channels->ReadInteger(u"Init Offset") : -1;
  const std::int32_t out = channels != nullptr ? channels->ReadInteger(u"Out") : -1;
  Reg(L"delete \"HKLM\\Software\\Microsoft\\QOLM Script Language provider\" /f /reg:32");
  EXPECT_EQ(offset, 104);
  EXPECT_EQ(out, 0x3C6F);
}

}  // namespace
}  // namespace torva::platform::win32
