// Interner storage and its keyed hash table.
#include "core/interner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/graph/graph_error.h"
#include "platform/random.h"

namespace lumivale::core {
namespace {

// Slot value 0 is empty; otherwise the high half holds the name's hash tag and the low half
// id + 1, so the largest id is 2^32 - 2.
constexpr std::uint64_t kMaxNames = 0xFFFFFFFFull;
constexpr std::uint32_t kInitialSlots = 64;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-1-3: a keyed hash, so names chosen by clients cannot be crafted to collide.
std::uint64_t siphash13(const std::array<std::uint64_t, 2>& key, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
  std::uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
  std::uint64_t v3 = 0x7465646279746573ull ^ key[1];
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t whole = len & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian hosts only, like the byte formats
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(len) << 56;
  for (std::size_t i = whole; i < len; ++i)
    b |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t tag_of(std::uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }

struct SegmentPos {
  int segment;
  std::uint64_t offset;
};

constexpr std::uint64_t kFirstSegmentSize = 64;

SegmentPos segment_of(std::uint32_t id) {
  const std::uint64_t v = std::uint64_t{id} + kFirstSegmentSize;
  const int segment = std::bit_width(v) - 7;  // 7 == bit width of kFirstSegmentSize
  return {segment, v - (kFirstSegmentSize << segment)};
}

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A few names per thread: the same handful of labels and keys is resolved again and again (every
// index seek resolves two), and the keyed hash costs more than a comparison of short texts. The
// place is a cheap function of the name: a clash costs a miss, never a wrong answer.
struct RecentName {
  std::uint64_t serial = 0;
  std::uint32_t id = 0;
};
constexpr std::size_t kRecentNames = 16;
thread_local std::array<RecentName, kRecentNames> t_recent_names{};

std::size_t recent_place(std::string_view name) {
  if (name.empty()) return 0;
  const auto first = static_cast<unsigned char>(name.front());
  const auto last = static_cast<unsigned char>(name.back());
  return (name.size() * 5 + first * 3 + last) & (kRecentNames - 1);
}

}  // namespace

struct Interner::Table {
  explicit Table(std::uint32_t capacity)
      : mask(capacity - 1), slots(std::make_unique<std::atomic<std::uint64_t>[]>(capacity)) {}
  std::uint64_t capacity() const { return std::uint64_t{mask} + 1; }
  std::uint32_t mask;
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots;  // value-initialised: all empty
};

Interner::Interner() : serial_(next_serial()) {
  key_[0] = platform::os_random_u64();
  key_[1] = platform::os_random_u64();
  tables_.push_back(std::make_unique<Table>(kInitialSlots));
  table_.store(tables_.back().get(), std::memory_order_release);
}

Interner::~Interner() = default;

Interner::Interner(const Interner& other) : Interner() {
  const std::uint32_t n = other.size();
  for (std::uint32_t id = 0; id < n; ++id) intern(other.entry(id));
}

Interner& Interner::operator=(const Interner& other) {
  if (this != &other) {
    Interner copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Interner::Interner(Interner&& other) noexcept : serial_(next_serial()) { *this = std::move(other); }

Interner& Interner::operator=(Interner&& other) noexcept {
  if (this == &other) return *this;
  serial_ = next_serial();
  other.serial_ = next_serial();
  key_ = other.key_;
  size_.store(other.size_.load(std::memory_order_relaxed), std::memory_order_release);
  for (int s = 0; s < kSegments; ++s) {
    owned_segments_[s] = std::move(other.owned_segments_[s]);
    segments_[s].store(other.segments_[s].load(std::memory_order_relaxed),
                       std::memory_order_release);
    other.segments_[s].store(nullptr, std::memory_order_relaxed);
  }
  tables_ = std::move(other.tables_);
  retired_ = std::move(other.retired_);
  table_.store(other.table_.load(std::memory_order_relaxed), std::memory_order_release);
  // Leave the source a valid empty interner.
  other.size_.store(0, std::memory_order_relaxed);
  other.tables_.clear();
  other.tables_.push_back(std::make_unique<Table>(kInitialSlots));
  other.table_.store(other.tables_.back().get(), std::memory_order_release);
  return *this;
}

Interner Interner::from_names(std::span<const std::string> names) {
  Interner interner;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (interner.intern(names[i]) != i) {
      throw GraphError(GraphError::InvalidFormat{"name list holds \"" + names[i] + "\" twice"});
    }
  }
  return interner;
}

std::uint64_t Interner::hash(std::string_view name) const { return siphash13(key_, name); }

std::optional<std::uint32_t> Interner::recent(std::string_view name) const {
  const RecentName& r = t_recent_names[recent_place(name)];
  // Only an id this interner issued is remembered under its serial, so entry() may read it.
  if (r.serial == serial_.load(std::memory_order_acquire) && entry(r.id) == name) return r.id;
  return std::nullopt;
}

void Interner::remember(std::string_view name, std::uint32_t id) const {
  t_recent_names[recent_place(name)] = RecentName{serial_.load(std::memory_order_relaxed), id};
}

const std::string& Interner::entry(std::uint32_t id) const {
  const SegmentPos pos = segment_of(id);
  return segments_[pos.segment].load(std::memory_order_acquire)[pos.offset];
}

void Interner::insert_into(Table& table, std::uint64_t hash, std::uint32_t id) {
  std::uint64_t i = hash & table.mask;
  while (table.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & table.mask;
  // Release: a reader that sees the slot also sees the name stored under the id.
  table.slots[i].store(tag_of(hash) | (std::uint64_t{id} + 1), std::memory_order_release);
}

void Interner::grow_table() {
  const Table& old = *tables_.back();
  auto bigger = std::make_unique<Table>(static_cast<std::uint32_t>(old.capacity() * 2));
  const std::uint32_t n = size_.load(std::memory_order_relaxed);
  for (std::uint32_t id = 0; id < n; ++id) insert_into(*bigger, hash(entry(id)), id);
  tables_.push_back(std::move(bigger));
  table_.store(tables_.back().get(), std::memory_order_release);
}

std::uint32_t Interner::intern(std::string_view name) {
  if (const auto id = recent(name)) return *id;
  const std::uint64_t h = hash(name);
  {
    const Table& table = *table_.load(std::memory_order_relaxed);
    for (std::uint64_t i = h & table.mask;; i = (i + 1) & table.mask) {
      const std::uint64_t slot = table.slots[i].load(std::memory_order_relaxed);
      if (slot == 0) break;
      const auto id = static_cast<std::uint32_t>(slot - 1);
      if (tag_of(slot) == tag_of(h) && entry(id) == name) {
        remember(name, id);
        return id;
      }
    }
  }
  const std::uint32_t id = size_.load(std::memory_order_relaxed);
  if (id >= kMaxNames - 1) throw std::length_error("the interner holds 4294967294 names already");
  const SegmentPos pos = segment_of(id);
  if (!owned_segments_[pos.segment]) {
    owned_segments_[pos.segment] =
        std::make_unique<std::string[]>(kFirstSegmentSize << pos.segment);
    segments_[pos.segment].store(owned_segments_[pos.segment].get(), std::memory_order_release);
  }
  std::string& slot = owned_segments_[pos.segment][pos.offset];
  if (slot.capacity() < name.size() && slot.capacity() > std::string().capacity()) {
    // A slot taken back earlier whose text lives on the heap: a racing reader may still be
    // comparing against it, so it is kept rather than freed, and the new room doubles so that a
    // slot retires few texts.
    const std::size_t room = std::max(name.size(), slot.capacity() * 2);
    retired_.push_back(std::move(slot));
    slot = std::string();
    slot.reserve(room);
  }
  slot.assign(name);
  size_.store(id + 1, std::memory_order_release);
  // Keep the load factor at most one half so probes stay short.
  if ((std::uint64_t{id} + 1) * 2 > tables_.back()->capacity()) {
    grow_table();  // re-inserts every id including the new one
  } else {
    insert_into(*tables_.back(), h, id);
  }
  return id;
}

void Interner::truncate(std::uint32_t size) {
  const std::uint32_t issued = size_.load(std::memory_order_relaxed);
  if (size >= issued) return;
  // Names are placed in id order into the first free slot of their probe, and none was ever
  // removed out of order, so the probe of a kept name never passes a slot of a newer one: clearing
  // the newest names' slots leaves the table exactly as it was when they had not been interned.
  Table& table = *tables_.back();
  for (std::uint32_t id = issued; id-- > size;) {
    const std::uint64_t h = hash(entry(id));
    for (std::uint64_t i = h & table.mask;; i = (i + 1) & table.mask) {
      const std::uint64_t slot = table.slots[i].load(std::memory_order_relaxed);
      if (slot == 0) break;
      if (static_cast<std::uint32_t>(slot - 1) == id) {
        table.slots[i].store(0, std::memory_order_release);
        break;
      }
    }
  }
  size_.store(size, std::memory_order_release);
  // Ids remembered by any thread for the names taken back must no longer answer.
  serial_.store(next_serial(), std::memory_order_release);
}

std::optional<std::uint32_t> Interner::lookup(std::string_view name) const {
  if (const auto id = recent(name)) return id;
  const std::uint64_t h = hash(name);
  const Table& table = *table_.load(std::memory_order_acquire);
  for (std::uint64_t i = h & table.mask;; i = (i + 1) & table.mask) {
    const std::uint64_t slot = table.slots[i].load(std::memory_order_acquire);
    if (slot == 0) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(slot - 1);
    if (tag_of(slot) == tag_of(h) && entry(id) == name) {
      remember(name, id);
      return id;
    }
  }
}

std::string_view Interner::name(std::uint32_t id) const {
  if (id >= size()) {
    throw std::out_of_range("name id " + std::to_string(id) + " was never issued");
  }
  return entry(id);
}

std::optional<std::string_view> Interner::try_name(std::uint32_t id) const {
  if (id >= size()) return std::nullopt;
  return std::string_view(entry(id));
}

}  // namespace lumivale::core
