// A statement's many rows are made records on the pool: the records must be those the rows give
// one by one, in their order, with the entities read in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher {
namespace {

TEST(PooledRecords, ManyRowsGiveTheRecordsOfTheirHalves) {
  core::GraphStore graph;
  constexpr int kNodes = 40000;  // past the rows from which records are made on the pool
  for (int i = 0; i < kNodes; ++i) {
    graph.create_node({"N"},
                      {{"i", core::PropertyValue(i)},
                       {"s", core::PropertyValue(std::string("v") + std::to_string(i % 7))}});
  }
  const std::string text =
      "MATCH (n:N) RETURN n, n.i AS i, [n.s, n.i % 3] AS l, {k: n.s} AS m ORDER BY n.s, i DESC";
  const std::string whole = testing::run_statement(graph, text);
  // Each half is made one record at a time.
  const std::string halves = testing::run_statement(graph, text + " LIMIT 20000") +
                             testing::run_statement(graph, text + " SKIP 20000");
  ASSERT_EQ(whole.rfind("error:", 0), std::string::npos) << whole;
  EXPECT_EQ(whole, halves);
  // Each node is read in full, its own row's.
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  const executor::QueryResult result =
      executor::run_plan(executor::compile_query(text, graph).plan, graph);
  ASSERT_EQ(result.records.size(), static_cast<std::size_t>(kNodes));
  std::size_t whole_nodes = 0;
  for (const auto& record : result.records) {
    if (!record[0].is(ValueKind::Node)) break;
    const NodeValue& node = record[0].as_node();
    const auto i = node.properties.find("i");
    if (node.labels != std::vector<std::string>{"N"} || i == node.properties.end() ||
        !(i->second == core::PropertyValue(record[1].as_int()))) {
      break;
    }
    ++whole_nodes;
  }
  EXPECT_EQ(whole_nodes, result.records.size());
}

}  // namespace
}  // namespace lumivale::cypher
