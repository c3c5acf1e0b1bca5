#pragma once

#include <cstdint>

#include "common/result.h"
#include "payload/resource_view.h"

namespace velmo {

// An RT_RCDATA resource of the launcher's own module, in place.
Result<ResourceView> load_resource(std::uint16_t id);

// Tells the system that nothing reads `resource` again, so that the pages
// that lie wholly inside it can leave the process's working set. Wine
// starts every process by forking its parent, which copies the mappings of
// every page the parent has touched: after the slice was staged from the
// image, that made each start of the engine about 4 ms slower. A page
// shared with another resource is kept. Failures are dropped: it is only
// about speed.
void release_resource_pages(const ResourceView& resource);

}  // namespace velmo
