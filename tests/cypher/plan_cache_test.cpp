// The process's plan cache: bounded, least recently used out first, never a plan of another
// schema; the session API takes plans from it and a cached plan answers as a fresh one.
#include "cypher/session/plan_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"

namespace lumivale::cypher::session {
namespace {

// A real prepared statement; each call a distinct plan object.
PlanCache::Plan make_plan(const std::string& column) {
  core::GraphStore graph;
  return std::make_shared<const PreparedQuery>(prepare_query(graph, "RETURN 1 AS " + column, {}));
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

// Users 1..20; every third has no age.
core::GraphStore users_graph() {
  core::GraphStore g;
  execute_query(g,
                "UNWIND range(1, 20) AS i CREATE (:User {id: i, age: CASE WHEN i % 3 = 0 THEN "
                "null ELSE 10 + i END, name: 'u' + toString(i)})",
                {});
  return g;
}

ParameterMap one(const char* name, CypherValue value) {
  ParameterMap p;
  p.emplace(name, std::move(value));
  return p;
}

TEST(session_plan_cache, HitMissAndEverySchemaChangeMisses) {
  core::GraphStore g = users_graph();
  const std::string text = "MATCH (n:User {id: $id}) RETURN n.name AS name /* hit-miss */";
  const ParameterMap p = one("id", CypherValue::integer(4));
  const CachedPreparedQuery first = prepare_cached(g, text, p);
  EXPECT_FALSE(first.hit);
  EXPECT_GT(first.parsing_time.count(), 0);
  const CachedPreparedQuery again = prepare_cached(g, text, p);
  EXPECT_TRUE(again.hit);
  EXPECT_EQ(again.query, first.query);
  EXPECT_EQ(again.parsing_time.count(), 0);

  // Creating and dropping an index each put the old plan out of use.
  execute_query(g, "CREATE INDEX user_id FOR (u:User) ON (u.id)", {});
  const CachedPreparedQuery indexed = prepare_cached(g, text, p);
  EXPECT_FALSE(indexed.hit);
  EXPECT_NE(indexed.query, first.query);
  EXPECT_TRUE(prepare_cached(g, text, p).hit);
  execute_query(g, "DROP INDEX user_id", {});
  EXPECT_FALSE(prepare_cached(g, text, p).hit);
  EXPECT_TRUE(prepare_cached(g, text, p).hit);

  // A statement run without the optimizer needs a plan of its own.
  {
    eval::QueryContext outer;
    outer.optimize = false;
    eval::QueryContextGuard guard(outer);
    EXPECT_FALSE(prepare_cached(g, text, p).hit);
    EXPECT_TRUE(prepare_cached(g, text, p).hit);
  }
  EXPECT_FALSE(prepare_cached(g, text, p).hit);

  // Another graph that went through the same schema changes still has a schema of its own.
  core::GraphStore other = users_graph();
  execute_query(other, "CREATE INDEX user_id FOR (u:User) ON (u.id)", {});
  execute_query(g, "CREATE INDEX user_id FOR (u:User) ON (u.id)", {});
  EXPECT_FALSE(prepare_cached(g, text, p).hit);
  EXPECT_FALSE(prepare_cached(other, text, p).hit);
  EXPECT_TRUE(prepare_cached(other, text, p).hit);
  // A copy of a graph shares its schema, and so its plans.
  core::GraphStore copy(other);
  EXPECT_TRUE(prepare_cached(copy, text, p).hit);

  // execute_query goes through the cache; schema commands and procedure calls never do.
  const std::string counted = "MATCH (n:User) RETURN count(n) AS c /* hit-miss */";
  EXPECT_EQ(execute_query(g, counted, {}).records.at(0)[0].as_int(), 20);
  EXPECT_TRUE(prepare_cached(g, counted, {}).hit);
  for (const char* bypassed : {"CALL db.labels()", "CREATE INDEX FOR (u:User) ON (u.name)"}) {
    execute_query(g, bypassed, {});
    EXPECT_FALSE(prepare_cached(g, bypassed, {}).hit) << bypassed;
  }
}

// Transactions of one shared graph see one schema: each takes the plan the first one stored, until
// a committed index changes the schema.
TEST(session_plan_cache, TransactionsOfASharedGraphShareThePlan) {
  core::SharedGraph shared(users_graph());
  const std::string text = "MATCH (n:User {id: $id}) RETURN n.name AS name /* shared */";
  const ParameterMap p = one("id", CypherValue::integer(5));
  auto read = [&] {
    core::ReadTx tx = shared.begin_read();
    const CachedPreparedQuery prepared = prepare_cached(tx, text, p);
    EXPECT_EQ(execute_prepared(tx, *prepared.query, p).records.at(0)[0].as_string(), "u5");
    return prepared.hit;
  };
  EXPECT_FALSE(read());
  EXPECT_TRUE(read());
  {
    core::WriteTx tx = shared.begin_write();
    execute_query(tx, "CREATE INDEX FOR (u:User) ON (u.id)", {});
    EXPECT_FALSE(prepare_cached(tx, text, p).hit);
    tx.commit();
  }
  EXPECT_TRUE(read());
  EXPECT_TRUE(read());
}

// Plans weigh range seeks by the statistics as well, so an analysis puts the plans cached before
// it out of use, through the session API and inside a write transaction.
TEST(session_plan_cache, AnalysisPutsEarlierPlansOutOfUse) {
  core::GraphStore g = users_graph();
  execute_query(g, "CREATE INDEX user_age FOR (u:User) ON (u.age)", {});
  const std::string text = "MATCH (n:User) WHERE n.age >= 25 RETURN n.id AS id /* analysis */";
  const CachedPreparedQuery before = prepare_cached(g, text, {});
  EXPECT_FALSE(before.hit);
  EXPECT_TRUE(prepare_cached(g, text, {}).hit);
  execute_query(g, "ANALYZE GRAPH", {});
  const CachedPreparedQuery after = prepare_cached(g, text, {});
  EXPECT_FALSE(after.hit);
  EXPECT_NE(after.query, before.query);
  EXPECT_TRUE(prepare_cached(g, text, {}).hit);
  EXPECT_EQ(execute_prepared(g, after.query, {}).records.size(), 4u);  // ids 16, 17, 19, 20

  core::SharedGraph shared(std::move(g));
  {
    core::ReadTx tx = shared.begin_read();
    EXPECT_TRUE(prepare_cached(tx, text, {}).hit);
  }
  {
    core::WriteTx tx = shared.begin_write();
    execute_query(tx, "ANALYZE GRAPH LABEL User", {});
    EXPECT_FALSE(prepare_cached(tx, text, {}).hit);
    tx.commit();
  }
  core::ReadTx tx = shared.begin_read();
  EXPECT_TRUE(prepare_cached(tx, text, {}).hit);
}

// Each statement runs with parameters of every kind through the cache (its plan compiled for the
// first kind serves the others) and through a fresh compile, without and with indexes: the rows,
// or the error, must be the same.
TEST(session_plan_cache, CachedPlanAnswersAsAFreshOne) {
  const char* statements[] = {
      "MATCH (n:User {id: $v}) RETURN n.name AS name /* differential */",
      "MATCH (n:User) WHERE n.id = $v RETURN n.id AS id ORDER BY id /* differential */",
      "MATCH (n:User) WHERE n.age > $v RETURN n.id AS id ORDER BY id /* differential */",
      "MATCH (n:User) WHERE n.id IN $v RETURN n.id AS id ORDER BY id /* differential */",
      "MATCH (n:User) WHERE n.age >= $v RETURN n.age AS age, count(*) AS c ORDER BY age "
      "/* differential */",
      "RETURN $v AS v, $v + 1 AS w /* differential */",
  };
  const CypherValue values[] = {
      CypherValue::integer(14), CypherValue::floating(14.0), CypherValue::string("14"),
      CypherValue::null(), CypherValue::list({CypherValue::integer(4), CypherValue::integer(7)})};
  auto answer = [](auto&& run) {
    try {
      const QueryResult r = run();
      std::string out;
      for (const auto& record : r.records) {
        for (const CypherValue& v : record) out += debug_value_text(v) + " ";
        out += "\n";
      }
      return out;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  };
  core::GraphStore g = users_graph();
  for (const char* schema :
       {"", "CREATE INDEX FOR (u:User) ON (u.id)", "CREATE INDEX FOR (u:User) ON (u.age)"}) {
    if (*schema) execute_query(g, schema, {});
    for (const char* text : statements) {
      for (const CypherValue& v : values) {
        const ParameterMap p = one("v", v);
        const std::string cached = answer([&] { return execute_query(g, text, p); });
        const std::string fresh =
            answer([&] { return execute_prepared(g, prepare_query(g, text, p), p); });
        EXPECT_EQ(cached, fresh) << text << " with " << debug_value_text(v) << " / " << schema;
      }
      EXPECT_TRUE(prepare_cached(g, text, {}).hit) << text;
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher::session
