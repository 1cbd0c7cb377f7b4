// Linear probing at most half full; a 64-bit multiply-mix hash over 8-byte words. The top bits
// choose the table, the bits below them the slot; bit 0 of a stored hash marks the slot used.
#include "admin/id_index.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>

#include "core/graph/parallel_jobs.h"

namespace lumivale::admin {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
constexpr std::size_t kInitialSlots = 64;  // a power of two

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

std::size_t first_slot(std::uint64_t hash, std::size_t mask) { return (hash >> 1) & mask; }

}  // namespace

IdIndex::IdIndex() {
  for (Table& t : tables_) t.slots.resize(kInitialSlots);
}

std::uint64_t IdIndex::hash_of(std::string_view text) {
  std::uint64_t h = text.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + i, text.size() - i);
    h = (h ^ w) * kMul;
  }
  return mix(h) | 1;
}

bool IdIndex::Table::matches(const Slot& slot, std::uint64_t hash, std::string_view text) const {
  if (slot.hash != hash || slot.length != text.size()) return false;
  if (text.size() <= 8) return slot.text == inline_bytes(text);
  return std::memcmp(arena.data() + slot.text, text.data(), text.size()) == 0;
}

std::optional<std::uint32_t> IdIndex::find_hashed(std::uint64_t hash, std::string_view text) const {
  const Table& t = tables_[table_of(hash)];
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = first_slot(hash, mask);; i = (i + 1) & mask) {
    const Slot& slot = t.slots[i];
    if (slot.hash == 0) return std::nullopt;
    if (t.matches(slot, hash, text)) return slot.node;
  }
}

void IdIndex::insert_hashed(std::uint64_t hash, std::string_view text, std::uint32_t node) {
  if (!numbers_.empty()) numbers_.clear();  // it would no longer agree
  Table& t = tables_[table_of(hash)];
  std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = first_slot(hash, mask);; i = (i + 1) & mask) {
    Slot& slot = t.slots[i];
    if (slot.hash == 0) break;
    if (t.matches(slot, hash, text)) {
      slot.node = node;
      return;
    }
  }
  if (2 * (t.size + 1) > t.slots.size()) t.rehash(t.slots.size() * 2);
  mask = t.slots.size() - 1;
  std::size_t i = first_slot(hash, mask);
  while (t.slots[i].hash != 0) i = (i + 1) & mask;
  Slot& slot = t.slots[i];
  slot.hash = hash;
  slot.length = static_cast<std::uint32_t>(text.size());
  slot.node = node;
  if (text.size() <= 8) {
    slot.text = inline_bytes(text);
  } else {
    slot.text = t.arena.size();
    t.arena.append(text);
  }
  ++t.size;
}

std::size_t IdIndex::size() const {
  std::size_t n = 0;
  for (const Table& t : tables_) n += t.size;
  return n;
}

void IdIndex::reserve_more(std::size_t entries) {
  // A little slack: the texts never spread perfectly evenly.
  const std::size_t per_table = entries / kTables + entries / (8 * kTables) + 16;
  for (Table& t : tables_) {
    std::size_t slots = t.slots.size();
    while (slots < 2 * (t.size + per_table)) slots *= 2;
    if (slots != t.slots.size()) t.rehash(slots);
  }
}

void IdIndex::index_numbers() {
  numbers_.clear();
  // The text of a slot, when it can be a number (at most nine bytes).
  auto number_in = [](const Table& t, const Slot& s) -> std::optional<std::uint64_t> {
    if (s.hash == 0 || s.length > 9) return std::nullopt;
    if (s.length <= 8) {
      char bytes[8];
      std::memcpy(bytes, &s.text, 8);
      return number_of(std::string_view(bytes, s.length));
    }
    return number_of(std::string_view(t.arena.data() + s.text, s.length));
  };
  std::atomic<std::uint64_t> largest{0};
  std::atomic<std::size_t> count{0};
  std::atomic<bool> usable{true};
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, kTables, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        std::uint64_t high = 0;
                        std::size_t n = 0;
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          for (const Slot& s : tables_[i].slots) {
                            const std::optional<std::uint64_t> v = number_in(tables_[i], s);
                            if (!v) continue;
                            if (s.node == kNoNode) usable.store(false, std::memory_order_relaxed);
                            high = std::max(high, *v);
                            ++n;
                          }
                        }
                        std::uint64_t seen = largest.load(std::memory_order_relaxed);
                        while (high > seen && !largest.compare_exchange_weak(seen, high)) {
                        }
                        count.fetch_add(n, std::memory_order_relaxed);
                      });
  // Sparse values would cost more array than they save.
  if (count.load() == 0 || !usable.load() || largest.load() > 4 * count.load() + 1024) return;
  std::vector<std::uint32_t> numbers(largest.load() + 1, kNoNode);
  // A value is one text, held by one slot: no two slots write one element.
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, kTables, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          for (const Slot& s : tables_[i].slots) {
                            if (const auto v = number_in(tables_[i], s)) numbers[*v] = s.node;
                          }
                        }
                      });
  numbers_ = std::move(numbers);
}

void IdIndex::Table::rehash(std::size_t slot_count) {
  std::vector<Slot> old(slot_count);
  old.swap(slots);
  const std::size_t mask = slots.size() - 1;
  for (const Slot& s : old) {
    if (s.hash == 0) continue;
    std::size_t i = first_slot(s.hash, mask);
    while (slots[i].hash != 0) i = (i + 1) & mask;
    slots[i] = s;
  }
}

}  // namespace lumivale::admin
