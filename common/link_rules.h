#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/os_string.h"

namespace velmo {

// The rules for a link found in the place of one of the product's folders.
// The launcher runs elevated in a folder tree that the user's unelevated
// processes can change: it follows a link there only when an administrator
// made it.

// Well-known SIDs in their binary form (revision, sub-authority count,
// identifier authority, then the sub-authorities in little-endian order).
inline constexpr std::array<std::uint8_t, 16> kAdministratorsSid = {
    1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};  // S-1-5-32-544
inline constexpr std::array<std::uint8_t, 12> kLocalSystemSid = {
    1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18

// The length in bytes of a SID in binary form, from its sub-authority count.
inline std::size_t sid_length(const std::uint8_t* sid) { return 8 + 4 * std::size_t{sid[1]}; }

// Whether a link whose owner is `sid` (binary form) may be followed: only
// Administrators, SYSTEM and TrustedInstaller may redirect the product's
// folders.
bool is_trusted_link_owner(std::span<const std::uint8_t> sid);

// The message of a run that met a link it may not follow, naming the folder.
std::string refused_link_text(OsStringView folder);

}  // namespace velmo
