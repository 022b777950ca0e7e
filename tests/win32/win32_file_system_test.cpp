// Files and folders on native Windows paths, and the owner-only temporary
// files.

#include "platform/win32/win32_file_system.h"

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/win32/temp_file_cleanup.h"
#include "platform/win32/win32_text.h"
#include "support/temp_folder.h"

namespace torva::platform::win32 {
namespace {

namespace fs = std::filesystem;

// Converts a path to the UTF-16 form the file system methods take, going through its wide string.
std::u16string Name(const fs::path& path) { return FromWide(path.wstring()); }

// The file's access list: (trustee, rights) of each entry.
struct Access {
  // Each entry pairs the trustee's SID, copied as raw bytes so entries compare with ==, with the
  // access mask it is granted.
  std::vector<std::pair<std::vector<BYTE>, ACCESS_MASK>> entries;
};

// Reads the file's DACL and copies each entry's SID and mask. If the lookup fails, it records a
// test failure and returns an empty list. Each entry is read through the access-allowed layout,
// whose SID begins at SidStart.
Access AccessOf(const fs::path& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Access access;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "GetNamedSecurityInfoW " << file;
    return access;
  }
  // A null DACL yields no entries, and an entry that cannot be fetched is skipped.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const PSID sid = &allowed->SidStart;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    access.entries.emplace_back(std::vector<BYTE>(bytes, bytes + GetLengthSid(sid)), allowed->Mask);
  }
  // The DACL lives inside the descriptor, so the descriptor is freed only after every SID has been
  // copied out.
  LocalFree(descriptor);
  return access;
}

// Gives the SID of the user running the test process, as bytes comparable with those from
// AccessOf.
std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // This call has no buffer and only learns the size needed; the second call fills a buffer of
  // that size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  GetTokenInformation(token, TokenUser, info.data(), size, &size);
  CloseHandle(token);
  // The SID points into info, so its bytes are copied before info goes out of scope.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Drops the masks and keeps only who is listed, in entry order, so matchers can compare trustees
// alone.
std::vector<std::vector<BYTE>> Trustees(const Access& access) {
  std::vector<std::vector<BYTE>> trustees;
  for (const auto& entry : access.entries) trustees.push_back(entry.first);
  return trustees;
}

// Builds the LocalSystem SID (NT authority, one sub-authority) and returns a copy of its bytes
// before freeing the allocated SID.
std::vector<BYTE> LocalSystem() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid);
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
  FreeSid(sid);
  return copy;
}

TEST(Win32FileSystem, TemporaryFilesAreNamedLikeWindowsNamesThemAndOnlyTheOwnerMayOpenThem) {
  test::TempFolder folder;
  Win32FileSystem files;
  std::string reason;
  const std::u16string name = files.CreateTempFile(Name(folder.path()), u"SDVX", &reason);
  ASSERT_FALSE(name.empty()) << reason;
  const fs::path file(Wide(name));
  EXPECT_EQ(file.parent_path(), folder.path());
  // "SDV", one to four upper-case hexadecimal digits, ".TMP".
  const std::string base = file.filename().string();
  // Three prefix letters, one to four hex digits and ".TMP" give 8 to 11 characters; SDV1A2F.TMP,
  // for example, is 11. Only the first three characters of the prefix "SDVX" appear in the name.
  ASSERT_GE(base.size(), 8u);
  ASSERT_LE(base.size(), 11u);
  EXPECT_EQ(base.substr(0, 3), "SDV");
  EXPECT_EQ(base.substr(base.size() - 4), ".TMP");
  // The first non-hex character after the prefix must be the dot of ".TMP", so everything in
  // between is hex, and the size check guarantees at least one digit.
  EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF", 3), base.size() - 4) << base;
  // The file is created on disk at once, but empty.
  EXPECT_EQ(fs::file_size(file), 0u);

  // Written later by name, the file keeps its access list.
  files.WriteFile(name, "[ADMIN]\r\nPASSWORD=clave\r\n");
  const Access access = AccessOf(file);
  // Only the owner (and the system itself, which Wine always lists); a file
  // made the ordinary way in the same folder also lets others read it.
  EXPECT_THAT(Trustees(access), testing::IsSubsetOf({CurrentUser(), LocalSystem()}));
  EXPECT_THAT(Trustees(access), testing::Contains(CurrentUser()));
  const fs::path ordinary = folder / "ordinary.txt";
  files.WriteFile(Name(ordinary), "x");
  // The contrast shows that the restriction comes from CreateTempFile and not from the folder's
  // inherited access.
  EXPECT_THAT(Trustees(AccessOf(ordinary)), testing::Not(testing::IsSubsetOf({CurrentUser(), LocalSystem()})));
  EXPECT_EQ(files.ReadFile(name), "[ADMIN]\r\nPASSWORD=clave\r\n");

  // A second file gets another name.
  const std::u16string other = files.CreateTempFile(Name(folder.path()), u"SDV", nullptr);
  EXPECT_NE(other, name);
  EXPECT_TRUE(files.RemoveFile(other));
  EXPECT_TRUE(files.RemoveFile(name));
  EXPECT_FALSE(fs::exists(file));
}

