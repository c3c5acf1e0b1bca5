// The owning handle: closed once, on every path, and never while it is
// still the one it owns.

#include <windows.h>

#include <gtest/gtest.h>

#include "common/unique_handle.h"

namespace velmo {
namespace {

// Whether `handle` is still an open handle of this process.
bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

UniqueHandle new_event() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(UniqueHandle, ResetToTheHandleItOwnsKeepsItOpen) {
  UniqueHandle event = new_event();
  ASSERT_TRUE(event.valid());
  const HANDLE raw = event.get();
  event.reset(event.get());
  EXPECT_EQ(event.get(), raw);
  EXPECT_TRUE(is_open(raw));
  EXPECT_TRUE(SetEvent(event.get()));
  event.reset();
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueHandle, ResetToAnotherClosesTheOldOneAndKeepsTheLastError) {
  UniqueHandle event = new_event();
  const HANDLE first = event.get();
  UniqueHandle second = new_event();
  SetLastError(ERROR_FILE_NOT_FOUND);
  event.reset(second.release());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(event.get()));
}

}  // namespace
}  // namespace velmo
