// Sorted member lists, kept until their set changes.
#include "core/graph/sorted_member_cache.h"

#include <algorithm>

namespace lumivale::core {

SortedMemberCache& SortedMemberCache::operator=(const SortedMemberCache& other) {
  if (this != &other) clear();
  return *this;
}

SortedMemberCache& SortedMemberCache::operator=(SortedMemberCache&& other) noexcept {
  if (this != &other) {
    clear();
    other.clear();
  }
  return *this;
}

std::vector<std::uint64_t> SortedMemberCache::sorted(std::uint32_t key,
                                                     const IdBits& members) const {
  std::lock_guard lock(mutex_);
  if (auto it = lists_.find(key); it != lists_.end()) return it->second;
  // The set hands its ids out in ascending order already.
  std::vector<std::uint64_t> ids;
  ids.reserve(members.size());
  for (std::uint64_t id : members) ids.push_back(id);
  const std::vector<std::uint64_t>& kept =
      lists_.insert_or_assign(key, std::move(ids)).first->second;
  cached_.store(lists_.size(), std::memory_order_release);
  return kept;
}

void SortedMemberCache::forget(std::uint32_t key) {
  if (cached_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(mutex_);
  lists_.erase(key);
  cached_.store(lists_.size(), std::memory_order_release);
}

void SortedMemberCache::clear() noexcept {
  std::lock_guard lock(mutex_);
  lists_.clear();
  cached_.store(0, std::memory_order_release);
}

}  // namespace lumivale::core
