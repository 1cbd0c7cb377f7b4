#include "core/storage/file_header.h"

#include <string>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"

namespace lumivale::core {

std::size_t header_crc_offset(std::uint32_t version) {
  if (version <= 2) return 28;
  if (version <= 4) return 40;
  if (version == 5) return 52;
  return 60;
}

FileHeader check_file_header(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* h = bytes.data();
  if (!(h[0] == 'L' && h[1] == 'M' && h[2] == 'V' && h[3] == 'B')) {
    throw GraphError(GraphError::InvalidFormat{
        "bad magic: expected LMVB, got [" + std::to_string(h[0]) + ", " + std::to_string(h[1]) +
        ", " + std::to_string(h[2]) + ", " + std::to_string(h[3]) + "]"});
  }
  const std::uint32_t version = load_u32(h + 4);
  if (version < kOldestFormatVersion || version > kFormatVersion) {
    throw GraphError(GraphError::UnsupportedVersion{version});
  }
  const std::size_t crc_at = header_crc_offset(version);
  if (crc32(bytes.first(crc_at)) != load_u32(h + crc_at)) {
    throw GraphError(GraphError::HeaderChecksumMismatch{});
  }
  FileHeader out;
  out.page_count = load_u64(h + 8);
  out.meta_page = load_u64(h + 16);
  out.reserved = load_u32(h + 24);
  if (version >= 3) out.generation = load_u64(h + 32);
  if (version >= 5) out.catalog_page = load_u64(h + 44);
  if (version >= 6) out.checkpoint_lsn = load_u64(h + 52);
  return out;
}

std::array<std::uint8_t, kHeaderSize> encode_file_header(const FileHeader& header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::uint8_t* h = out.data();
  h[0] = 'L';
  h[1] = 'M';
  h[2] = 'V';
  h[3] = 'B';
  store_u32(h + 4, kFormatVersion);
  store_u64(h + 8, header.page_count);
  store_u64(h + 16, header.meta_page);
  store_u32(h + 24, header.reserved);
  store_u64(h + 32, header.generation);
  store_u64(h + 44, header.catalog_page);
  store_u64(h + 52, header.checkpoint_lsn);
  store_u32(h + 60, crc32(std::span<const std::uint8_t>(h, 60)));
  return out;
}

}  // namespace lumivale::core
