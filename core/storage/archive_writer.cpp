#include "core/storage/archive_writer.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kFxSeed = 0x517CC1B727220A95ULL;
constexpr std::size_t kScratchStart = 2048;

struct Scratch {
  std::vector<std::uint8_t> buf;
  bool in_use = false;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

inline std::uint64_t fx_step(std::uint64_t hash, std::uint64_t word) {
  return (std::rotl(hash, 5) ^ word) * kFxSeed;
}

}  // namespace

std::uint32_t hash_map_capacity(std::size_t count) {
  if (count == 0) return 0;
  return static_cast<std::uint32_t>(std::max(count * 8 / 7, count + 1));
}

std::size_t hash_map_control_bytes(std::uint32_t capacity) { return align_up(capacity, 16) + 15; }

std::uint64_t fx_hash_string(std::string_view key) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
  std::size_t n = key.size();
  std::uint64_t h = 0;
  while (n >= 8) {
    h = fx_step(h, load_u64(p));
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    h = fx_step(h, load_u32(p));
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    h = fx_step(h, load_u16(p));
    p += 2;
    n -= 2;
  }
  if (n >= 1) h = fx_step(h, *p);
  return fx_step(h, 0xFF);
}

ArchiveWriter::ArchiveWriter() {
  Scratch& s = thread_scratch();
  if (s.in_use) {
    buf_ = &own_;
  } else {
    s.in_use = true;
    borrowed_ = true;
    buf_ = &s.buf;
    buf_->clear();
    if (buf_->capacity() < kScratchStart) buf_->reserve(kScratchStart);
  }
}

ArchiveWriter::~ArchiveWriter() {
  if (borrowed_) thread_scratch().in_use = false;
}

std::size_t ArchiveWriter::reserve(std::size_t size, std::size_t align) {
  std::size_t start = align_up(buf_->size(), align);
  buf_->resize(start + size, 0);
  return start;
}

namespace {

// A short text is stored in its entry unless the reader would take it for something else: a
// first byte 0x80-0xBF marks the out-of-line form, and 0xFF ends an inline text. Such texts
// (not UTF-8, but names and values read from outside can hold them) go out of line.
bool fits_inline(std::string_view text) {
  if (text.size() > 8) return false;
  if (!text.empty()) {
    const auto first = static_cast<std::uint8_t>(text.front());
    if (first >= 0x80 && first <= 0xBF) return false;
  }
  return text.find('\xFF') == std::string_view::npos;
}

}  // namespace

StringRef ArchiveWriter::add_string(std::string_view text) {
  if (text.size() >= kMaxArchivedString) {
    throw GraphError(GraphError::Serialization{"string of " + std::to_string(text.size()) +
                                               " bytes is too long to archive"});
  }
  if (fits_inline(text)) return StringRef{text, 0};
  std::size_t at_pos = reserve(text.size(), 1);
  std::copy(text.begin(), text.end(), buf_->begin() + static_cast<std::ptrdiff_t>(at_pos));
  return StringRef{text, at_pos};
}

void ArchiveWriter::put_string(std::size_t entry_pos, const StringRef& s) {
  std::uint8_t* e = at(entry_pos);
  if (fits_inline(s.text)) {
    std::fill(e, e + 8, std::uint8_t{0xFF});
    std::copy(s.text.begin(), s.text.end(), e);
    return;
  }
  auto len = static_cast<std::uint32_t>(s.text.size());
  store_u32(e, 0x80 + (len % 64) + (len / 64) * 256);
  put_offset(entry_pos + 4, entry_pos, s.pos);
}

VectorRef ArchiveWriter::add_bytes(std::span<const std::uint8_t> bytes) {
  VectorRef v = reserve_elements(bytes.size(), 1, 1);
  std::copy(bytes.begin(), bytes.end(), buf_->begin() + static_cast<std::ptrdiff_t>(v.pos));
  return v;
}

VectorRef ArchiveWriter::reserve_elements(std::size_t count, std::size_t size, std::size_t align) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    throw GraphError(GraphError::Serialization{"vector of " + std::to_string(count) +
                                               " elements is too long to archive"});
  }
  return VectorRef{reserve(count * size, align), static_cast<std::uint32_t>(count)};
}

void ArchiveWriter::put_vector(std::size_t header_pos, const VectorRef& v) {
  put_offset(header_pos, header_pos, v.pos);
  put<std::uint32_t>(header_pos + 4, v.count);
}

VectorRef ArchiveWriter::add_string_vector(std::span<const std::string> items) {
  std::vector<StringRef> refs;
  refs.reserve(items.size());
  for (const std::string& item : items) refs.push_back(add_string(item));
  VectorRef v = reserve_elements(items.size(), kStringEntrySize, 4);
  for (std::size_t i = 0; i < refs.size(); ++i) put_string(v.pos + i * kStringEntrySize, refs[i]);
  return v;
}

