#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/os_string.h"

namespace velmo {

// Who may do what with what an elevated run makes private: the run folder
// (and the engine's temporary folder inside it) and the engine logs the
// launcher creates. Each gets a protected DACL (nothing inherited from the user's folders) with these
// grants, and Administrators as its owner: an owner may always rewrite the
// DACL, so the user must be neither.
// The logs give the user nothing while the engine runs, so that no handle
// of theirs can keep the engine from opening its log; once it has ended the
// user may read them.
enum class PrivateObject { run_folder, engine_log, finished_engine_log };
enum class Trustee { administrators, local_system, user };

inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;    // FILE_ALL_ACCESS
inline constexpr std::uint32_t kFileGenericRead = 0x00120089;  // FILE_GENERIC_READ

struct AccessGrant {
  Trustee trustee;
  std::uint32_t mask;
  bool inherited;  // passed on to the files and folders made inside (OICI)
};

// The folders grant the user nothing: the engine, elevated, is their only
// user. The user may read the logs once the engine has ended, and write
// none of them.
std::vector<AccessGrant> private_grants(PrivateObject object);

// Whether the volume of the product folder can keep anything private: one
// without persistent ACLs (FAT, exFAT) keeps no descriptor at all, and on a
// remote one (a share, a WebDAV folder) sharing modes, file identities and
// the very bytes started are the server's word. Read through the held
// product folder's handle: its file system flags (GetVolumeInformationByHandleW)
// and its device's type and characteristics (FILE_FS_DEVICE_INFORMATION).
struct VolumeTraits {
  std::uint32_t file_system_flags = 0;
  std::uint32_t device_type = 0;
  std::uint32_t device_characteristics = 0;
};
inline constexpr std::uint32_t kPersistentAcls = 0x00000008;            // FILE_PERSISTENT_ACLS
inline constexpr std::uint32_t kRemoteDevice = 0x00000010;              // FILE_REMOTE_DEVICE
inline constexpr std::uint32_t kDeviceDisk = 0x00000007;                // FILE_DEVICE_DISK
inline constexpr std::uint32_t kDeviceDfs = 0x00000006;                 // FILE_DEVICE_DFS
inline constexpr std::uint32_t kDeviceNetworkFileSystem = 0x00000014;   // FILE_DEVICE_NETWORK_FILE_SYSTEM

// The message an elevated run ends with on such a volume, naming `folder`;
// nothing for a local volume that keeps ACLs.
std::optional<std::string> volume_refusal(const VolumeTraits& volume, OsStringView folder);

}  // namespace velmo