TEST(Win32FileSystem, APendingTemporaryFileIsDeletedWhenTheConsoleEndsTheProgram) {
  test::TempFolder folder;
  Win32FileSystem files;
  const std::u16string pending = files.CreateTempFile(Name(folder.path()), u"SDV", nullptr);
  const std::u16string removed = files.CreateTempFile(Name(folder.path()), u"SDV", nullptr);
  // The test expects a removed temp file to be dropped from the remembered list: rewritten by
  // name, it must survive the cleanup as an ordinary file.
  ASSERT_TRUE(files.RemoveFile(removed));
  // What the console handler does on Ctrl+C, a closed window or a log-off.
  files.WriteFile(removed, "not a temporary file any more");
  // Deletes the temp files still remembered: pending is gone, while removed, recreated by
  // WriteFile, stays.
  DeleteRememberedTempFiles();
  EXPECT_FALSE(fs::exists(fs::path(Wide(pending))));
  EXPECT_TRUE(fs::exists(fs::path(Wide(removed))));
}

TEST(Win32FileSystem, NoTemporaryFileInAFolderThatDoesNotExist) {
  test::TempFolder folder;
  Win32FileSystem files;
  std::string reason;
  // Failure shows as an empty name with the cause written into reason.
  EXPECT_EQ(files.CreateTempFile(Name(folder / "missing"), u"SDV", &reason), u"");
  EXPECT_FALSE(reason.empty());
}

TEST(Win32FileSystem, AFileIsHeldExclusivelyWhileWrittenAndReplacedWhole) {
  test::TempFolder folder;
  Win32FileSystem files;
  const std::u16string name = Name(folder / "torvaupdate.sql");
  // Writing 5000 bytes and then 3 checks that the second write replaces the whole file, leaving
  // "abc" rather than "abc" followed by the old x's.
  files.WriteFile(name, std::string(5000, 'x'));
  files.WriteFile(name, "abc");
  EXPECT_EQ(files.ReadFile(name), "abc");
  EXPECT_TRUE(files.FileExists(name));
  // A folder is not reported as a file.
  EXPECT_FALSE(files.FileExists(Name(folder.path())));

  // Another program writing it: neither replaced nor read meanwhile.
  HANDLE other = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The other handle writes and shares only reading, so this write is expected to fail. The read
  // below failing too shows that ReadFile does not open the file alongside a writer. Once the
  // handle closes, the content is still "abc".
  EXPECT_THROW(files.WriteFile(name, "new"), FileError);
  EXPECT_THROW(files.ReadFile(name), FileError);
  CloseHandle(other);
  EXPECT_EQ(files.ReadFile(name), "abc");

  try {
    // A 2-byte bound on the 3-byte file must throw, with both numbers in the message.
    files.ReadFile(name, 2);
    ADD_FAILURE() << "a file above the bound was read";
  } catch (const FileError& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("Tiene 3 bytes; se aceptan como máximo 2."));
  }
  try {
    files.WriteFile(Name(folder / "missing" / "x.sql"), "x");
    ADD_FAILURE() << "a file was made in a missing folder";
  } catch (const FileError& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("Cannot create file \"" +
                                                  (folder / "missing" / "x.sql").string() + "\". "));
  }
  // Removing a file that is not there returns false rather than throwing.
  EXPECT_FALSE(files.RemoveFile(Name(folder / "missing.sql")));
}

