// The apoc.agg.* aggregates through whole statements: their results and kinds, the extra arguments
// read once from the group's first row, maxItems/minItems row by row, and empty groups.
#include <gtest/gtest.h>

#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;

TEST(ApocAggregates, ResultsAndKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"UNWIND [0, 2, 4] AS x RETURN apoc.agg.statistics(x) AS s, apoc.agg.median(x) AS m, "
       "apoc.agg.nth(x, 1) AS n",
       "({0.5: 2, 0.75: 4, 0.9: 4, 0.95: 4, 0.99: 4, max: 4, mean: 2.0, min: 0, minNonZero: 2.0, "
       "stdev: 1.632993161855452, total: 3};2.0;2;)"},
      {"UNWIND [1.0, 0, 'a'] AS x RETURN apoc.agg.statistics(x)",
       "({0.5: 0.0, 0.75: 1.0, 0.9: 1.0, 0.95: 1.0, 0.99: 1.0, max: 1.0, mean: 0.5, min: 0.0, "
       "minNonZero: 1.0, stdev: 0.5, total: 2};)"},
      {"UNWIND [0, 0] AS x RETURN apoc.agg.statistics(x).minNonZero", "(1.7976931348623157e308;)"},
      {"UNWIND ['a', null] AS x RETURN apoc.agg.statistics(x), apoc.agg.median(x)",
       "({total: 0};null;)"},
      {"UNWIND [10, null, 20] AS x RETURN apoc.agg.nth(x, 1), apoc.agg.nth(x, -1), "
       "apoc.agg.nth(x, 5), apoc.agg.nth(x, 1.0), apoc.agg.nth(x)",
       "(20;null;null;10;10;)"},
      {"UNWIND [null, 5, null, 7, null] AS x RETURN apoc.agg.first(x), apoc.agg.last(x)", "(5;7;)"},
      {"UNWIND [1, 2, 3, 4] AS x RETURN apoc.agg.slice(x, 1, 2), apoc.agg.slice(x, -3, 2), "
       "apoc.agg.slice(x, 1, -1), apoc.agg.slice(x, 9), apoc.agg.slice(x)",
       "([2, 3];[1, 2];[2, 3, 4];[];[1, 2, 3, 4];)"},
      {"UNWIND [4, 1, 3, 2] AS x RETURN apoc.agg.median(x), apoc.agg.percentiles(x)",
       "(2.5;[2, 3, 4, 4, 4];)"},
      {"UNWIND [1, 2, 3] AS x RETURN apoc.agg.percentiles(x, [0.5, 'a', 2, -1])", "([2, 3, 1];)"},
      {"UNWIND [2, 3] AS x RETURN apoc.agg.product(x)", "(6;)"},
      {"UNWIND [2, 1.5] AS x RETURN apoc.agg.product(x)", "(3.0;)"},
      {"UNWIND [2, 'a'] AS x RETURN apoc.agg.product(x)", "(2.0;)"},
      // The index is read once from the group's first row.
      {"UNWIND [[0, 'a'], [1, 'b'], [5, 'c']] AS p RETURN apoc.agg.nth(p[1], p[0])", "('a';)"},
      {"UNWIND [{n: 'a', age: 30}, {n: 'b', age: 40}, {n: 'c', age: 40}, {n: 'd', age: 20}, "
       "{n: 'e'}] AS p RETURN apoc.agg.maxItems(p.n, p.age), apoc.agg.minItems(p.n, p.age)",
       "({items: ['b', 'c'], value: 40};{items: ['d'], value: 20};)"},
      // Items may be null.
      {"UNWIND [{age: 1}, {age: 1}] AS p RETURN apoc.agg.maxItems(p.n, p.age)",
       "({items: [null, null], value: 1};)"},
      // Mixed kinds compare by the ordering of ORDER BY.
      {"UNWIND [{n: 1, v: 'x'}, {n: 2, v: 3}] AS p RETURN apoc.agg.maxItems(p.n, p.v)",
       "({items: [2], value: 3};)"},
      // The item argument's error comes before an earlier row's value error.
      {"UNWIND [{a: 1, v: 'x'}, {a: 0, v: 1}] AS p RETURN apoc.agg.maxItems(1 / p.a, 1 / p.v)",
       "error: type error: division by zero"},
  };
  for (const auto& [text, expected] : cases) {
    core::GraphStore graph;
    EXPECT_EQ(run_statement(graph, text), expected) << text;
  }
}

TEST(ApocAggregates, EmptyGroupsAndGraphs) {
  core::GraphStore graph;
  EXPECT_EQ(run_statement(graph,
                          "UNWIND [] AS x RETURN apoc.agg.nth(x, 1 / 0), apoc.agg.slice(x, 1), "
                          "apoc.agg.product(x), apoc.agg.percentiles(x, [0.5, 0.9]), "
                          "apoc.agg.statistics(x), apoc.agg.maxItems(x, x), apoc.agg.graph(x)"),
            "(null;[];0.0;[null, null];{total: 0};{items: [], value: null};"
            "{nodes: [], relationships: []};)");
  run_statement(graph, "CREATE (:A {n: 'a'})-[:R]->(:B {n: 'b'})");
  EXPECT_EQ(run_statement(graph,
                          "MATCH p = (a)-[r]->(b) UNWIND [1, 2] AS i WITH p, a, r "
                          "WITH apoc.agg.graph([p, a, r, {x: a}]) AS g "
                          "RETURN size(g.nodes), size(g.relationships), "
                          "[n IN g.nodes | n.n], type(g.relationships[0])"),
            "(2;1;['a', 'b'];'R';)");
}

}  // namespace
}  // namespace lumivale::cypher
