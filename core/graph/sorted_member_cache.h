// Member lists of labels and relationship types in ascending id order. The member sets are hashed;
// scans hand ids out in order, so each set is sorted once and its list reused until it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/graph/id_bits.h"

namespace lumivale::core {

class SortedMemberCache {
 public:
  SortedMemberCache() = default;
  // Copies and moves start empty (and a moved-from cache is emptied): lists are rebuilt on demand
  // from the sets they mirror.
  SortedMemberCache(const SortedMemberCache&) {}
  SortedMemberCache(SortedMemberCache&& other) noexcept { other.clear(); }
  SortedMemberCache& operator=(const SortedMemberCache& other);
  SortedMemberCache& operator=(SortedMemberCache&& other) noexcept;

  // The ids of `members` (the set of `key`) in ascending order. Safe to call from several readers.
  std::vector<std::uint64_t> sorted(std::uint32_t key, const IdBits& members) const;
  // Drops the list of `key`; every change to that key's set must call it.
  void forget(std::uint32_t key);
  void clear() noexcept;

 private:
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> lists_;
  // Lets writers skip the lock while nothing is cached (bulk loads before any scan).
  mutable std::atomic<std::size_t> cached_{0};
};

}  // namespace lumivale::core
