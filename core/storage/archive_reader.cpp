#include "core/storage/archive_reader.h"

#include <string>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

// Deeper trees than this cannot come from a writer (a node holds at least one entry and inner
// nodes five), so deeper links are damage, not data.
constexpr int kMaxOrderedMapDepth = 24;

}  // namespace

std::size_t archive_root(std::span<const std::uint8_t> bytes, std::size_t root_size) {
  return bytes.size() < root_size ? 0 : bytes.size() - root_size;
}

std::size_t ArchiveReader::root(std::size_t root_size) const {
  std::size_t pos = archive_root(bytes_, root_size);
  require(pos, root_size, "root");
  return pos;
}

void ArchiveReader::fail_bounds(std::size_t pos, std::size_t len, std::string_view what) const {
  fail(std::string(what) + " at " + std::to_string(pos) + " (" + std::to_string(len) +
       " bytes) reaches beyond the archive of " + std::to_string(bytes_.size()) + " bytes");
}

void ArchiveReader::fail_offset(std::int32_t offset, std::size_t field_pos) const {
  fail("offset " + std::to_string(offset) + " at " + std::to_string(field_pos) +
       " points outside the archive");
}

void ArchiveReader::fail(std::string_view what) const {
  throw GraphError(GraphError::Serialization{std::string(context_) + ": " + std::string(what)});
}

std::string_view ArchiveReader::read_string(std::size_t entry_pos) const {
  require(entry_pos, kStringEntrySize, "string entry");
  const std::uint8_t* e = bytes_.data() + entry_pos;
  const std::uint8_t first = e[0];
  if (first >= 0x80 && first <= 0xBF) {
    const std::size_t len = std::size_t{load_u32(e) >> 8} * 64 + (first % 64);
    const std::size_t at = target(entry_pos + 4, entry_pos);
    require(at, len, "string text");
    return std::string_view(reinterpret_cast<const char*>(bytes_.data() + at), len);
  }
  std::size_t len = 0;
  while (len < 8 && e[len] != 0xFF) ++len;
  return std::string_view(reinterpret_cast<const char*>(e), len);
}

VectorView ArchiveReader::read_vector(std::size_t header_pos, std::size_t element_size) const {
  require(header_pos, kVectorHeaderSize, "vector header");
  const std::uint32_t count = read<std::uint32_t>(header_pos + 4);
  if (count == 0) return VectorView{};
  const std::size_t at = target(header_pos, header_pos);
  const std::uint64_t len = std::uint64_t{count} * element_size;
  if (len > bytes_.size() - at) {
    fail("vector of " + std::to_string(count) + " elements at " + std::to_string(at) +
         " reaches beyond the archive");
  }
  return VectorView{at, count};
}

std::vector<std::string> ArchiveReader::read_string_vector(std::size_t header_pos) const {
  VectorView v = read_vector(header_pos, kStringEntrySize);
  std::vector<std::string> out;
  out.reserve(v.count);
  for (std::uint32_t i = 0; i < v.count; ++i) {
    out.emplace_back(read_string(v.pos + std::size_t{i} * kStringEntrySize));
  }
  return out;
}

std::span<const std::uint8_t> ArchiveReader::read_bytes(std::size_t header_pos) const {
  VectorView v = read_vector(header_pos, 1);
  return bytes_.subspan(v.pos, v.count);
}

std::vector<std::size_t> ArchiveReader::read_hash_map(std::size_t header_pos,
                                                      std::size_t entry_size) const {
  require(header_pos, kHashMapHeaderSize, "hash map header");
  const std::uint32_t count = read<std::uint32_t>(header_pos + 4);
  const std::uint32_t capacity = read<std::uint32_t>(header_pos + 8);
  std::vector<std::size_t> slots;
  if (capacity == 0) {
    if (count != 0) fail("hash map of " + std::to_string(count) + " entries has no slots");
    return slots;
  }
  if (count >= capacity) fail("hash map count exceeds its capacity");
  const std::size_t ctrl = target(header_pos, header_pos);
  require(ctrl, hash_map_control_bytes(capacity), "hash map control bytes");
  if (std::uint64_t{capacity} * entry_size > ctrl) fail("hash map slots reach before the archive");
  for (std::uint32_t i = 0; i < capacity; ++i) {
    if (bytes_[ctrl + i] < 0x80) slots.push_back(ctrl - (std::size_t{i} + 1) * entry_size);
  }
  if (slots.size() != count) fail("hash map count does not match its used slots");
  return slots;
}

std::vector<std::pair<std::size_t, std::size_t>> ArchiveReader::read_ordered_map(
    std::size_t header_pos, const OrderedMapNodeLayout& layout) const {
  require(header_pos, kVectorHeaderSize, "map header");
  const std::uint32_t count = read<std::uint32_t>(header_pos + 4);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (count == 0) return out;
  // Each node holds at least one entry, so a count beyond what the bytes can hold is damage.
  if (count > bytes_.size() / layout.leaf_size() * 5) fail("map count exceeds the archive");
  out.reserve(count);
  walk_ordered_node(target(header_pos, header_pos), layout, 0, count, out);
  if (out.size() != count) fail("map count does not match its nodes");
  return out;
}

void ArchiveReader::walk_ordered_node(std::size_t node, const OrderedMapNodeLayout& layout,
                                      int depth, std::uint32_t count,
                                      std::vector<std::pair<std::size_t, std::size_t>>& out) const {
  if (depth > kMaxOrderedMapDepth) fail("map nodes nest too deeply");
  const std::uint8_t kind = read<std::uint8_t>(node);
  if (kind == 0) {
    require(node, layout.leaf_size(), "map leaf");
    const std::uint32_t used = read<std::uint32_t>(node + layout.tail_pos());
    if (used < 1 || used > 5) fail("map leaf holds " + std::to_string(used) + " entries");
    if (out.size() + used > count) fail("map holds more entries than its count");
    for (std::uint32_t i = 0; i < used; ++i) {
      out.emplace_back(node + layout.key_pos(i), node + layout.value_pos(i));
    }
    return;
  }
  if (kind != 1) fail("map node of unknown kind " + std::to_string(kind));
  require(node, layout.inner_size(), "map node");
  for (std::size_t c = 0; c < 6; ++c) {
    const std::size_t field = node + layout.tail_pos() + 4 * c;
    if (read<std::int32_t>(field) != kInvalidOffset) {
      walk_ordered_node(target(field, field), layout, depth + 1, count, out);
    }
    if (c < 5) {
      if (out.size() + 1 > count) fail("map holds more entries than its count");
      out.emplace_back(node + layout.key_pos(c), node + layout.value_pos(c));
    }
  }
}

}  // namespace lumivale::core
