#include "core/storage/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace lumivale::core {

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  uLong c = crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // zlib takes lengths as uInt; feed very large buffers in pieces.
  while (n > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    c = ::crc32(c, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

std::uint32_t Crc32Append::operator()(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len) {
  if (!have_op_ || len != len_) {
    op_ = ::crc32_combine_gen64(static_cast<z_off64_t>(len));
    len_ = len;
    have_op_ = true;
  }
  return static_cast<std::uint32_t>(::crc32_combine_op(crc_a, crc_b, op_));
}

}  // namespace lumivale::core
