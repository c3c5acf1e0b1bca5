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

}  // namespace velmo
