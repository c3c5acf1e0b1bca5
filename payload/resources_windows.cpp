#include <windows.h>

#include <string>

#include "common/win32.h"
#include "payload/resources.h"

namespace velmo {

Result<ResourceView> load_resource(std::uint16_t id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) return last_error();
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (size == 0 || data == nullptr) {
    return Error::message(ErrorKind::not_found, std::string(kResourceMissingText));
  }
  return ResourceView{static_cast<const std::byte*>(data), size};
}

void release_resource_pages(const ResourceView& resource) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::uintptr_t page = system.dwPageSize;
  const auto start = reinterpret_cast<std::uintptr_t>(resource.data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + resource.size) / page * page;
  if (first >= end) return;
  (void)VirtualAlloc(reinterpret_cast<void*>(first), end - first, MEM_RESET, PAGE_NOACCESS);
}

}  // namespace velmo
