#include "common/link_rules.h"

#include <algorithm>

namespace velmo {
namespace {

// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464, the
// service SID of TrustedInstaller.
constexpr std::array<std::uint8_t, 32> kTrustedInstallerSid = {
    1, 6, 0, 0, 0, 0, 0, 5, 80, 0, 0, 0,
    0xB5, 0x89, 0xFB, 0x38, 0x19, 0x84, 0xC2, 0xCB, 0x5C, 0x6C, 0x23, 0x6D,
    0x57, 0x00, 0x77, 0x6E, 0xC0, 0x02, 0x64, 0x87};

template <std::size_t N>
bool same_sid(std::span<const std::uint8_t> sid, const std::array<std::uint8_t, N>& known) {
  return std::ranges::equal(sid, known);
}

}  // namespace

bool is_trusted_link_owner(std::span<const std::uint8_t> sid) {
  return same_sid(sid, kAdministratorsSid) || same_sid(sid, kLocalSystemSid) ||
         same_sid(sid, kTrustedInstallerSid);
}

std::string refused_link_text(OsStringView folder) {
  return "The folder " + to_utf8_lossy(folder) +
         " is a link whose owner is not an administrator; setup does not follow it";
}

}  // namespace velmo
