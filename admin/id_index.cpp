// Linear probing at most half full; a 64-bit multiply-mix hash over 8-byte words. Bit 0 of a
// stored hash marks the slot used, so the probe starts from the bits above it.
#include "admin/id_index.h"

namespace lumivale::admin {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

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

bool IdIndex::matches(const Slot& slot, std::uint64_t hash, std::string_view text) const {
  if (slot.hash != hash || slot.length != text.size()) return false;
  if (text.size() <= 8) return slot.text == inline_bytes(text);
  return std::memcmp(arena_.data() + slot.text, text.data(), text.size()) == 0;
}

std::optional<std::uint32_t> IdIndex::find(std::string_view text) const {
  const std::uint64_t hash = hash_of(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (hash >> 1) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return std::nullopt;
    if (matches(slot, hash, text)) return slot.node;
  }
}

void IdIndex::insert_or_assign(std::string_view text, std::uint32_t node) {
  const std::uint64_t hash = hash_of(text);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (hash >> 1) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0) break;
    if (matches(slot, hash, text)) {
      slot.node = node;
      return;
    }
  }
  if (2 * (size_ + 1) > slots_.size()) grow();
  mask = slots_.size() - 1;
  std::size_t i = (hash >> 1) & mask;
  while (slots_[i].hash != 0) i = (i + 1) & mask;
  Slot& slot = slots_[i];
  slot.hash = hash;
  slot.length = static_cast<std::uint32_t>(text.size());
  slot.node = node;
  if (text.size() <= 8) {
    slot.text = inline_bytes(text);
  } else {
    slot.text = arena_.size();
    arena_.append(text);
  }
  ++size_;
}

void IdIndex::reserve(std::size_t entries) {
  std::size_t slots = slots_.size();
  while (slots < 2 * entries) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

void IdIndex::grow() { rehash(slots_.size() * 2); }

void IdIndex::rehash(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.hash == 0) continue;
    std::size_t i = (s.hash >> 1) & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace lumivale::admin
