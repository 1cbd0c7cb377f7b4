// CRC-32 (IEEE 802.3, as zlib computes it): the checksum of every header, page and journal entry
// the storage layer writes.
#pragma once

#include <cstdint>
#include <span>

namespace lumivale::core {

// CRC-32 of `bytes`, continuing from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Extends a CRC by bytes whose own CRC is known, without reading them again: the CRC of A then B
// from crc32(A), crc32(B) and B's length. The operator for one length is worth keeping when many
// pieces share it.
class Crc32Append {
 public:
  // The CRC of A then B, where B is `len` bytes with CRC `crc_b`.
  std::uint32_t operator()(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len);

 private:
  std::uint64_t len_ = 0;
  unsigned long op_ = 0;
  bool have_op_ = false;
};

}  // namespace lumivale::core
