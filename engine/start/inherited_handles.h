#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmo {

// Which handles the engine inherits: the inheritable duplicates of the
// launcher's standard handles that exist, named in a handle list, and no
// other. With none, nothing is inherited at all. Handles as numbers, 0 for
// a standard handle the launcher does not have.
struct Inheritance {
  bool inherit_handles = false;      // CreateProcessW's bInheritHandles
  bool use_standard_handles = false; // STARTF_USESTDHANDLES
  std::vector<std::uintptr_t> list;  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST, each once
};

Inheritance plan_inheritance(const std::array<std::uintptr_t, 3>& standard_duplicates);

}  // namespace velmo
