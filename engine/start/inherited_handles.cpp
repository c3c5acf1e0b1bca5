#include "engine/start/inherited_handles.h"

#include <algorithm>

namespace velmo {

Inheritance plan_inheritance(const std::array<std::uintptr_t, 3>& standard_duplicates) {
  Inheritance plan;
  for (const std::uintptr_t handle : standard_duplicates) {
    // Windows refuses a list that names a handle twice.
    if (handle != 0 && std::find(plan.list.begin(), plan.list.end(), handle) == plan.list.end()) {
      plan.list.push_back(handle);
    }
  }
  plan.inherit_handles = !plan.list.empty();
  plan.use_standard_handles = plan.inherit_handles;
  return plan;
}

}  // namespace velmo
