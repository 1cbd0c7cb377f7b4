// Where a record lies in a database file: page and slot. The graph layer only carries it from the
// decoder to the location maps the file layer keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/id_map.h"

namespace lumivale::core {

struct RecordLocation {
  std::uint64_t page_id = 0;
  std::uint16_t slot = 0;
  bool operator==(const RecordLocation&) const = default;
};

// Record id to location, for every record of a file. Ids are mostly dense (0 up to about the
// number of records), so they index a flat array of 8-byte packed locations (page id in the high
// 48 bits, slot in the low 16); an id far beyond the count goes to a hash map instead, so a few
// large ids cannot size the array by themselves. Page ids must stay below 2^48 - 1.
class RecordLocationMap {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Room for ids 0 to n - 1 without growing.
  void reserve(std::size_t n) { dense_.reserve(n); }

  std::optional<RecordLocation> find(std::uint64_t id) const {
    if (id < dense_.size()) {
      if (dense_[id] == kAbsent) return std::nullopt;
      return unpack(dense_[id]);
    }
    if (sparse_.empty()) return std::nullopt;
    const RecordLocation* loc = sparse_.find(id);
    return loc == nullptr ? std::nullopt : std::optional(*loc);
  }

  // True when the id was not stored before.
  bool insert_or_assign(std::uint64_t id, RecordLocation loc) {
    if (id >= dense_.size() && id <= dense_bound()) {
      // Grown at least by half, so that ids arriving in order cost amortised constant time.
      const std::size_t want = std::max<std::size_t>(id + 1, dense_.size() + dense_.size() / 2);
      dense_.resize(std::min<std::size_t>(want, dense_bound() + 1), kAbsent);
      // Entries of the hash map that the array now covers move into it.
      if (!sparse_.empty()) move_covered();
    }
    if (id < dense_.size()) {
      const bool fresh = dense_[id] == kAbsent;
      dense_[id] = pack(loc);
      count_ += fresh ? 1 : 0;
      return fresh;
    }
    const bool fresh = sparse_.insert_or_assign(id, loc);
    count_ += fresh ? 1 : 0;
    return fresh;
  }

  // True when the id was stored.
  bool erase(std::uint64_t id) {
    if (id < dense_.size()) {
      if (dense_[id] == kAbsent) return false;
      dense_[id] = kAbsent;
      --count_;
      return true;
    }
    if (!sparse_.erase(id)) return false;
    --count_;
    return true;
  }

  // Every (id, location), the array's in id order first.
  template <class F>
  void for_each(F f) const {
    for (std::size_t id = 0; id < dense_.size(); ++id) {
      if (dense_[id] != kAbsent) f(std::uint64_t{id}, unpack(dense_[id]));
    }
    for (const auto& [id, loc] : sparse_) f(id, loc);
  }

 private:
  static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
  static std::uint64_t pack(RecordLocation loc) { return loc.page_id << 16 | loc.slot; }
  static RecordLocation unpack(std::uint64_t v) {
    return RecordLocation{v >> 16, static_cast<std::uint16_t>(v & 0xFFFF)};
  }
  // The largest id the array may grow to hold: four times the count, as for the store's dense
  // tables.
  std::uint64_t dense_bound() const { return 4 * std::uint64_t{count_} + 1024; }
  void move_covered() {
    std::vector<std::uint64_t> covered;
    for (const auto& [id, loc] : sparse_) {
      if (id < dense_.size()) {
        dense_[id] = pack(loc);
        covered.push_back(id);
      }
    }
    for (std::uint64_t id : covered) sparse_.erase(id);
  }

  std::vector<std::uint64_t> dense_;
  IdMap<RecordLocation> sparse_;
  std::size_t count_ = 0;
};

}  // namespace lumivale::core
