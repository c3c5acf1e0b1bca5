#pragma once

#include <cstdint>
#include <vector>

namespace velmo {

// Who may do what with what an elevated run makes private: the run folder,
// the engine's temporary folder and the engine logs the launcher creates.
// Each gets a
// protected DACL (nothing inherited from the user's folders) with these
// grants, and Administrators as its owner: an owner may always rewrite the
// DACL, so the user must be neither.
enum class PrivateObject { run_folder, engine_temp_folder, engine_log };
enum class Trustee { administrators, local_system, user };

inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;    // FILE_ALL_ACCESS
inline constexpr std::uint32_t kFileGenericRead = 0x00120089;  // FILE_GENERIC_READ

struct AccessGrant {
  Trustee trustee;
  std::uint32_t mask;
  bool inherited;  // passed on to the files and folders made inside (OICI)
};

// The folders grant the user nothing: the engine, elevated, is their only
// user. The user may read the logs, and write none of them.
std::vector<AccessGrant> private_grants(PrivateObject object);

}  // namespace velmo
