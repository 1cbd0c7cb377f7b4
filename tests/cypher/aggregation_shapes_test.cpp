// Aggregations over generated chain shapes give the unoptimised plan's answer, with the routes on
// and off: the counted forms must never change a value, a group or (under ORDER BY) an order.
#include "aggregation_shapes.h"

#include <gtest/gtest.h>

#include "cypher/eval/query_context.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/one_step_groups.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

constexpr std::size_t kUsers = 300;
constexpr std::size_t kShapes = 300;

std::vector<testing::AggregationShape> fixture_shapes() {
  return testing::generate_shapes(testing::kShapeSeed, kShapes,
                                  testing::shape_graph_vocabulary(kUsers));
}

// The kinds the benchmark's claims rest on come up from the seed, on either graph, and the social
// graph's shapes name only its label, type and properties.
TEST(AggregationShapes, TheShapesCoverEveryKindAndNameOnlyTheGraphsVocabulary) {
  for (const bool social : {false, true}) {
    const testing::ShapeVocabulary vocabulary =
        social ? testing::social_graph_vocabulary(100000) : testing::shape_graph_vocabulary(kUsers);
    std::size_t optional = 0, distinct_per_group = 0, several_filtered = 0, two_keys = 0;
    std::vector<bool> key_on_node(5, false);
    for (const testing::AggregationShape& shape :
         testing::generate_shapes(testing::kShapeSeed, kShapes, vocabulary)) {
      optional += shape.optional ? 1 : 0;
      distinct_per_group += shape.distinct_per_group ? 1 : 0;
      several_filtered += shape.filtered_nodes >= 2 ? 1 : 0;
      two_keys += shape.keys == 2 ? 1 : 0;
      for (std::size_t n = 0; n < key_on_node.size(); ++n) {
        const std::string node = "n" + std::to_string(n);
        for (const char* property : {".age AS k", ".name AS k", ".id AS k"}) {
          if (shape.text.find(node + property) != std::string::npos) key_on_node[n] = true;
        }
      }
      if (social) {
        for (const char* absent : {"Admin", "Follows", "since"}) {
          EXPECT_EQ(shape.text.find(absent), std::string::npos) << shape.text;
        }
      }
    }
    EXPECT_GE(optional, kShapes / 8) << social;
    EXPECT_GE(distinct_per_group, kShapes / 20) << social;
    EXPECT_GE(several_filtered, kShapes / 8) << social;
    EXPECT_GE(two_keys, kShapes / 40) << social;
    for (std::size_t n = 0; n < key_on_node.size(); ++n) {
      EXPECT_TRUE(key_on_node[n]) << "no shape groups by a property of n" << n << " " << social;
    }
  }
}

TEST(AggregationShapes, GeneratedShapesEqualTheUnoptimisedPlan) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, kUsers, 1200, 7, 1.3);
  for (const testing::AggregationShape& shape : fixture_shapes()) {
    testing::RunOptions reference;
    reference.optimize = false;
    reference.shortcuts = false;
    reference.sorted = !shape.ordered;
    const std::string expected = testing::run_statement(graph, shape.text, reference);
    ASSERT_NE(expected.rfind("error:", 0), 0u) << shape.text << "\n" << expected;
    testing::RunOptions engine;
    engine.sorted = !shape.ordered;
    EXPECT_EQ(testing::run_statement(graph, shape.text, engine), expected) << shape.text;
    engine.shortcuts = false;
    EXPECT_EQ(testing::run_statement(graph, shape.text, engine), expected)
        << "without shortcuts: " << shape.text;
  }
}

// Shapes drawn for the social graph on which the expansion route was slower than the general path:
// keys and aggregates reading only one end of a step the general path counts per node. They give
// the unoptimised plan's answer, the route declining them; beside them, shapes reading both ends,
// which the route still takes.
TEST(AggregationShapes, OneStepCountedPerNodeGivesTheUnoptimisedAnswer) {
  // One step grouped by a node's keys folds its ends first: off, to reach the routes here.
  operators::one_step_groups_allowed() = false;
  struct Restore {
    ~Restore() { operators::one_step_groups_allowed() = true; }
  } restore;
  struct Case {
    const char* text;
    bool expansion;  // the expansion route answers
  };
  const Case cases[] = {
      {"MATCH (n0:User)-[:Friend]-(n1) WHERE n1.age < 22 AND n1.id = 80 RETURN min(n1.age) AS a0, "
       "min(n1.age) AS a1",
       false},
      {"MATCH (n0:User)-[:Friend]-(n1) WHERE n1.age IS NOT NULL AND n0.age IS NOT NULL "
       "RETURN n1.age AS k0, avg(n1.age) AS a0",
       false},
      {"MATCH (n0:User)-[]->(n1) WHERE n1.age < 23 RETURN min(n1.age) AS a0", false},
      {"MATCH (n0:User)<-[:Friend]-(n1:User) WHERE n1.age < 18 AND n0.age > 18 "
       "RETURN count(DISTINCT n1) AS a0",
       false},
      {"MATCH (n0:User)-[:Friend]->(n1) RETURN n1.age AS k0, count(*) AS a0", false},
      {"MATCH (n0:User)-[:Friend]-(:User) RETURN n0.age AS k0, count(n0) AS a0 ORDER BY k0 DESC",
       false},
      {"MATCH (n0:User)<-[:Friend]-(n1) WHERE n1.age IS NULL AND n0.age >= 33 "
       "RETURN n1.age AS k0, sum(n1.id) AS a0",
       false},
      {"MATCH (n0:User)-[:Friend]->(:User) RETURN count(n0) AS a0", false},
      {"MATCH (n0:User)-[:Friend]->(n1) WHERE n0.age < 17 AND n1.age IS NULL "
       "RETURN n1.name AS k0, max(n0.age) AS a0",
       true},
      {"MATCH (n0:User)-[:Friend]->(n1:User) WHERE n1.age >= 15 RETURN avg(n1.age) AS a0, "
       "sum(n0.id) AS a1",
       true},
  };
  core::GraphStore graph;
  testing::make_shape_graph(graph, kUsers, 1200, 7, 1.3);
  for (const Case& c : cases) {
    const bool ordered = std::string_view(c.text).find("ORDER BY") != std::string_view::npos;
    const std::string expected = testing::run_statement(
        graph, c.text, {.optimize = false, .shortcuts = false, .sorted = !ordered});
    ASSERT_NE(expected.rfind("error:", 0), 0u) << c.text << "\n" << expected;
    const std::uint64_t before = operators::aggregation_route_counts()[static_cast<std::size_t>(
        operators::AggregationRoute::Expansion)];
    EXPECT_EQ(testing::run_statement(graph, c.text, {.sorted = !ordered}), expected) << c.text;
    const std::uint64_t after = operators::aggregation_route_counts()[static_cast<std::size_t>(
        operators::AggregationRoute::Expansion)];
    EXPECT_EQ(after - before, c.expansion ? 1u : 0u) << c.text;
  }
}

