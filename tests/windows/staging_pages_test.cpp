// A slice staged with its pages let go of: written whole first, and then
// only the pages that lie wholly inside it leave the working set. (This
// test program is linked with the usual file alignment, so Wine reads the
// resource into private memory, where a page let go of comes back empty:
// one let go of before the write would be staged as zeros.)

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_handles.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/folders/held_access.h"
#include "payload/resources.h"
#include "payload/staging.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

constexpr std::uint16_t kPagesResource = 900;  // payload/pages.bin, in cmake/windows.cmake

bool in_working_set(std::uintptr_t page) {
  PSAPI_WORKING_SET_EX_INFORMATION information{};
  information.VirtualAddress = reinterpret_cast<void*>(page);
  return QueryWorkingSetEx(GetCurrentProcess(), &information, sizeof(information)) &&
         information.VirtualAttributes.Valid;
}

bool readable(std::uintptr_t page) {
  MEMORY_BASIC_INFORMATION region{};
  return VirtualQuery(reinterpret_cast<void*>(page), &region, sizeof(region)) == sizeof(region) &&
         region.State == MEM_COMMIT && !(region.Protect & (PAGE_NOACCESS | PAGE_GUARD));
}

TEST(StagingPages, AreLetGoOfAfterTheWriteAndOnlyThoseWhollyInsideTheResource) {
  Result<ResourceView> resource = load_resource(kPagesResource);
  ASSERT_TRUE(resource) << resource.error().text();
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::uintptr_t page = system.dwPageSize;
  const auto start = reinterpret_cast<std::uintptr_t>(resource->data);
  const std::uintptr_t end = start + resource->size;
  const std::uintptr_t first_whole = (start + page - 1) / page * page;
  const std::uintptr_t end_whole = end / page * page;
  ASSERT_GE(end_whole - first_whole, 3 * page) << "too small to show anything";
  const std::string bytes(reinterpret_cast<const char*>(resource->data), resource->size);
  // The page after the last whole one: the resource's tail and what follows
  // it, or what follows it alone. Touched, it stays in the working set.
  const bool after_readable = readable(end_whole);
  if (after_readable) (void)*reinterpret_cast<const volatile char*>(end_whole);

  const std::wstring folder_path = make_test_folder(L"velmo-pages");
  ASSERT_FALSE(folder_path.empty()) << GetLastError();
  HeldFolder run_folder;
  run_folder.handle.reset(CreateFileW(folder_path.c_str(), kHeldFolderAccess, kHeldFolderShare, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(run_folder.handle.valid()) << GetLastError();
  StagedFile file;
  file.name = u"pages.bin";
  const Status staged = stage_resource(kPagesResource, run_folder, file, SourcePages::released);

  std::string on_disk;
  {
    UniqueHandle written(CreateFileW((folder_path + L"\\pages.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    std::vector<char> chunk(1 << 16);
    DWORD read = 0;
    while (written.valid() && ReadFile(written.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) &&
           read > 0) {
      on_disk.append(chunk.data(), read);
    }
  }
  DeleteFileW((folder_path + L"\\pages.bin").c_str());
  run_folder.handle.reset();
  RemoveDirectoryW(folder_path.c_str());

  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(on_disk == bytes) << "the staged file is not the resource";
  for (std::uintptr_t at = first_whole; at < end_whole; at += page) {
    EXPECT_FALSE(in_working_set(at)) << "page " << (at - first_whole) / page << " of the resource is kept";
  }
  if (after_readable) EXPECT_TRUE(in_working_set(end_whole)) << "the page after the resource's last whole page went";
  if (start != first_whole) EXPECT_TRUE(in_working_set(first_whole - page)) << "the resource's first page went";
}

}  // namespace
}  // namespace velmo
