// The end of a refused engine: ended, and waited for until it is gone.
// Wine ends a suspended process before TerminateProcess returns, so the
// wait shows only through the calls, made on a real suspended process.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "engine/start/process.h"

namespace velmo {
namespace {

TEST(EndUnstarted, EndsTheProcessThenWaitsUntilItIsGone) {
  wchar_t own[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(own) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(own, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &started))
      << GetLastError();
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);

  std::vector<std::string> calls;
  end_unstarted(process.get(), {[&](HANDLE p, UINT code) {
                                  calls.push_back("terminate " + std::to_string(code));
                                  return TerminateProcess(p, code);
                                },
                                [&](HANDLE p, DWORD time) {
                                  calls.push_back(time == INFINITE ? "wait until gone" : "wait a while");
                                  return WaitForSingleObject(p, time);
                                }});
  EXPECT_EQ(calls, (std::vector<std::string>{"terminate 1603", "wait until gone"}));
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 1603u);
}

}  // namespace
}  // namespace velmo
