#include "server/registry/plan_cache.h"

#include <limits>
#include <mutex>

namespace lumivale::server::registry {

PlanCache::Plan PlanCache::get(std::string_view text, std::uint64_t schema_generation) const {
  std::shared_lock lock(mutex_);
  if (entries_.empty()) return nullptr;
  auto it = entries_.find(text);
  if (it == entries_.end() || it->second.schema_generation != schema_generation) return nullptr;
  it->second.last_used.store(tick_.fetch_add(1, std::memory_order_relaxed),
                             std::memory_order_relaxed);
  return it->second.plan;
}

void PlanCache::insert(std::string_view text, Plan plan, std::uint64_t schema_generation) {
  std::unique_lock lock(mutex_);
  const std::uint64_t tick = tick_.fetch_add(1, std::memory_order_relaxed);
  auto it = entries_.find(text);
  if (it == entries_.end()) {
    if (entries_.size() >= kPlanCacheCapacity) {
      auto oldest = entries_.begin();
      std::uint64_t oldest_tick = std::numeric_limits<std::uint64_t>::max();
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        const std::uint64_t used = e->second.last_used.load(std::memory_order_relaxed);
        if (used < oldest_tick) {
          oldest_tick = used;
          oldest = e;
        }
      }
      entries_.erase(oldest);
    }
    it = entries_.try_emplace(std::string(text)).first;
  }
  it->second.plan = std::move(plan);
  it->second.schema_generation = schema_generation;
  it->second.last_used.store(tick, std::memory_order_relaxed);
}

std::size_t PlanCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace lumivale::server::registry
