// What one MATCH means, checked by running statements over the "small" fixture graph both as
// planned and optimized: the parts of one MATCH never share a relationship, and result columns
// keep every name the statement gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/optimizer/optimize_plan.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

executor::QueryResult run(const std::string& query, const core::GraphAccess& graph, bool optimize) {
  const auto hints = executor::collect_index_hints(graph);
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (optimize) plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  auto opened = executor::open_result_stream(
      graph, executor::CompiledQuery{ast::StatementMode::Run, std::move(plan)}, {});
  if (auto* done = std::get_if<executor::QueryResult>(&opened)) return std::move(*done);
  return executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)),
                                         graph);
}

std::int64_t count_of(const std::string& query, const core::GraphAccess& graph, bool optimize) {
  const executor::QueryResult r = run(query, graph, optimize);
  EXPECT_EQ(r.records.size(), 1u) << query;
  return r.records.empty() ? -1 : r.records[0].at(0).as_int();
}

// The fixture has 20 relationships; 51 directed paths of one or two hops (20 + 31), which hold
// 82 relationships between them.
TEST(MatchSemantics, PartsOfOneMatchNeverShareARelationship) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  struct Case {
    const char* query;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*) AS c", 380},
      {"MATCH (a)-[r]-(b), (c)-[s]-(d) WHERE r = s RETURN count(*) AS c", 0},
      {"MATCH (a)-->(b), (c)-->(d) RETURN count(*) AS c", 380},
      {"MATCH (a)-[r]->(b) OPTIONAL MATCH (x)-[s]->(y), (z)-[t]->(w) WHERE s = t "
       "RETURN count(s) AS c",
       0},
      {"MATCH (a)-[r*1..2]->(b), (c)-[s]->(d) RETURN count(*) AS c", 51 * 20 - 82},
      {"MATCH (a)-[r*1..2]->(b), (c)-[s]->(d) WHERE s IN r RETURN count(*) AS c", 0},
      // Re-anchored on a bound node, one written part becomes two plan parts.
      {"MATCH (m {v: 4}) MATCH (a)-[r]->(m)-[s]->(b), (c)-[t]->(d) RETURN count(*) AS c", 4 * 18},
  };
  for (const Case& c : cases) {
    for (const bool optimize : {false, true}) {
      EXPECT_EQ(count_of(c.query, graph, optimize), c.expected)
          << c.query << (optimize ? " (optimized)" : " (planned)");
    }
  }
}

TEST(MatchSemantics, TwoVariableLengthPartsShareNoRelationship) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  for (const bool optimize : {false, true}) {
    const std::int64_t all = count_of(
        "MATCH (a)-[r*1..2]->(b), (c)-[s*1..2]->(d) RETURN count(*) AS c", graph, optimize);
    EXPECT_LT(all, 51 * 51);
    // Every pair that shares a relationship is gone: the one-hop pairs alone are 20 * 19.
    EXPECT_EQ(count_of("MATCH (a)-[r*1..1]->(b), (c)-[s*1..1]->(d) RETURN count(*) AS c", graph,
                       optimize),
              380);
  }
}

}  // namespace
}  // namespace lumivale::cypher
