#pragma once

#include <string>

namespace velmo {

__extension__ typedef unsigned __int128 uint128;

// Plain decimal: digits only, no sign, no leading zeros, no grouping.
inline std::string to_decimal(uint128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace velmo
