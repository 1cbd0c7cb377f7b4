#include "server/bolt/framing.h"

#include <cstring>

namespace lumivale::server::bolt {

void append_chunked(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> message) {
  const std::size_t start = out.size();
  out.insert(out.end(), message.begin(), message.end());
  frame_in_place(out, start);
}

void frame_in_place(std::vector<std::uint8_t>& out, std::size_t start) {
  const std::size_t length = out.size() - start;
  const std::size_t chunks = (length + kMaxChunkSize - 1) / kMaxChunkSize;
  out.resize(start + framed_size(length));
  std::uint8_t* base = out.data() + start;
  // Move the chunks into place from the last one backwards, so nothing is overwritten unread.
  for (std::size_t c = chunks; c-- > 0;) {
    const std::size_t from = c * kMaxChunkSize;
    const std::size_t n = std::min(kMaxChunkSize, length - from);
    std::uint8_t* to = base + from + 2 * c;
    std::memmove(to + 2, base + from, n);
    to[0] = static_cast<std::uint8_t>(n >> 8);
    to[1] = static_cast<std::uint8_t>(n & 0xFF);
  }
  base[length + 2 * chunks] = 0;
  base[length + 2 * chunks + 1] = 0;
}

}  // namespace lumivale::server::bolt
