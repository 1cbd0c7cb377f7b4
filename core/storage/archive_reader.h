// Bounds-checked reading of archives written by ArchiveWriter. Every offset, length and count is
// checked against the bytes present before it is followed; a violation fails with Serialization
// naming what was being read, so damaged or foreign bytes never read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage/archive_writer.h"
#include "core/storage/byte_io.h"

namespace lumivale::core {

// Position of a root of `root_size` bytes: the last bytes of the archive, or position 0 when the
// archive is shorter than the root (whose reading then fails the bounds test).
std::size_t archive_root(std::span<const std::uint8_t> bytes, std::size_t root_size);

// Elements of an archived vector: the first at `pos`, `count` of them, all inside the archive.
struct VectorView {
  std::size_t pos = 0;
  std::uint32_t count = 0;
};

class ArchiveReader {
 public:
  // `context` names the section or record in error texts ("node record", "section 3").
  ArchiveReader(std::span<const std::uint8_t> bytes, std::string_view context)
      : bytes_(bytes), context_(context) {}

  std::size_t size() const { return bytes_.size(); }
  // Position of the root; fails when the archive is shorter than the root.
  std::size_t root(std::size_t root_size) const;

  // Fails unless [pos, pos + len) lies inside the archive.
  void require(std::size_t pos, std::size_t len, std::string_view what) const {
    if (pos > bytes_.size() || len > bytes_.size() - pos) [[unlikely]] {
      fail_bounds(pos, len, what);
    }
  }

  template <typename T>
  T read(std::size_t pos) const {
    require(pos, sizeof(T), "value");
    return load_le<T>(bytes_.data() + pos);
  }

  // The text of the string entry at `entry_pos`; a view into the archive.
  std::string_view read_string(std::size_t entry_pos) const;
  // The vector header at `header_pos` with elements of `element_size` bytes.
  VectorView read_vector(std::size_t header_pos, std::size_t element_size) const;
  // Texts of a vector of strings, copied.
  std::vector<std::string> read_string_vector(std::size_t header_pos) const;
  // Bytes of a byte vector.
  std::span<const std::uint8_t> read_bytes(std::size_t header_pos) const;
  // Positions of the used slots of the 12-byte hash-map header at `header_pos`.
  std::vector<std::size_t> read_hash_map(std::size_t header_pos, std::size_t entry_size) const;
  // (key position, value position) of each entry of the ordered map at `header_pos`, in key
  // order.
  std::vector<std::pair<std::size_t, std::size_t>> read_ordered_map(
      std::size_t header_pos, const OrderedMapNodeLayout& layout) const;

  // Fails with Serialization "<context>: <what>".
  [[noreturn]] void fail(std::string_view what) const;

 private:
  [[noreturn]] void fail_bounds(std::size_t pos, std::size_t len, std::string_view what) const;
  [[noreturn]] void fail_offset(std::int32_t offset, std::size_t field_pos) const;
  // Target of the i32 offset stored at `field_pos` relative to `base`, checked to lie inside.
  std::size_t target(std::size_t field_pos, std::size_t base) const {
    const auto offset = read<std::int32_t>(field_pos);
    const std::int64_t t = static_cast<std::int64_t>(base) + offset;
    if (t < 0 || static_cast<std::uint64_t>(t) > bytes_.size()) [[unlikely]] {
      fail_offset(offset, field_pos);
    }
    return static_cast<std::size_t>(t);
  }
  void walk_ordered_node(std::size_t node, const OrderedMapNodeLayout& layout, int depth,
                         std::uint32_t count,
                         std::vector<std::pair<std::size_t, std::size_t>>& out) const;

  std::span<const std::uint8_t> bytes_;
  std::string_view context_;
};

}  // namespace lumivale::core
