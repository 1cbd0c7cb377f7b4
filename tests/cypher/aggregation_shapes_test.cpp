// Aggregations over generated chain shapes give the unoptimised plan's answer, with the routes on
// and off: the counted forms must never change a value, a group or (under ORDER BY) an order.
#include "aggregation_shapes.h"

#include <gtest/gtest.h>

#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

TEST(AggregationShapes, GeneratedShapesEqualTheUnoptimisedPlan) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1200, 7, 1.3);
  for (const testing::AggregationShape& shape :
       testing::generate_shapes(testing::kShapeSeed, 200)) {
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

}  // namespace
}  // namespace lumivale::cypher
