// The 4096-byte header at the start of a database file: magic, version, page count, meta and
// catalogue pages, write generation and checkpoint position, protected by a CRC whose place
// depends on the version. Versions 1 to 6 are read; only 6 is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivale::core {

inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::uint32_t kFormatVersion = 6;
inline constexpr std::uint32_t kOldestFormatVersion = 1;

struct FileHeader {
  std::uint64_t page_count = 0;
  std::uint64_t meta_page = 0;
  std::uint32_t reserved = 0;
  std::uint64_t generation = 0;
  std::uint64_t catalog_page = 0;  // 0 = no user catalogue
  std::uint64_t checkpoint_lsn = 0;
  bool operator==(const FileHeader&) const = default;
};

// Byte position of the header CRC for a format version in 1..6 (28, 40, 52 or 60).
std::size_t header_crc_offset(std::uint32_t version);

// Validates magic, version and CRC of the first 4096 bytes of a file (bytes 64 on are never read)
// and returns the fields that version holds, 0 for the others. Fails with InvalidFormat,
// UnsupportedVersion or HeaderChecksumMismatch. `bytes` must hold at least 64 bytes.
FileHeader check_file_header(std::span<const std::uint8_t> bytes);

// The 4096 bytes of a version-6 header holding `header`.
std::array<std::uint8_t, kHeaderSize> encode_file_header(const FileHeader& header);

}  // namespace lumivale::core
