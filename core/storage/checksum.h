// CRC-32 (IEEE 802.3, as zlib computes it): the checksum of every header, page and journal entry
// the storage layer writes.
#pragma once

#include <cstdint>
#include <span>

namespace lumivale::core {

// CRC-32 of `bytes`, continuing from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace lumivale::core
