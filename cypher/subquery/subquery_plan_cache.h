// The two per-thread caches of subquery bodies. The text map keeps planned bodies across
// statements, keyed by the body's kind and full rendering (never by a hash alone); the identity
// map keeps, for one statement, what each subquery expression needs to run without looking at
// its text again. Entries are shared pointers: clearing a map never pulls an entry from under a
// body that is running.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "cypher/ast/render.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::subquery {

using PlanPtr = std::shared_ptr<const planner::LogicalPlan>;

// The text map holds at most this many plans: the insert that finds it full empties it first.
inline constexpr std::size_t kPlanCacheCapacity = 512;

class SubqueryPlanCache {
 public:
  // This thread's cache.
  static SubqueryPlanCache& local();

  PlanPtr find(const ast::SubqueryPlanKey& key) const;
  // Stores the plan under the key (replacing one there); drops every plan first when full.
  void insert(ast::SubqueryPlanKey key, PlanPtr plan);
  std::size_t size() const;
  void clear();

 private:
  SubqueryPlanCache();
  ~SubqueryPlanCache();
  struct Map;
  std::unique_ptr<Map> map_;
};

// The statement's identity map: one opaque entry per key object (a subquery expression of the
// running statement). Emptied by clear_statement_caches at the start of every plan run and at
// statement end, so a key never outlives the statement that gave it.
std::shared_ptr<void> find_identity_entry(const void* key);
// The entry without a reference, nullptr when absent: for callers that clear nothing meanwhile.
void* peek_identity_entry(const void* key);
void store_identity_entry(const void* key, std::shared_ptr<void> entry);
std::size_t identity_map_size();
void clear_identity_map();

// How often this thread planned a subquery body (tests read it to see a plan served).
std::size_t subquery_plannings();
void count_subquery_planning();

// How many body plans this thread made that read a node property index (tests read it).
std::size_t body_index_seeks();
void count_body_index_seek();

// This thread's text map, identity map and planning count, to lend to a helper thread.
struct IdentityMap;
struct SubqueryThreadState {
  SubqueryPlanCache* cache = nullptr;
  IdentityMap* identity = nullptr;
  std::size_t* plannings = nullptr;
};
SubqueryThreadState subquery_thread_state();

// While it lives, the thread that made it works on the lent state instead of its own: a body
// evaluated on a helper thread (deep nesting runs on fresh stacks) finds the plans and entries of
// the statement's thread. The lender waits meanwhile, so the state is never used by two threads
// at once.
class SubqueryStateLoan {
 public:
  explicit SubqueryStateLoan(const SubqueryThreadState& lent);
  ~SubqueryStateLoan();
  SubqueryStateLoan(const SubqueryStateLoan&) = delete;
  SubqueryStateLoan& operator=(const SubqueryStateLoan&) = delete;

 private:
  SubqueryThreadState previous_;
};

}  // namespace lumivale::cypher::subquery
