#include "cypher/subquery/subquery_plan_cache.h"

#include <unordered_map>
#include <utility>

namespace lumivale::cypher::subquery {

struct SubqueryPlanCache::Map {
  std::unordered_map<ast::SubqueryPlanKey, PlanPtr, ast::SubqueryPlanKeyHash> plans;
};

SubqueryPlanCache::SubqueryPlanCache() : map_(std::make_unique<Map>()) {}
SubqueryPlanCache::~SubqueryPlanCache() = default;

// The entries, and the last one peeked at: a predicate asks for its own entry once per row.
struct IdentityMap {
  std::unordered_map<const void*, std::shared_ptr<void>> entries;
  const void* last_key = nullptr;
  void* last_entry = nullptr;
};

namespace {

thread_local IdentityMap t_own_identity;
thread_local std::size_t t_own_plannings = 0;
// The state this thread works on: its own, or one lent by the thread waiting for it.
thread_local SubqueryThreadState t_current;

IdentityMap& identity_map() {
  if (t_current.identity == nullptr) t_current.identity = &t_own_identity;
  return *t_current.identity;
}

std::size_t& plannings() {
  if (t_current.plannings == nullptr) t_current.plannings = &t_own_plannings;
  return *t_current.plannings;
}

}  // namespace

SubqueryPlanCache& SubqueryPlanCache::local() {
  thread_local SubqueryPlanCache cache;
  if (t_current.cache == nullptr) t_current.cache = &cache;
  return *t_current.cache;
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

std::shared_ptr<void> find_identity_entry(const void* key) {
  const IdentityMap& map = identity_map();
  auto it = map.entries.find(key);
  return it == map.entries.end() ? nullptr : it->second;
}

void* peek_identity_entry(const void* key) {
  IdentityMap& map = identity_map();
  if (key == map.last_key) return map.last_entry;
  auto it = map.entries.find(key);
  if (it == map.entries.end()) return nullptr;
  map.last_key = key;
  map.last_entry = it->second.get();
  return map.last_entry;
}

void store_identity_entry(const void* key, std::shared_ptr<void> entry) {
  IdentityMap& map = identity_map();
  map.last_key = nullptr;
  map.entries[key] = std::move(entry);
}

std::size_t identity_map_size() { return identity_map().entries.size(); }
void clear_identity_map() {
  IdentityMap& map = identity_map();
  map.last_key = nullptr;
  map.entries.clear();
}

std::size_t subquery_plannings() { return plannings(); }
void count_subquery_planning() { ++plannings(); }

namespace {
thread_local std::size_t t_body_index_seeks = 0;
}  // namespace

std::size_t body_index_seeks() { return t_body_index_seeks; }
void count_body_index_seek() { ++t_body_index_seeks; }

SubqueryThreadState subquery_thread_state() {
  return SubqueryThreadState{&SubqueryPlanCache::local(), &identity_map(), &plannings()};
}

SubqueryStateLoan::SubqueryStateLoan(const SubqueryThreadState& lent)
    : previous_(subquery_thread_state()) {
  t_current = lent;
}

SubqueryStateLoan::~SubqueryStateLoan() { t_current = previous_; }

}  // namespace lumivale::cypher::subquery
