// The held path from the volume root: it holds a folder only when the path
// ends at the very folder the run holds. (A link on the way is shown end to
// end, from the Linux side: Wine makes no link of its own.)

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "engine/start/image_check.h"
#include "engine/folders/path_hold.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

class HeldPath : public testing::Test {
 protected:
  void SetUp() override {
    base_ = make_test_folder(L"velmo-path-hold");
    ASSERT_FALSE(base_.empty()) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW((base_ + L"\\a").c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW((base_ + L"\\b").c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    RemoveDirectoryW((base_ + L"\\a").c_str());
    RemoveDirectoryW((base_ + L"\\b").c_str());
    RemoveDirectoryW(base_.c_str());
  }

  struct Opened {
    UniqueHandle handle;
    OsString final_path;
    FileIdentity identity;
  };
  Opened open(const wchar_t* name) {
    Opened opened;
    opened.handle.reset(CreateFileW((base_ + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(opened.handle.valid()) << GetLastError();
    Result<OsString> final_path = final_path_name(opened.handle.get());
    Result<FileIdentity> identity = file_identity(opened.handle.get());
    EXPECT_TRUE(final_path && identity);
    if (final_path) opened.final_path = *final_path;
    if (identity) opened.identity = *identity;
    return opened;
  }

  std::wstring base_;
};

// One folder for the root and one for each component, in order: each held
// folder's final path is the held path cut after that component.
TEST_F(HeldPath, HoldsEveryFolderDownToTheHeldOne) {
  const Opened a = open(L"a");
  Result<PathHold> hold = hold_path_from_root(a.final_path, a.identity);
  ASSERT_TRUE(hold) << hold.error().text();
  const std::size_t root_end = a.final_path.find(u'\\', 4) + 1;  // after "\\?\X:\"
  std::vector<OsString> expected{a.final_path.substr(0, root_end)};
  for (std::size_t at = root_end; at <= a.final_path.size(); ++at) {
    if (at == a.final_path.size() || a.final_path[at] == u'\\') expected.push_back(a.final_path.substr(0, at));
  }
  ASSERT_GE(expected.size(), 4u) << "the root, the temporary folder, the base and a";
  std::vector<OsString> held;
  for (const UniqueHandle& folder : hold->folders) {
    Result<OsString> final_path = final_path_name(folder.get());
    held.push_back(final_path ? *final_path : OsString(u"<unreadable>"));
  }
  EXPECT_EQ(held, expected);
}

TEST_F(HeldPath, APathThatEndsAtAnotherFolderIsRefused) {
  const Opened a = open(L"a");
  const Opened b = open(L"b");
  ASSERT_NE(a.identity, b.identity);
  Result<PathHold> hold = hold_path_from_root(a.final_path, b.identity);
  ASSERT_FALSE(hold);
  EXPECT_EQ(hold.error().text(), kEngineNotStagedText);
}

// The start's check of a path held from the root since the folders were
// made: the name still opens the very folder, at the same final path.
TEST_F(HeldPath, TheStartCheckPassesTheHeldFolderAndRefusesAnother) {
  const Opened a = open(L"a");
  const Opened b = open(L"b");
  EXPECT_TRUE(check_start_path(a.final_path, a.identity));
  const Status other = check_start_path(a.final_path, b.identity);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), kEngineNotStagedText);
}

TEST_F(HeldPath, TheStartCheckOfAGoneFolderFailsWithItsError) {
  const Opened a = open(L"a");
  const OsString gone = a.final_path + u"-gone";
  const Status missing = check_start_path(gone, a.identity);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace velmo
