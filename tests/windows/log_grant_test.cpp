// The engine log's read grant, given once the engine has ended, through the
// run's hold, which has read access only: the grant reopens it with
// WRITE_DAC. (Wine maps a DACL to Unix mode bits, in which the user, the
// file's owner, reads it either way: the grant itself shows only on Windows.)

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/unique_handle.h"
#include "engine/folders/hold.h"

namespace velmo {
namespace {

TEST(EngineLogGrant, IsWrittenThroughTheReadOnlyHold) {
  Result<std::optional<PrivateSecurity>> running = private_security(PrivateObject::engine_log);
  Result<std::optional<PrivateSecurity>> finished = private_security(PrivateObject::finished_engine_log);
  ASSERT_TRUE(running && finished);
  if (!running->has_value()) GTEST_SKIP() << "not elevated: the logs inherit as usual";
  wchar_t temp[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring path = std::wstring(temp) + L"velmo-log-grant-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &(*running)->descriptor, FALSE};
  UniqueHandle log(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(log.valid()) << GetLastError();
  Status granted = set_private_dacl(log.get(), **finished);
  EXPECT_TRUE(granted) << (granted ? 0u : granted.error().os_code());
}

}  // namespace
}  // namespace velmo
