// Writes one self-contained archive: a byte buffer holding a root value and everything it refers
// to, addressed by relative 32-bit offsets. Data a value points to is emitted before the value, and
// the root last, so a reader finds the root at the end of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/byte_io.h"

namespace lumivale::core {

// Size of a string entry and of a vector or ordered-map header; the hash-map header is 12 bytes.
inline constexpr std::size_t kStringEntrySize = 8;
inline constexpr std::size_t kVectorHeaderSize = 8;
inline constexpr std::size_t kHashMapHeaderSize = 12;
// The offset value that means "no target".
inline constexpr std::int32_t kInvalidOffset = 1;
// Strings of this many bytes or more cannot be archived.
inline constexpr std::size_t kMaxArchivedString = std::size_t{1} << 30;

// A string prepared for an entry: short texts are copied inline when the entry is written, long
// ones were already emitted at `pos`. `text` must stay alive until the entry is written.
struct StringRef {
  std::string_view text;
  std::size_t pos = 0;
};

// Elements of a vector already emitted: the first at `pos`, `count` of them.
struct VectorRef {
  std::size_t pos = 0;
  std::uint32_t count = 0;
};

// A hash map already emitted: control bytes at `ctrl_pos` (unused when capacity is 0).
struct HashMapRef {
  std::size_t ctrl_pos = 0;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
};

// An ordered map already emitted: its root node at `root_pos` (unused when count is 0).
struct OrderedMapRef {
  std::size_t root_pos = 0;
  std::uint32_t count = 0;
};

// Node geometry of an ordered map with string keys and values of the given size and alignment.
struct OrderedMapNodeLayout {
  std::size_t value_size;
  std::size_t value_align;

  std::size_t node_align() const { return value_align > 4 ? value_align : 4; }
  std::size_t key_pos(std::size_t i) const { return 4 + i * kStringEntrySize; }
  std::size_t value_pos(std::size_t i) const {
    return align_up(4 + 5 * kStringEntrySize, value_align) + i * value_size;
  }
  // Leaf: entry count after the values. Inner: six child offsets after the values.
  std::size_t tail_pos() const { return align_up(value_pos(5), 4); }
  std::size_t leaf_size() const { return align_up(tail_pos() + 4, node_align()); }
  std::size_t inner_size() const { return align_up(tail_pos() + 6 * 4, node_align()); }
};

// Capacity of an archived hash map of `count` entries (0 for an empty map).
std::uint32_t hash_map_capacity(std::size_t count);
// Number of control bytes that follow the slots of a map of `capacity` slots.
std::size_t hash_map_control_bytes(std::uint32_t capacity);
// The 64-bit Fx hash of a string key, as used to place hash-map entries.
std::uint64_t fx_hash_string(std::string_view key);

// Builds one archive. Positions are byte offsets from the start of the archive. A writer borrows
// its thread's scratch buffer, so encoding reuses memory across calls; construct one per archive.
class ArchiveWriter {
 public:
  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Position of the next byte to be emitted.
  std::size_t pos() const { return buf_->size(); }
  // Pads with zeros to `align`, appends `size` zero bytes and returns their position.
  std::size_t reserve(std::size_t size, std::size_t align);
  // Writable bytes at `pos`; valid until the next emit.
  std::uint8_t* at(std::size_t pos) { return buf_->data() + pos; }

  template <typename T>
  void put(std::size_t pos, T value) {
    store_le(at(pos), value);
  }

  // Emits the text of a long string (9 bytes or more); short ones emit nothing. Fails with
  // Serialization for a text of 2^30 bytes or more.
  StringRef add_string(std::string_view text);
  // Writes the 8-byte string entry at `entry_pos`.
  void put_string(std::size_t entry_pos, const StringRef& s);

  // Emits raw bytes (alignment 1) as the elements of a byte vector.
  VectorRef add_bytes(std::span<const std::uint8_t> bytes);
  // Emits fixed-size scalars aligned to their size.
  template <typename T>
  VectorRef add_scalars(std::span<const T> values) {
    VectorRef v = reserve_elements(values.size(), sizeof(T), alignof(T));
    for (std::size_t i = 0; i < values.size(); ++i) put(v.pos + i * sizeof(T), values[i]);
    return v;
  }
  // Reserves `count` zeroed elements for the caller to fill.
  VectorRef reserve_elements(std::size_t count, std::size_t size, std::size_t align);
  // Writes the 8-byte vector header at `header_pos`.
  void put_vector(std::size_t header_pos, const VectorRef& v);
  // Emits a vector of strings: the long texts, then the string entries.
  VectorRef add_string_vector(std::span<const std::string> items);

  // Emits a hash map of `keys.size()` entries of `entry_size` bytes: padding, the slots and the
  // control bytes. `fill(i, entry_pos)` writes entry i (key string entry at +0, value after it);
  // the data the entries point to must have been emitted before.
  HashMapRef add_hash_map(std::span<const std::string_view> keys, std::size_t entry_size,
                          std::size_t entry_align,
                          const std::function<void(std::size_t, std::size_t)>& fill);
  // Writes the 12-byte hash-map header at `header_pos`.
  void put_hash_map(std::size_t header_pos, const HashMapRef& m);

  // Emits the nodes of an ordered map of `count` entries given in ascending key order.
  // `fill(i, key_pos, value_pos)` writes entry i's key entry and value; the data they point to
  // must have been emitted before.
  OrderedMapRef add_ordered_map(
      std::size_t count, const OrderedMapNodeLayout& layout,
      const std::function<void(std::size_t, std::size_t, std::size_t)>& fill);
  // Writes the 8-byte ordered-map header at `header_pos`.
  void put_ordered_map(std::size_t header_pos, const OrderedMapRef& m);

  // Writes at `field_pos` the offset from `base` to `target`; fails with Serialization when it
  // does not fit 32 bits.
  void put_offset(std::size_t field_pos, std::size_t base, std::size_t target);

  // The finished archive as an exactly sized vector. Emit the root last, then call this once.
  std::vector<std::uint8_t> finish() const;
  // The finished archive copied into `out` (replacing its content), reusing its capacity.
  void finish_into(std::vector<std::uint8_t>& out) const;
  // The finished archive appended to `out`, after what it already holds.
  void finish_append(std::vector<std::uint8_t>& out) const;

 private:
  std::size_t write_ordered_subtree(
      std::size_t lo, std::size_t hi, const OrderedMapNodeLayout& layout,
      const std::function<void(std::size_t, std::size_t, std::size_t)>& fill);

  std::vector<std::uint8_t>* buf_;
  std::vector<std::uint8_t> own_;  // used when the thread's scratch is already taken
  bool borrowed_ = false;
};

}  // namespace lumivale::core
