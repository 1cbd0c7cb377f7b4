// Results never depend on which rewrite ran: each query runs on a small fixture graph once
// optimized and once as planned, and the row multisets must be equal. A run whose plan needs an
// operator that does not exist is counted as waiting, reported, and fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/optimize_plan.h"
#include "cypher/executor/result_stream.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

// Self-loop, a cycle, missing and mixed integer/float properties, an empty label, indexes.
core::GraphStore fixture(bool with_statistics) {
  core::GraphStore g;
  std::vector<std::uint64_t> a;
  for (int i = 1; i <= 5; ++i) a.push_back(g.create_node({"A"}, {{"id", core::PropertyValue(i)}}));
  a.push_back(g.create_node({"A"}, {{"id", core::PropertyValue(2.0)}}));
  a.push_back(g.create_node({"A"}, {}));
  const auto y = g.create_node({"A"}, {{"id", core::PropertyValue(8)}});
  g.create_edge(y, y, "T", {});
  std::vector<std::uint64_t> b;
  for (int r : {1, 2, 3, 99}) b.push_back(g.create_node({"B"}, {{"ref", core::PropertyValue(r)}}));
  b.push_back(g.create_node({"B"}, {}));
  const auto s = g.create_node({"S"}, {{"k", core::PropertyValue(3)}});
  g.create_edge(s, b[0], "T", {});
  const auto c1 = g.create_node({"C"}, {{"id", core::PropertyValue(10)}});
  const auto c2 = g.create_node({"C"}, {{"id", core::PropertyValue(11)}});
  g.create_edge(c1, c2, "T", {});
  g.create_edge(c2, c1, "T", {});
  g.create_edge(a[0], c1, "U", {});
  g.create_node({"Person"}, {{"name", core::PropertyValue(std::string("Ann"))}});
  g.create_node({"Person"}, {{"name", core::PropertyValue(std::string("Bob"))}});
  for (int i = 0; i < 60; ++i) g.create_node({"Filler"}, {});
  g.create_index("person_name", "Person", "name");
  g.create_index("b_ref", "B", "ref");
  if (with_statistics) g.analyze_statistics({});
  return g;
}

struct RunResult {
  std::vector<std::string> rows;
  std::string waits_for;  // the operator that is not built yet, when one is missing
};

