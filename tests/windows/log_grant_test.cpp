// The engine logs' descriptors: made granting the user nothing while the
// engine runs, and opened to the user's reading once it has ended, through
// the run's read-only hold. (Wine maps a DACL to Unix mode bits, in which
// the user, the files' owner, reads either way: a stand-in for ntdll
// records each descriptor the run gives a log, at creation and after.) The
// launch sequence lets go of the logs only after the engine run has
// returned (tests/native/launch_sequence_test.cpp).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/run_context.h"
#include "common/run_handles.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/folders/held_access.h"
#include "engine/folders/hold.h"
#include "engine/start/logs.h"
#include "tests/windows/recorded_file_calls.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

const std::wstring kWhileRunning = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

class EngineLogGrants : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Result<std::optional<PrivateSecurity>> running = private_security(PrivateObject::engine_log);
    ASSERT_TRUE(running);
    if (!running->has_value()) GTEST_SKIP() << "not elevated: the logs inherit as usual";
    path_ = make_test_folder(GetParam() ? L"velmo-log-grants-written" : L"velmo-log-grants-empty");
    ASSERT_FALSE(path_.empty()) << GetLastError();
    UniqueHandle folder(CreateFileW(path_.c_str(), kHeldFolderAccess, kHeldFolderShare, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folder.valid()) << GetLastError();
    HeldFolder logs;
    logs.path = from_wide(path_.c_str(), path_.size());
    logs.handle = std::move(folder);
    handles_.folders.push_back(std::move(logs));
  }
  void TearDown() override {
    handles_.release();
    for (const wchar_t* name : {L"\\setup-1-100.log", L"\\setup-1-100.log.silent.log"}) {
      DeleteFileW((path_ + name).c_str());
    }
    RemoveDirectoryW(path_.c_str());
  }

  std::wstring path_;
  RunHandles handles_;
};

TEST_P(EngineLogGrants, TheUserGetsNothingWhileTheEngineRunsAndMayReadOnceItHasEnded) {
  const bool companion_written = GetParam();
  RecordedFileCalls recorded;
  const FileCalls calls = recorded.calls();
  ASSERT_TRUE(create_engine_logs(handles_.folders.front(), u"setup-1-100.log", handles_, calls));
  // Made, and held, while the engine runs: Administrators and SYSTEM only.
  ASSERT_EQ(recorded.creates.size(), 2u);
  for (const RecordedFileCalls::Create& create : recorded.creates) EXPECT_EQ(create.descriptor, kWhileRunning);
  EXPECT_TRUE(recorded.descriptors.empty()) << "a log was opened to the user while the engine runs";

  if (companion_written) {
    UniqueHandle engine(CreateFileW((path_ + L"\\setup-1-100.log.silent.log").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(engine.valid()) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(engine.get(), "restart-required\r\n", 18, &written, nullptr));
  }

  // The engine has ended.
  RunContext context;
  context.logs_folder = handles_.folders.front().path;
  recorded.creates.clear();
  release_engine_logs(context, handles_, calls);
  const std::wstring readable = kWhileRunning + L"(A;;FR;;;" + token_user_sid() + L")";
  std::vector<std::pair<std::wstring, std::wstring>> granted;
  for (const RecordedFileCalls::Descriptor& descriptor : recorded.descriptors) {
    granted.emplace_back(descriptor.file, descriptor.dacl);
  }
  std::vector<std::pair<std::wstring, std::wstring>> expected{{L"setup-1-100.log", readable}};
  if (companion_written) expected.emplace_back(L"setup-1-100.log.silent.log", readable);
  EXPECT_EQ(granted, expected);
  // Each through a handle reopened from the run's hold, never by name.
  std::size_t reopened = 0;
  for (const RecordedFileCalls::Create& create : recorded.creates) {
    if (!(create.access & WRITE_DAC)) continue;
    EXPECT_TRUE(create.name.empty()) << create.name;
    ++reopened;
  }
  EXPECT_EQ(reopened, expected.size());
  EXPECT_EQ(GetFileAttributesW((path_ + L"\\setup-1-100.log.silent.log").c_str()) != INVALID_FILE_ATTRIBUTES,
            companion_written)
      << "an empty companion is removed, a written one kept";
}

INSTANTIATE_TEST_SUITE_P(Companions, EngineLogGrants, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Written" : "Empty");
                         });

}  // namespace
}  // namespace velmo