// Without ORDER BY the groups come in the order the plain rows first meet them, wherever the plan
// starts its chain (a labelled or filtered middle node, the far end): the routes keep that order.
TEST(AggregationShapes, GroupsComeInThePlainRowsOrder) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, kUsers, 1200, 7, 1.3);
  for (const testing::AggregationShape& shape : fixture_shapes()) {
    if (shape.ordered) continue;
    // The same plan's rows, nothing counted.
    testing::RunOptions plain;
    plain.shortcuts = false;
    operators::counted_expansion_allowed() = false;
    const std::string expected = testing::run_statement(graph, shape.text, plain);
    operators::counted_expansion_allowed() = true;
    ASSERT_NE(expected.rfind("error:", 0), 0u) << shape.text << "\n" << expected;
    EXPECT_EQ(testing::run_statement(graph, shape.text), expected) << shape.text;
  }
}

// A parallel pipeline hands each worker a chunk of the scanned node's ids. Where the counted form
// walks from another node than the plan scans (a chain the plan starts at a filtered middle node,
// three steps counted per relationship), each chunk must still count only its own paths: the
// chunks' counts add up to the whole count.
TEST(AggregationShapes, ChunksOfTheScannedIdsAddUpToTheWholeCount) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1200, 7, 1.3);
  const char* const queries[] = {
      "MATCH (a:User)-[:Friend]->(x)<-[:Friend]-(m:User) WHERE x.age > 30 RETURN count(m) AS c",
      "MATCH (a:User)-[:Friend]-(x)-[:Friend]-()-[:Friend]-(m) WHERE x.age > 30 RETURN count(*) AS "
      "c",
      "MATCH (a:User)-[:Friend]->()-[:Friend]->()-[:Friend]->(m) RETURN count(m) AS c",
  };
  // The counted form's chunks (the folded chain's own are tested with it).
  operators::folded_before_counted() = false;
  for (const char* text : queries) {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    const executor::CompiledQuery compiled = executor::compile_query(text, graph);
    frame::FrameLayout layout;
    executor::bind_plan_variables(compiled.plan, layout);
    const auto count_of = [&](std::optional<std::vector<std::uint64_t>> seeds) {
      const std::uint64_t runs = operators::counted_expansion_runs();
      if (seeds) eval::place_seed_ids(std::move(*seeds));
      auto op = operators::build_operator(compiled.plan);
      const auto rows = operators::drain_operator(*op, graph, layout);
      EXPECT_EQ(operators::counted_expansion_runs(), runs + 1) << text;
      EXPECT_EQ(rows.size(), 1u) << text;
      return rows.empty() ? -1 : frame::slot_to_value(rows[0][*layout.slot_of("c")]).as_int();
    };
    const std::int64_t whole = count_of(std::nullopt);
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    EXPECT_EQ("(" + std::to_string(whole) + ";)", expected) << text;
    // The ids the plan's scan would give (every node here), in three chunks.
    const std::vector<std::uint64_t> ids = graph.all_node_ids();
    EXPECT_EQ(testing::sum_over_pieces(ids, 100, count_of), whole) << text;
  }
  operators::folded_before_counted() = true;
}

// Counted on the pool (the least work lowered so that every count splits: each worker taking a
// range of the groups, or of the first steps whose repeated relationships are taken off), the
// answers are those of one thread, order included.
TEST(AggregationShapes, CountsOnThePoolEqualOneThread) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, kUsers, 1200, 7, 1.3);
  const std::uint64_t least = operators::folded_chain_parallel_work();
  std::size_t compared = 0;
  for (const testing::AggregationShape& shape : fixture_shapes()) {
    operators::folded_chain_parallel_work() = ~std::uint64_t{0};
    const std::string one = testing::run_statement(graph, shape.text);
    operators::folded_chain_parallel_work() = 0;
    EXPECT_EQ(testing::run_statement(graph, shape.text), one) << shape.text;
    ++compared;
  }
  operators::folded_chain_parallel_work() = least;
  EXPECT_EQ(compared, kShapes);
}

}  // namespace
}  // namespace lumivale::cypher