RunResult run(const std::string& query, const core::GraphAccess& graph, bool optimize) {
  const auto hints = executor::collect_index_hints(graph);
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (optimize) plan = executor::optimize_plan(std::move(plan), graph, hints);
  RunResult out;
  try {
    auto opened = executor::open_result_stream(
        graph, executor::CompiledQuery{ast::StatementMode::Run, std::move(plan)},
        executor::QueryContext{});
    executor::QueryResult result;
    if (auto* complete = std::get_if<executor::QueryResult>(&opened)) {
      result = std::move(*complete);
    } else {
      result = executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)),
                                               graph);
    }
    for (const auto& record : result.records) {
      std::string row;
      for (const CypherValue& v : record) row += debug_value_text(v) + " | ";
      out.rows.push_back(row);
    }
  } catch (const CypherError& e) {
    const std::string text = e.what();
    const auto at = text.find(" is not supported yet");
    if (at == std::string::npos) throw;
    const auto start = text.rfind(' ', at - 1);
    out.waits_for = text.substr(start == std::string::npos ? 0 : start + 1, at - start - 1);
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

struct EquivalenceCase {
  const char* rule;
  const char* query;
  int expected_rows;  // -1: not fixed here
};

const std::vector<EquivalenceCase> kCases = {
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 < 2 AND n.id > 2 RETURN n.id", 4},
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 = 1.0 RETURN n.id", 8},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = 3 RETURN id(n)", 1},
    {"id_range_to_scan", "MATCH (n:A) WHERE id(n) > 5 RETURN id(n)", 2},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) <= 9223372036854775807 RETURN id(n)", 5},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) > 9223372036854775807 RETURN id(n)", 0},
    {"push_down_filter", "MATCH (a:A)-[:T]->(b) WHERE a.id = 8 AND b.id = 8 RETURN a.id, b.id", 1},
    {"push_down_filter", "MATCH (a:A), (b:B) WHERE a.id = 2 AND b.ref > 1 RETURN a.id, b.ref", 6},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name", 1},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name > 'Al' RETURN n.name", 2},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref = 1.0 RETURN n.ref", 1},
    {"label_filter_to_scan", "MATCH (n) WHERE n:A OR n:B RETURN id(n)", 13},
    {"label_filter_to_scan", "MATCH (n) WHERE n:Nobody RETURN n", 0},
    {"introduce_index_lookup_join", "MATCH (a:A), (b:B) WHERE b.ref = a.id RETURN a.id, b.ref", 4},
    {"product_to_hash_join", "MATCH (a:A), (s:S) WHERE a.id = s.k RETURN a.id", 1},
    {"join_ordering", "MATCH (a:A), (p:Person), (s:S) RETURN a.id, p.name, s.k", 16},
    {"reverse_expand_chain", "MATCH (x)-[:T]->(y:B) WHERE y.ref = 1 RETURN y.ref", 1},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:T]->(b) RETURN id(a), id(b)", 4},
    // A self-loop pattern returns the self-loop only.
    {"expand_to_edge_type_scan", "MATCH (a)-[:T]->(a) RETURN a.id AS id", 1},
    {"distinct_expansion", "MATCH (c:C)-[:T*1..3]->(x) RETURN DISTINCT x.id", 2},
    // The only walk back to `s` reuses its one relationship.
    {"distinct_expansion", "MATCH (s:S)-[:T]-()-[:T]-(x) RETURN DISTINCT x", 0},
    {"distinct_expansion", "MATCH (s:S)-[:T*1..2]-(x) RETURN DISTINCT x", 1},
    {"fuse_scan_filter_project", "MATCH (n) WHERE n:A RETURN n.id", 8},
    {"fuse_scan_filter_project", "MATCH (n:Filler) RETURN id(n)", 60},
    // Rewrites inside the optional plan keep rows without matches.
    {"optional_match",
     "MATCH (a:A) OPTIONAL MATCH (a)-[:U]->(c:C) WHERE c.id = 10 RETURN a.id, c.id", 8},
    {"optional_match", "MATCH (s:S) OPTIONAL MATCH (s)-[:T]->(b:B) RETURN s.k, b.ref", 1},
};

TEST(OptimizerEquivalence, SameRowsOptimizedOrNot) {
  std::map<std::string, int> waiting;
  int waiting_rows = 0;
  for (bool stats : {false, true}) {
    core::SharedGraph shared(fixture(stats));
    core::ReadTx tx = shared.begin_read();
    for (const EquivalenceCase& c : kCases) {
      SCOPED_TRACE(std::string(c.rule) + ": " + c.query + (stats ? " (statistics)" : ""));
      const RunResult planned = run(c.query, tx, false);
      if (!planned.waits_for.empty()) {
        ++waiting[planned.waits_for];
        ++waiting_rows;
        continue;
      }
      if (c.expected_rows >= 0) {
        EXPECT_EQ(planned.rows.size(), static_cast<std::size_t>(c.expected_rows));
      }
      const RunResult optimized = run(c.query, tx, true);
      if (!optimized.waits_for.empty()) {
        ++waiting[optimized.waits_for];
        ++waiting_rows;
        continue;
      }
      EXPECT_EQ(optimized.rows, planned.rows);
    }
  }
  std::cout << "[ OptimizerEquivalence ] " << waiting_rows << " of " << 2 * kCases.size()
            << " runs wait for an operator:";
  for (const auto& [op, n] : waiting) std::cout << " " << op << " (" << n << ")";
  std::cout << "\n";
  // Every operator the optimizer introduces can run now: each case must be compared.
  EXPECT_EQ(waiting_rows, 0);
}

}  // namespace
}  // namespace lumivale::cypher
