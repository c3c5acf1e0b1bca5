#include "common/write_loop.h"

#include <algorithm>
#include <string>

namespace velmo {

Status write_in_chunks(const std::byte* data, std::uint64_t size, std::uint32_t max_chunk,
                       const WriteCall& write) {
  std::uint64_t offset = 0;
  while (offset < size) {
    std::uint32_t chunk_rest =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, max_chunk));
    while (chunk_rest > 0) {
      Result<std::uint32_t> written = write(data + offset, chunk_rest);
      if (!written) return written.error();
      if (*written == 0) {
        return Error::message(ErrorKind::write_zero, std::string(kWriteZeroText));
      }
      const std::uint32_t accepted = std::min(*written, chunk_rest);
      offset += accepted;
      chunk_rest -= accepted;
    }
  }
  return {};
}

}  // namespace velmo
