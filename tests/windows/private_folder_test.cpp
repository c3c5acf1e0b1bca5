// The security the launcher gives what it makes private when elevated (the
// run folder, the engine temp folder, its own engine logs), read back as
// SDDL. (Wine keeps no DACL on disk but maps it to Unix mode bits, so the
// end-to-end tests can only see part of it there.)

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "common/unique_handle.h"
#include "engine/folders/hold.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

bool elevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated;
}

struct PrivateCase {
  const char* name;
  PrivateObject object;
  std::wstring dacl;  // with "<user>" for the token's user
};

class PrivateSecurityTest : public testing::TestWithParam<PrivateCase> {};

// O:BA: owned by Administrators; P: nothing inherited; OICI: what the
// folders will hold gets the same; FR is FILE_GENERIC_READ.
TEST_P(PrivateSecurityTest, OwnedByAdministratorsWithAProtectedDacl) {
  Result<std::optional<PrivateSecurity>> security = private_security(GetParam().object);
  ASSERT_TRUE(security);
  ASSERT_EQ(security->has_value(), elevated());
  if (!elevated()) GTEST_SKIP() << "not elevated: what the run makes inherits as usual";
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      &(*security)->descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl,
      nullptr))
      << GetLastError();
  const std::wstring text(sddl);
  LocalFree(sddl);
  std::wstring expected = GetParam().dacl;
  if (const std::size_t at = expected.find(L"<user>"); at != std::wstring::npos) {
    expected.replace(at, 6, token_user_sid());
  }
  EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PrivateSecurityTest,
    testing::Values(PrivateCase{"RunFolder", PrivateObject::run_folder, L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"},
                    PrivateCase{"EngineLog", PrivateObject::engine_log, L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)"},
                    PrivateCase{"FinishedEngineLog", PrivateObject::finished_engine_log,
                                L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;<user>)"}),
    [](const testing::TestParamInfo<PrivateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo
