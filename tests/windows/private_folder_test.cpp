// The security the launcher gives its run folder when elevated, read back
// as SDDL. (Wine keeps no DACL on disk but maps it to Unix mode bits, so the
// end-to-end tests can only see part of it there.)

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "common/unique_handle.h"
#include "engine/run_folders.h"

namespace velmo {
namespace {

std::wstring token_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  BYTE data[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, data, sizeof(data), &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(data)->User.Sid, &text)) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

bool elevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated;
}

TEST(PrivateFolderSecurity, IsAProtectedDaclForAdministratorsSystemAndTheUserReadingOnly) {
  Result<std::optional<PrivateFolderSecurity>> security = private_folder_security();
  ASSERT_TRUE(security);
  ASSERT_EQ(security->has_value(), elevated());
  if (!elevated()) GTEST_SKIP() << "not elevated: the run folder inherits as usual";
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(&(*security)->descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &sddl, nullptr))
      << GetLastError();
  const std::wstring text(sddl);
  LocalFree(sddl);
  // P: nothing inherited; OICI: the staged files get the same; 0x1200a9 is
  // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
  EXPECT_EQ(text, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;" + token_user_sid() + L")");
}

}  // namespace
}  // namespace velmo
