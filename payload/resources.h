#pragma once

#include <cstdint>

#include "common/result.h"
#include "payload/resource_view.h"

namespace velmo {

// An RT_RCDATA resource of the launcher's own module, in place.
Result<ResourceView> load_resource(std::uint16_t id);

}  // namespace velmo
