// What torva-convertidor.exe carries besides its code: the version resource.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The program as Wine shows a path of the build machine (drive Z: is "/").
std::wstring ProgramPath() {
  std::string path = "Z:" + std::string(TORVA_PROGRAM);
  std::replace(path.begin(), path.end(), '/', '\\');
  return std::wstring(path.begin(), path.end());
}

std::wstring StringValue(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\200A04B0\\") + name;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Win32Program, TheVersionResourceCarriesTheProgramsVersion) {
  const std::wstring program = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << TORVA_PROGRAM;
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, TORVA_VERSION);
  const std::string text(TORVA_VERSION);
  EXPECT_EQ(StringValue(info, L"FileVersion"), std::wstring(text.begin(), text.end()));
  EXPECT_EQ(StringValue(info, L"OriginalFilename"), L"torva-convertidor.exe");
  EXPECT_EQ(StringValue(info, L"FileDescription"), L"Convertidor de bolívares de TORVA Enterprise");
}

}  // namespace
