#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo {

inline constexpr std::string_view kResourceMissingText = "安装资源缺失";

// Bytes of an embedded resource, in place inside the loaded image. Owns
// nothing and stays valid for the life of the process.
struct ResourceView {
  const std::byte* data = nullptr;
  std::uint32_t size = 0;

  std::string_view as_text() const {
    return {reinterpret_cast<const char*>(data), size};
  }
};

}  // namespace velmo