HashMapRef ArchiveWriter::add_hash_map(std::span<const std::string_view> keys,
                                       std::size_t entry_size, std::size_t entry_align,
                                       const std::function<void(std::size_t, std::size_t)>& fill) {
  if (keys.empty()) return HashMapRef{};
  const std::uint32_t capacity = hash_map_capacity(keys.size());
  const std::size_t probe_width = align_up(capacity, 16);
  const std::size_t ctrl_count = hash_map_control_bytes(capacity);
  const std::size_t mask = std::bit_ceil(ctrl_count) - 1;
  const std::size_t extra = ctrl_count - capacity;

  const std::size_t slots_pos = reserve(std::size_t{capacity} * entry_size, entry_align);
  const std::size_t ctrl_pos = reserve(ctrl_count, 1);
  std::uint8_t* ctrl = at(ctrl_pos);
  std::fill(ctrl, ctrl + ctrl_count, std::uint8_t{0xFF});

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t hash = fx_hash_string(keys[i]);
    const auto h2 = static_cast<std::uint8_t>(hash >> 57);
    std::size_t p = hash % capacity;
    std::size_t stride = 0;
    std::size_t found = ctrl_count;
    for (;;) {
      if (p < probe_width) {
        for (std::size_t j = 0; j < 16; ++j) {
          if (ctrl[p + j] == 0xFF) {
            found = p + j;
            break;
          }
        }
        if (found != ctrl_count) break;
      }
      stride += 16;
      p = (p + stride) & mask;
    }
    const std::size_t slot = found % capacity;
    ctrl[slot] = h2;
    if (slot < extra) ctrl[slot + capacity] = h2;
    fill(i, ctrl_pos - (slot + 1) * entry_size);
  }
  (void)slots_pos;
  return HashMapRef{ctrl_pos, static_cast<std::uint32_t>(keys.size()), capacity};
}

void ArchiveWriter::put_hash_map(std::size_t header_pos, const HashMapRef& m) {
  if (m.capacity == 0) {
    put<std::int32_t>(header_pos, kInvalidOffset);
  } else {
    put_offset(header_pos, header_pos, m.ctrl_pos);
  }
  put<std::uint32_t>(header_pos + 4, m.count);
  put<std::uint32_t>(header_pos + 8, m.capacity);
}

OrderedMapRef ArchiveWriter::add_ordered_map(
    std::size_t count, const OrderedMapNodeLayout& layout,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& fill) {
  if (count == 0) return OrderedMapRef{};
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    throw GraphError(GraphError::Serialization{"map of " + std::to_string(count) +
                                               " entries is too large to archive"});
  }
  return OrderedMapRef{write_ordered_subtree(0, count, layout, fill),
                       static_cast<std::uint32_t>(count)};
}

// Writes entries [lo, hi) as a subtree and returns its node position. Leaves take up to five
// entries; an inner node takes five and spreads the rest evenly over its six children, so every
// inner node is full and the in-order walk yields the entries in order.
std::size_t ArchiveWriter::write_ordered_subtree(
    std::size_t lo, std::size_t hi, const OrderedMapNodeLayout& layout,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& fill) {
  const std::size_t n = hi - lo;
  if (n <= 5) {
    std::size_t node = reserve(layout.leaf_size(), layout.node_align());
    put<std::uint8_t>(node, 0);
    for (std::size_t i = 0; i < n; ++i) {
      fill(lo + i, node + layout.key_pos(i), node + layout.value_pos(i));
    }
    put<std::uint32_t>(node + layout.tail_pos(), static_cast<std::uint32_t>(n));
    return node;
  }
  const std::size_t rest = n - 5;
  std::size_t child_lo[6], child_hi[6], entry_at[5];
  std::size_t cursor = lo;
  for (std::size_t c = 0; c < 6; ++c) {
    std::size_t size = rest / 6 + (c < rest % 6 ? 1 : 0);
    child_lo[c] = cursor;
    child_hi[c] = cursor + size;
    cursor += size;
    if (c < 5) entry_at[c] = cursor++;
  }
  std::size_t child_pos[6];
  for (std::size_t c = 0; c < 6; ++c) {
    child_pos[c] = child_lo[c] == child_hi[c]
                       ? 0
                       : write_ordered_subtree(child_lo[c], child_hi[c], layout, fill);
  }
  std::size_t node = reserve(layout.inner_size(), layout.node_align());
  put<std::uint8_t>(node, 1);
  for (std::size_t i = 0; i < 5; ++i) {
    fill(entry_at[i], node + layout.key_pos(i), node + layout.value_pos(i));
  }
  for (std::size_t c = 0; c < 6; ++c) {
    std::size_t field = node + layout.tail_pos() + 4 * c;
    if (child_lo[c] == child_hi[c]) {
      put<std::int32_t>(field, kInvalidOffset);
    } else {
      put_offset(field, field, child_pos[c]);
    }
  }
  return node;
}

void ArchiveWriter::put_ordered_map(std::size_t header_pos, const OrderedMapRef& m) {
  if (m.count == 0) {
    put<std::int32_t>(header_pos, kInvalidOffset);
  } else {
    put_offset(header_pos, header_pos, m.root_pos);
  }
  put<std::uint32_t>(header_pos + 4, m.count);
}

void ArchiveWriter::put_offset(std::size_t field_pos, std::size_t base, std::size_t target) {
  const auto diff = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(base);
  if (diff < std::numeric_limits<std::int32_t>::min() ||
      diff > std::numeric_limits<std::int32_t>::max()) {
    throw GraphError(GraphError::Serialization{"relative offset " + std::to_string(diff) +
                                               " does not fit 32 bits"});
  }
  put<std::int32_t>(field_pos, static_cast<std::int32_t>(diff));
}

std::vector<std::uint8_t> ArchiveWriter::finish() const {
  return std::vector<std::uint8_t>(buf_->begin(), buf_->end());
}

void ArchiveWriter::finish_into(std::vector<std::uint8_t>& out) const {
  out.assign(buf_->begin(), buf_->end());
}

void ArchiveWriter::finish_append(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), buf_->begin(), buf_->end());
}

}  // namespace lumivale::core
