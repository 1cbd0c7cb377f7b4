#include "cypher/subquery/subquery_plan_cache.h"

#include <unordered_map>
#include <utility>

namespace lumivale::cypher::subquery {

struct SubqueryPlanCache::Map {
  std::unordered_map<ast::SubqueryPlanKey, PlanPtr, ast::SubqueryPlanKeyHash> plans;
};

SubqueryPlanCache::SubqueryPlanCache() : map_(std::make_unique<Map>()) {}
SubqueryPlanCache::~SubqueryPlanCache() = default;

SubqueryPlanCache& SubqueryPlanCache::local() {
  thread_local SubqueryPlanCache cache;
  return cache;
}

PlanPtr SubqueryPlanCache::find(const ast::SubqueryPlanKey& key) const {
  auto it = map_->plans.find(key);
  return it == map_->plans.end() ? nullptr : it->second;
}

void SubqueryPlanCache::insert(ast::SubqueryPlanKey key, PlanPtr plan) {
  auto it = map_->plans.find(key);
  if (it != map_->plans.end()) {
    it->second = std::move(plan);
    return;
  }
  if (map_->plans.size() >= kPlanCacheCapacity) map_->plans.clear();
  map_->plans.emplace(std::move(key), std::move(plan));
}

std::size_t SubqueryPlanCache::size() const { return map_->plans.size(); }
void SubqueryPlanCache::clear() { map_->plans.clear(); }

namespace {
thread_local std::unordered_map<const void*, std::shared_ptr<void>> t_identity;
thread_local std::size_t t_plannings = 0;
}  // namespace

std::shared_ptr<void> find_identity_entry(const void* key) {
  auto it = t_identity.find(key);
  return it == t_identity.end() ? nullptr : it->second;
}

void* peek_identity_entry(const void* key) {
  auto it = t_identity.find(key);
  return it == t_identity.end() ? nullptr : it->second.get();
}

void store_identity_entry(const void* key, std::shared_ptr<void> entry) {
  t_identity[key] = std::move(entry);
}

std::size_t identity_map_size() { return t_identity.size(); }
void clear_identity_map() { t_identity.clear(); }

std::size_t subquery_plannings() { return t_plannings; }
void count_subquery_planning() { ++t_plannings; }

}  // namespace lumivale::cypher::subquery
