#include "engine/folders/private.h"

namespace velmo {

std::vector<AccessGrant> private_grants(PrivateObject object) {
  switch (object) {
    case PrivateObject::run_folder:
      return {{Trustee::administrators, kFileAllAccess, true}, {Trustee::local_system, kFileAllAccess, true}};
    case PrivateObject::engine_log:
      return {{Trustee::administrators, kFileAllAccess, false}, {Trustee::local_system, kFileAllAccess, false}};
    case PrivateObject::finished_engine_log:
      return {{Trustee::administrators, kFileAllAccess, false},
              {Trustee::local_system, kFileAllAccess, false},
              {Trustee::user, kFileGenericRead, false}};
  }
  return {};
}

std::optional<std::string> volume_refusal(const VolumeTraits& volume, OsStringView folder) {
  const std::string named = to_utf8_lossy(folder);
  if ((volume.device_characteristics & kRemoteDevice) || volume.device_type == kDeviceNetworkFileSystem ||
      volume.device_type == kDeviceDfs) {
    return "The folder " + named +
           " is on a network drive, whose server decides what the files hold; setup does not run there as "
           "administrator";
  }
  if (!(volume.file_system_flags & kPersistentAcls)) {
    return "The folder " + named +
           " is on a volume that keeps no file permissions (FAT or exFAT, say); setup does not run there as "
           "administrator";
  }
  return std::nullopt;
}

}  // namespace velmo