// A report is published whole under its name, never over an existing one
// unless replacing is asked for, and leaves nothing else in its folder.
TEST(Win32FileSystem, PublishingANewFileLeavesAnExistingOneAlone) {
  test::TempFolder folder;
  Win32FileSystem files;
  const std::u16string name = Name(folder / "CONVERSION20260307_140509.TXT");
  // Without replacing, a second publish under the same name returns false and the first content
  // stays.
  EXPECT_TRUE(files.PublishFile(name, "first", false));
  EXPECT_FALSE(files.PublishFile(name, "second", false));
  EXPECT_EQ(files.ReadFile(name), "first");
  const std::u16string dump = Name(folder / "ERRORQRY0307_14_05.SQL");
  // With replacing, each publish succeeds and the newer content wins.
  EXPECT_TRUE(files.PublishFile(dump, "older", true));
  EXPECT_TRUE(files.PublishFile(dump, "newer", true));
  EXPECT_EQ(files.ReadFile(dump), "newer");
  std::vector<std::string> names;
  // Only the two published names are found, so publishing leaves no working file behind in the
  // folder.
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CONVERSION20260307_140509.TXT", "ERRORQRY0307_14_05.SQL"}));
  try {
    files.PublishFile(Name(folder / "missing" / "x.txt"), "x", false);
    ADD_FAILURE() << "published into a missing folder";
  } catch (const FileError& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("Cannot create file \"" +
                                                  (folder / "missing" / "x.txt").string() + "\". "));
  }
}

TEST(Win32FileSystem, FoldersAreReportedTheWayWindowsShowsThem) {
  test::TempFolder folder;
  Win32FileSystem files;
  const fs::path long_folder = folder / "Carpeta de instalación larga";
  fs::create_directories(long_folder);
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is switched for this one call only and
  // restored at once.
  fs::current_path(long_folder);
  const std::u16string current = files.CurrentFolder();
  fs::current_path(before);
  EXPECT_EQ(current, Name(long_folder));
  // The current folder carries no trailing backslash, while TempFolder below ends in one.
  EXPECT_NE(current.back(), u'\\');

  // The shell names a folder reached through its short name by its long name.
  wchar_t short_name[MAX_PATH] = {};
  // GetShortPathNameW returns 0 when it fails, and the test then stops here.
  ASSERT_GT(GetShortPathNameW(long_folder.c_str(), short_name, MAX_PATH), 0u);
  EXPECT_EQ(files.LongPath(FromWide(short_name)), Name(long_folder));
  // What the shell cannot parse comes back unchanged.
  EXPECT_EQ(files.LongPath(u"Q:\\no\\such\\drive"), u"Q:\\no\\such\\drive");

  const std::u16string program = files.ProgramFileName();
  // A size above four keeps the substr below in range.
  ASSERT_GT(program.size(), 4u);
  EXPECT_EQ(program.substr(program.size() - 4), u".exe");
  const std::u16string temp = files.TempFolder();
  EXPECT_EQ(temp.back(), u'\\');
}

}  // namespace
}  // namespace torva::platform::win32
