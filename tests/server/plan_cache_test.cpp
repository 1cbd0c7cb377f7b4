// The per-database plan cache: bounded, least recently used out first, never a plan of another
// schema generation.
#include "server/registry/plan_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "cypher/session/session.h"

namespace lumivale::server::registry {
namespace {

// A real prepared statement; each call a distinct plan object.
PlanCache::Plan make_plan(const std::string& column) {
  core::GraphStore graph;
  return std::make_shared<const cypher::session::PreparedQuery>(
      cypher::session::prepare_query(graph, "RETURN 1 AS " + column, {}));
}

std::string text_of(int i) {
  return "MATCH (n) WHERE n.x = $__sp0 RETURN n /* " + std::to_string(i) + " */";
}

TEST(plan_cache, HitReturnsTheSamePlanUnderItsGeneration) {
  PlanCache cache;
  EXPECT_EQ(cache.get("RETURN 1", 0), nullptr);
  auto plan = make_plan("a");
  cache.insert("RETURN 1", plan, 7);
  EXPECT_EQ(cache.get("RETURN 1", 7), plan);
  EXPECT_EQ(cache.get("RETURN 1 ", 7), nullptr);  // the exact text, nothing close
  EXPECT_EQ(cache.get("return 1", 7), nullptr);
}

TEST(plan_cache, GenerationChangeMissesAndLeavesTheEntry) {
  PlanCache cache;
  auto old_plan = make_plan("old");
  cache.insert("RETURN 1", old_plan, 1);
  EXPECT_EQ(cache.get("RETURN 1", 2), nullptr);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get("RETURN 1", 1), old_plan);
  // The next insert of the text replaces it.
  auto new_plan = make_plan("new");
  cache.insert("RETURN 1", new_plan, 2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get("RETURN 1", 2), new_plan);
  EXPECT_EQ(cache.get("RETURN 1", 1), nullptr);
}

TEST(plan_cache, NewTextAtCapacityEvictsTheLeastRecentlyUsed) {
  PlanCache cache;
  for (int i = 0; i < static_cast<int>(kPlanCacheCapacity); ++i)
    cache.insert(text_of(i), make_plan("c"), 0);
  ASSERT_EQ(cache.size(), kPlanCacheCapacity);
  // Entry 0 is the oldest insert, but a hit makes entry 1 the least recently used instead.
  ASSERT_NE(cache.get(text_of(0), 0), nullptr);
  // Re-inserting a cached text evicts nothing.
  cache.insert(text_of(5), make_plan("again"), 0);
  EXPECT_EQ(cache.size(), kPlanCacheCapacity);
  for (int i = 0; i < static_cast<int>(kPlanCacheCapacity); ++i) {
    EXPECT_NE(cache.get(text_of(i), 0), nullptr) << i;
  }
  // Every entry was just hit in order, so entry 0 is now the least recently used.
  cache.insert(text_of(1024), make_plan("new"), 0);
  EXPECT_EQ(cache.size(), kPlanCacheCapacity);
  EXPECT_EQ(cache.get(text_of(0), 0), nullptr);
  EXPECT_NE(cache.get(text_of(1), 0), nullptr);
  EXPECT_NE(cache.get(text_of(1024), 0), nullptr);
  // Now entry 2 is the oldest: hit it, and entry 3 goes instead.
  ASSERT_NE(cache.get(text_of(2), 0), nullptr);
  cache.insert(text_of(1025), make_plan("newer"), 0);
  EXPECT_NE(cache.get(text_of(2), 0), nullptr);
  EXPECT_EQ(cache.get(text_of(3), 0), nullptr);
}

}  // namespace
}  // namespace lumivale::server::registry
