// The removal primitive: its first route through a stand-in for
// SetFileInformationByHandle (Wine refuses that route, so only the seam can
// show it), then its fallback on real files under Wine.

// The SDK names FileDispositionInfoEx only for Windows 10 1809 and later.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A000006
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "payload/file_removal.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

struct Call {
  FILE_INFO_BY_HANDLE_CLASS kind;
  std::vector<std::uint8_t> data;
};

// Records each call and answers with the error given for its class (0: success).
class Recorder {
 public:
  std::vector<Call> calls;
  DWORD extended_error = 0;
  DWORD plain_error = 0;

  SetFileInformation function() {
    return [this](HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, void* data, DWORD size) -> BOOL {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      calls.push_back({kind, std::vector<std::uint8_t>(bytes, bytes + size)});
      const DWORD error = kind == FileDispositionInfoEx ? extended_error : kind == FileDispositionInfo ? plain_error : 0;
      SetLastError(error);
      return error == 0;
    };
  }
};

DWORD first_dword(const Call& call) {
  DWORD value = 0;
  std::memcpy(&value, call.data.data(), sizeof(value));
  return value;
}

HANDLE const kSomeHandle = reinterpret_cast<HANDLE>(0x1234);

TEST(DeleteThroughHandle, AsksFirstForTheExtendedDispositionWithPosixSemanticsIgnoringReadOnly) {
  Recorder recorder;
  EXPECT_TRUE(delete_through_handle(kSomeHandle, recorder.function()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].kind, FileDispositionInfoEx);
  ASSERT_EQ(recorder.calls[0].data.size(), sizeof(FILE_DISPOSITION_INFO_EX));
  EXPECT_EQ(first_dword(recorder.calls[0]), static_cast<DWORD>(FILE_DISPOSITION_FLAG_DELETE |
                                                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                                               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE));
}

TEST(DeleteThroughHandle, FallsBackToThePlainDispositionWhereTheExtendedOneIsMissing) {
  for (DWORD missing : {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION}) {
    Recorder recorder;
    recorder.extended_error = missing;
    EXPECT_TRUE(delete_through_handle(kSomeHandle, recorder.function())) << missing;
    ASSERT_EQ(recorder.calls.size(), 2u) << missing;
    EXPECT_EQ(recorder.calls[1].kind, FileDispositionInfo);
    ASSERT_EQ(recorder.calls[1].data.size(), sizeof(FILE_DISPOSITION_INFO));
    EXPECT_NE(recorder.calls[1].data[0], 0) << "DeleteFile not set";
  }
}

TEST(DeleteThroughHandle, AnyOtherRefusalOfTheExtendedDispositionIsTheResult) {
  Recorder recorder;
  recorder.extended_error = ERROR_SHARING_VIOLATION;
  Status removed = delete_through_handle(kSomeHandle, recorder.function());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), Error::os(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(DeleteThroughHandle, ARefusalOfThePlainDispositionOtherThanAccessDeniedIsTheResult) {
  Recorder recorder;
  recorder.extended_error = ERROR_NOT_SUPPORTED;
  recorder.plain_error = ERROR_SHARING_VIOLATION;
  Status removed = delete_through_handle(kSomeHandle, recorder.function());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), Error::os(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(recorder.calls.size(), 2u) << "no read-only fallback for another refusal";
}

// Real files in a folder of the test's own.
class RealFiles : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_test_folder(L"velmo-removal");
    ASSERT_FALSE(folder_.empty()) << GetLastError();
  }
  void TearDown() override {
    for (const wchar_t* name : {L"\\inner\\x", L"\\read-only", L"\\moved"}) {
      const std::wstring path = folder_ + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    RemoveDirectoryW((folder_ + L"\\inner").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring path(const wchar_t* name) const { return folder_ + L"\\" + name; }
  static bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  static void make_file(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
  }
  static UniqueHandle open_for_removal(const std::wstring& path, DWORD flags = 0) {
    return UniqueHandle(CreateFileW(path.c_str(), kRemovalAccess, 7, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
  }

  std::wstring folder_;
};

TEST_F(RealFiles, AReadOnlyFileIsRemovedThroughItsHandle) {
  make_file(path(L"read-only"));
  ASSERT_TRUE(SetFileAttributesW(path(L"read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  UniqueHandle file = open_for_removal(path(L"read-only"));
  ASSERT_TRUE(file.valid()) << GetLastError();
  EXPECT_TRUE(delete_through_handle(file.get()));
  file.reset();
  EXPECT_FALSE(exists(path(L"read-only")));
}

TEST_F(RealFiles, AnotherFilePutAtTheNameIsNeverRemoved) {
  make_file(path(L"read-only"));
  UniqueHandle file = open_for_removal(path(L"read-only"));
  ASSERT_TRUE(file.valid()) << GetLastError();
  // Renamed after the open, and another file put at the old name. Windows
  // then removes the renamed file; Wine removes by name when the handle
  // closes, and only if the name still leads to the same file, so there the
  // renamed file stays. Neither removes the new one.
  ASSERT_TRUE(MoveFileExW(path(L"read-only").c_str(), path(L"moved").c_str(), 0)) << GetLastError();
  make_file(path(L"read-only"));
  (void)delete_through_handle(file.get());
  file.reset();
  EXPECT_TRUE(exists(path(L"read-only")));
}

TEST_F(RealFiles, AFolderThatIsNotEmptyStays) {
  ASSERT_TRUE(CreateDirectoryW(path(L"inner").c_str(), nullptr));
  make_file(path(L"inner\\x"));
  UniqueHandle folder = open_for_removal(path(L"inner"), FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(folder.valid()) << GetLastError();
  Status removed = delete_through_handle(folder.get());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), Error::os(ERROR_DIR_NOT_EMPTY));
  folder.reset();
  EXPECT_TRUE(exists(path(L"inner\\x")));
}

}  // namespace
}  // namespace velmo
