/*
 * Builds a security descriptor whose access list has one entry, full file access for the SID the
 * process runs as, and wraps it in SECURITY_ATTRIBUTES. CurrentUser reads that SID from the
 * process token. Each failing Windows call raises PlatformError through Fail, with the step's name
 * and the system's error text. The descriptor points into the object's own vectors, so the
 * attributes hold only while the object lives.
 */
#include "platform/win32/owner_only_security.h"

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "platform/error.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {
namespace {

[[noreturn]] void Fail(const char* step) {
  throw PlatformError(FillText(texts::kCannotSecureFile, {step, ErrorText(GetLastError())}));
}

// The SID of the user the process runs as.
std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) Fail("OpenProcessToken");
  DWORD size = 0;
  // Called with no buffer, this call only reports the size the user information needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  const BOOL ok = size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size);
  // CloseHandle may overwrite the last error, so it is kept and restored for Fail's message.
  const DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(error);
  if (!ok) Fail("GetTokenInformation");
  // The SID points inside `info`, which is freed on return, so it is copied out.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) Fail("CopySid");
  return copy;
}

}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity() : user_(CurrentUser()) {
  // The ACL header plus one allowed entry, whose last DWORD is the start of the SID, plus the SID
  // itself.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                         GetLengthSid(user_.data());
  acl_.resize(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) Fail("InitializeAcl");
  if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user_.data())) {
    Fail("AddAccessAllowedAce");
  }
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) {
    Fail("InitializeSecurityDescriptor");
  }
  if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) Fail("SetSecurityDescriptorDacl");
  // Protected: the temporary folder's inheritable entries do not widen it.
  if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    Fail("SetSecurityDescriptorControl");
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

}  // namespace torva::platform::win32
