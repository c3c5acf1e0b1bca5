// Nothing the run opens, deletes or gives a disposition waits on another
// process's oplock. Wine has no oplocks, so a stand-in for ntdll records
// each open's and each oplock request's arguments and answers as Windows
// does when another process holds one; the files are real.

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/folders/local_app_data.h"
#include "payload/file_removal.h"
#include "tests/windows/recorded_file_calls.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

constexpr NTSTATUS kPending = 0x00000103L;
constexpr NTSTATUS kOplockBreakInProgress = 0x00000108L;
constexpr NTSTATUS kOplockNotGranted = static_cast<NTSTATUS>(0xC00000E2L);
constexpr NTSTATUS kCannotBreakOplock = static_cast<NTSTATUS>(0xC0000909L);

class Oplocks : public testing::Test {
 protected:
  void SetUp() override {
    base_ = make_test_folder(L"velmo-oplocks");
    ASSERT_FALSE(base_.empty()) << GetLastError();
    folder_.reset(CreateFileW(base_.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
    ASSERT_TRUE(folder_.valid()) << GetLastError();
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::wstring path(const std::wstring& name) const { return base_ + L"\\" + name; }
  void make_file(const std::wstring& name) {
    UniqueHandle file(CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
  }
  void make_folder(const std::wstring& name) { ASSERT_TRUE(CreateDirectoryW(path(name).c_str(), nullptr)); }
  bool exists(const std::wstring& name) const {
    return GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::wstring base_;
  UniqueHandle folder_;
};

TEST_F(Oplocks, EveryOpenIsLetGoRatherThanWaitForAnOplock) {
  make_file(L"a.txt");
  RecordedFileCalls recorded;
  const FileCalls calls = recorded.calls();
  const OsString name = u"a.txt";
  Result<OsString> whole = file_call_path(from_wide(path(L"a.txt").c_str(), path(L"a.txt").size()));
  ASSERT_TRUE(whole);
  Result<UniqueHandle> by_path = open_path(*whole, {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, calls);
  Result<UniqueHandle> in_folder =
      open_in_folder(folder_.get(), name, {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, calls);
  ASSERT_TRUE(by_path && in_folder);
  Result<UniqueHandle> again = reopen(in_folder->get(), {READ_CONTROL, kShareAll, FILE_OPEN, 0}, calls);
  ASSERT_TRUE(again);
  ASSERT_EQ(recorded.creates.size(), 3u);
  for (const RecordedFileCalls::Create& create : recorded.creates) {
    EXPECT_TRUE(create.options & FILE_COMPLETE_IF_OPLOCKED) << create.name;
    EXPECT_TRUE(create.options & FILE_SYNCHRONOUS_IO_NONALERT) << create.name;
    EXPECT_TRUE(create.access & SYNCHRONIZE) << create.name;
  }

  // Where another process's oplock would have to be given up first, the
  // open comes back at once: it is closed and fails.
  recorded.creates.clear();
  recorded.create_answer = [](const RecordedFileCalls::Create&) { return kOplockBreakInProgress; };
  Result<UniqueHandle> stalled = open_path(*whole, {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, calls);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().os_code(), kErrorOplockBreakInProgress);
  ASSERT_EQ(recorded.creates.size(), 1u);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(recorded.creates[0].opened, &flags)) << "the handle was kept";
}

// LOCALAPPDATA and each of its missing parents are opened by path as every
// other open by path is.
TEST_F(Oplocks, LocalAppDataAndItsMissingPartsAreOpenedSoThatNoneWaits) {
  RecordedFileCalls recorded;
  const std::wstring missing = path(L"not yet\\there");
  Result<HeldLocalAppData> held = hold_local_app_data(from_wide(missing.c_str(), missing.size()), recorded.calls());
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->missing, (std::vector<OsString>{u"not yet", u"there"}));
  std::vector<std::wstring> opened;
  for (const RecordedFileCalls::Create& create : recorded.creates) {
    opened.push_back(create.name.substr(create.name.find_last_of(L'\\') + 1));
    EXPECT_TRUE(create.options & FILE_COMPLETE_IF_OPLOCKED) << create.name;
  }
  // The deepest part first, then each folder above it until one is there.
  ASSERT_GE(opened.size(), 3u);
  EXPECT_EQ(std::vector<std::wstring>(opened.begin(), opened.begin() + 3),
            (std::vector<std::wstring>{L"there", L"not yet", base_.substr(base_.find_last_of(L'\\') + 1)}));
}

struct RemovalOpenCase {
  const char* name;
  bool folder;
  ULONG share;
  ULONG kind_option;
  DWORD oplock_level;
};

class RemovalOpen : public Oplocks, public testing::WithParamInterface<RemovalOpenCase> {};

// A file's read-write-handle oplock is granted only while no other open of
// it exists; a folder takes read-handle at most, and is opened sharing
// nothing.
TEST_P(RemovalOpen, AsksForAnOplockOfItsOwnAsOneStepWithTheOpen) {
  const RemovalOpenCase& c = GetParam();
  if (c.folder) make_folder(L"target"); else make_file(L"target");
  RecordedFileCalls recorded;
  Result<RemovalHandle> removal = open_to_remove(folder_.get(), u"target", c.folder, recorded.calls());
  ASSERT_TRUE(removal) << removal.error().text();
  ASSERT_EQ(recorded.creates.size(), 1u);
  const RecordedFileCalls::Create& create = recorded.creates[0];
  EXPECT_EQ(create.options & (FILE_OPEN_REQUIRING_OPLOCK | FILE_COMPLETE_IF_OPLOCKED | FILE_OPEN_REPARSE_POINT |
                              FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE),
            static_cast<ULONG>(FILE_OPEN_REQUIRING_OPLOCK | FILE_COMPLETE_IF_OPLOCKED | FILE_OPEN_REPARSE_POINT |
                               c.kind_option));
  EXPECT_EQ(create.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT), 0u)
      << "oplocks are granted only on handles for asynchronous I/O";
  EXPECT_EQ(create.share, c.share);
  EXPECT_EQ(create.disposition, static_cast<ULONG>(FILE_OPEN));
  EXPECT_TRUE(create.access & DELETE);
  ASSERT_EQ(recorded.controls.size(), 1u);
  const RecordedFileCalls::Control& control = recorded.controls[0];
  EXPECT_EQ(control.code, static_cast<ULONG>(FSCTL_REQUEST_OPLOCK));
  EXPECT_EQ(control.request.StructureVersion, REQUEST_OPLOCK_CURRENT_VERSION);
  EXPECT_EQ(control.request.StructureLength, sizeof(REQUEST_OPLOCK_INPUT_BUFFER));
  EXPECT_EQ(control.request.RequestedOplockLevel, c.oplock_level);
  EXPECT_EQ(control.request.Flags, static_cast<DWORD>(REQUEST_OPLOCK_INPUT_FLAG_REQUEST));
  EXPECT_TRUE(control.event);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RemovalOpen,
    testing::Values(RemovalOpenCase{"File", false, kShareAll, FILE_NON_DIRECTORY_FILE,
                                    OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_WRITE | OPLOCK_LEVEL_CACHE_HANDLE},
                    RemovalOpenCase{"Folder", true, 0, FILE_DIRECTORY_FILE,
                                    OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_HANDLE}),
    [](const testing::TestParamInfo<RemovalOpenCase>& info) { return std::string(info.param.name); });

struct HolderCase {
  const char* name;
  std::optional<NTSTATUS> create;   // in place of Windows' answer to the open
  std::optional<NTSTATUS> control;  // to the oplock request
  Removal removal;
};

class WhatAnotherProcessHolds : public Oplocks, public testing::WithParamInterface<HolderCase> {};

// What cannot be taken now is left for a later run, the file and the
// folder alike; nothing is deleted without the run's own oplock, or where
// the file system keeps none.
TEST_P(WhatAnotherProcessHolds, IsLeftAndNothingWaits) {
  const HolderCase& c = GetParam();
  for (const bool folder : {false, true}) {
    const std::wstring name = folder ? L"folder" : L"file";
    if (folder) make_folder(name); else make_file(name);
    RecordedFileCalls recorded;
    recorded.create_answer = [&](const RecordedFileCalls::Create&) { return c.create; };
    recorded.control_answer = [&](const RecordedFileCalls::Control&) { return c.control; };
    EXPECT_EQ(remove_entry(folder_.get(), from_wide(name.c_str(), name.size()), folder,
                           std::nullopt, recorded.calls()),
              c.removal)
        << c.name << " " << folder;
    EXPECT_EQ(exists(name), c.removal != Removal::removed) << c.name << " " << folder;
    EXPECT_EQ(recorded.controls.size(), c.create ? 0u : 1u) << "an oplock asked for without its open";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WhatAnotherProcessHolds,
    testing::Values(HolderCase{"OpenWouldBreakAnotherOplock", kCannotBreakOplock, std::nullopt, Removal::left},
                    HolderCase{"OplockNotGranted", std::nullopt, kOplockNotGranted, Removal::left},
                    HolderCase{"GrantedAndBrokenAtOnce", std::nullopt, 0, Removal::left},
                    HolderCase{"Granted", std::nullopt, kPending, Removal::removed},
                    HolderCase{"NoOplocksOnThisFileSystem", std::nullopt, std::nullopt, Removal::removed}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST_F(Oplocks, ATreeKeepsWhatCannotBeTakenNowAndTheFoldersThatHoldIt) {
  make_folder(L"t");
  make_folder(L"t\\sub");
  make_folder(L"t\\other");
  for (const wchar_t* name : {L"t\\a.txt", L"t\\sub\\held.txt", L"t\\sub\\b.txt", L"t\\other\\c.txt"}) make_file(name);
  RecordedFileCalls recorded;
  recorded.control_answer = [](const RecordedFileCalls::Control& control) -> std::optional<NTSTATUS> {
    if (control.file == L"held.txt") return kOplockNotGranted;
    return std::nullopt;
  };
  EXPECT_EQ(remove_tree(folder_.get(), u"t", std::nullopt, recorded.calls()), Removal::left);
  EXPECT_TRUE(exists(L"t\\sub\\held.txt"));
  for (const wchar_t* gone : {L"t\\a.txt", L"t\\sub\\b.txt", L"t\\other"}) EXPECT_FALSE(exists(gone)) << gone;
}

}  // namespace
}  // namespace velmo
