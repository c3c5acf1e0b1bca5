#include "engine/folders/private.h"

namespace velmo {

std::vector<AccessGrant> private_grants(PrivateObject object) {
  switch (object) {
    case PrivateObject::run_folder:
    case PrivateObject::engine_temp_folder:
      return {{Trustee::administrators, kFileAllAccess, true}, {Trustee::local_system, kFileAllAccess, true}};
    case PrivateObject::engine_log:
      return {{Trustee::administrators, kFileAllAccess, false},
              {Trustee::local_system, kFileAllAccess, false},
              {Trustee::user, kFileGenericRead, false}};
  }
  return {};
}

}  // namespace velmo
