// Results never depend on which rewrite ran: each query runs on a small fixture graph once
// optimized and once as planned, and the rows must be equal (as multisets, or in order where
// ORDER BY fixes it). Rows that need an operator or a function that is not built yet carry their
// names: they are counted and reported, and a row that runs although marked, or waits although
// unmarked, fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/optimizer/rewrite/pass_sequence.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using core::PropertyValue;

PropertyValue text(const char* s) { return PropertyValue(std::string(s)); }

// Self-loops, cycles, missing and mixed integer/float properties, a label whose only node was
// deleted, and an index of every kind the optimizer reads: range, composite, text and point.
core::GraphStore fixture(bool with_statistics) {
  core::GraphStore g;
  std::vector<std::uint64_t> a;
  a.push_back(g.create_node({"A"}, {{"id", PropertyValue(1)}, {"k", text("x")}}));
  for (int i = 2; i <= 5; ++i) a.push_back(g.create_node({"A"}, {{"id", PropertyValue(i)}}));
  a.push_back(g.create_node({"A"}, {{"id", PropertyValue(2.0)}, {"k", text("x")}}));
  a.push_back(g.create_node({"A"}, {{"k", text("x")}}));
  const auto y = g.create_node({"A"}, {{"id", PropertyValue(8)}});
  g.create_edge(y, y, "T", {});
  std::vector<std::uint64_t> b;
  for (int r : {1, 2, 3, 99}) b.push_back(g.create_node({"B"}, {{"ref", PropertyValue(r)}}));
  b.push_back(g.create_node({"B"}, {}));
  b.push_back(g.create_node({"B"}, {{"ref", PropertyValue(2.5)}}));
  const auto s = g.create_node({"S"}, {{"k", PropertyValue(3)}});
  g.create_node({"S"}, {{"k", PropertyValue(2.0)}});
  g.create_edge(s, b[0], "T", {});
  const auto c1 = g.create_node({"C"}, {{"id", PropertyValue(10)}});
  const auto c2 = g.create_node({"C"}, {{"id", PropertyValue(11)}});
  g.create_edge(c1, c2, "T", {});
  g.create_edge(c2, c1, "T", {});
  g.create_edge(a[0], c1, "U", {});
  for (const char* name : {"Ann", "Bob", "Jo", "Joe"})
    g.create_node({"Person"}, {{"name", text(name)}});
  g.create_node({"Person"}, {{"name", PropertyValue(5)}});
  g.create_node({"Person"}, {});
  for (const char* title : {"Ann", "Jo", "Joe"}) g.create_node({"Doc"}, {{"title", text(title)}});
  g.create_node({"Doc"}, {{"title", PropertyValue(5)}});
  g.create_node({"Doc"}, {});
  for (int i = 0; i < 60; ++i) g.create_node({"Filler"}, {});
  // Disjunctions across one relationship: both ends, one end, a start without the property,
  // a float equal to the integer, neither end, and a node at both ends of a self-loop.
  const auto p1 = g.create_node({"P"}, {{"x", PropertyValue(1)}});
  const auto p2 = g.create_node({"P"}, {{"x", PropertyValue(5)}});
  const auto p3 = g.create_node({"P"}, {});
  const auto p4 = g.create_node({"P"}, {{"x", PropertyValue(1.0)}});
  const auto q1 = g.create_node({"Q"}, {{"y", PropertyValue(2)}});
  const auto q2 = g.create_node({"Q"}, {{"y", PropertyValue(3)}});
  const auto q3 = g.create_node({"Q"}, {});
  const auto pq = g.create_node({"P", "Q"}, {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
  g.create_edge(p1, q1, "R", {});
  g.create_edge(p2, q1, "R", {});
  g.create_edge(p3, q1, "R", {});
  g.create_edge(p1, q2, "R", {});
  g.create_edge(p3, q3, "R", {});
  g.create_edge(p4, q2, "R", {});
  g.create_edge(pq, pq, "R", {});
  g.create_node({"Place"},
                {{"loc", PropertyValue(core::Point2D{0.5, 0.5, 7203})}, {"n", text("in")}});
  g.create_node({"Place"}, {{"loc", PropertyValue(core::Point2D{2, 2, 7203})}, {"n", text("out")}});
  g.create_node({"Place"}, {{"loc", text("nowhere")}, {"n", text("text")}});
  g.create_node({"Place"}, {{"n", text("none")}});
  g.delete_node(g.create_node({"Gone"}, {}));
  g.create_index("person_name", "Person", "name");
  g.create_index("b_ref", "B", "ref");
  g.create_index("p_x", "P", "x");
  g.create_index("q_y", "Q", "y");
  const std::vector<std::string> id_k = {"id", "k"};
  g.create_composite_index("a_id_k", "A", id_k, false);
  g.create_text_index("doc_title", "Doc", "title");
  g.create_point_index("place_loc", "Place", "loc");
  if (with_statistics) g.analyze_statistics({});
  return g;
}

struct RunResult {
  std::vector<std::string> rows;
  std::string waits_for;  // the operator that is not built yet, when one is missing
};

RunResult run(const std::string& query, const core::GraphAccess& graph, bool optimize,
              const eval::ParameterMap& parameters) {
  const auto hints = executor::collect_index_hints(graph);
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (optimize) plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  RunResult out;
  eval::QueryContext context;
  for (const auto& [name, value] : parameters) context.parameters.emplace(name, value.clone());
  try {
    auto opened = executor::open_result_stream(
        graph, executor::CompiledQuery{ast::StatementMode::Run, std::move(plan)},
        std::move(context));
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
    // An operator or a function that is not built yet: "X is not supported yet" or
    // "function not available yet: f" (recorded as "f()").
    const std::string text = e.what();
    const std::string_view kFunction = "function not available yet: ";
    if (const auto f = text.find(kFunction); f != std::string::npos) {
      out.waits_for = text.substr(f + kFunction.size()) + "()";
      return out;
    }
    const auto at = text.find(" is not supported yet");
    if (at == std::string::npos) throw;
    const auto start = text.rfind(' ', at - 1);
    out.waits_for = text.substr(start == std::string::npos ? 0 : start + 1, at - start - 1);
  }
  // Without ORDER BY only the multiset counts.
  if (query.find("ORDER BY") == std::string::npos) std::sort(out.rows.begin(), out.rows.end());
  return out;
}

struct EquivalenceCase {
  const char* rule;
  const char* query;
  int expected_rows;  // -1: not fixed here
  // What the row needs and lacks: operators and functions ("f()"), separated by spaces.
  const char* waits_for = nullptr;
};

const std::vector<EquivalenceCase> kCases = {
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 < 2 AND n.id > 2 RETURN n.id", 4},
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 = 1.0 RETURN n.id", 8},
    {"fold_filter_predicate", "MATCH (n:A) WHERE null OR n.id = 1 RETURN n.id", 1},
    {"fold_filter_predicate", "MATCH (n:A) WHERE NOT (null AND false) RETURN n.id", 8},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = 3 RETURN id(n)", 1},
    {"id_equality_to_seek", "MATCH (n:B) WHERE id(n) = 3 RETURN id(n)", 0},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = -1 RETURN id(n)", 0},
    {"id_range_to_scan", "MATCH (n:A) WHERE id(n) > 5 RETURN id(n)", 2},
    {"id_range_to_scan", "MATCH (n:A) WHERE 5 >= id(n) RETURN id(n)", 6},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) <= 9223372036854775807 RETURN id(n)", 6},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) > 9223372036854775807 RETURN id(n)", 0},
    {"id_range_to_scan", "MATCH (n) WHERE id(n) < 0 RETURN id(n)", 0},
    {"split_filter_conjunctions",
     "MATCH (a:A)-[:U]->(c:C) WHERE a.id = 1 AND c.id = 10 AND a.id < c.id RETURN a.id, c.id", 1},
    {"push_down_filter", "MATCH (a:A)-[:T]->(b) WHERE a.id = 8 AND b.id = 8 RETURN a.id, b.id", 1},
    {"push_down_filter", "MATCH (a:A), (b:B) WHERE a.id = 2 AND b.ref > 1 RETURN a.id, b.ref", 8},
    {"merge_filters", "MATCH (a:A) WHERE a.id > 1 WITH a WHERE a.id < 5 RETURN a.id", 4},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name", 1},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name > 'Al' RETURN n.name", 4},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name < 10 RETURN n.name", 1},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref = 1.0 RETURN n.ref", 1},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref >= 2 RETURN n.ref", 4},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref = null RETURN n.ref", 0},
    {"introduce_index_seek", "MATCH (n:A) WHERE n.id = 2 AND n.k = 'x' RETURN n.id", 1},
    {"introduce_index_seek", "MATCH (n:A) WHERE n.k = 'x' AND n.id = 1.0 RETURN n.id", 1},
    {"label_filter_to_scan", "MATCH (n) WHERE n:A OR n:B RETURN id(n)", 14},
    {"label_filter_to_scan", "MATCH (n) WHERE n:Nobody RETURN n", 0},
    {"label_filter_to_scan", "MATCH (n) WHERE n:Gone RETURN n", 0},
    {"label_filter_to_scan", "MATCH (n) WHERE n:P AND n:Q RETURN n.x", 1},
    {"introduce_index_lookup_join", "MATCH (a:A), (b:B) WHERE b.ref = a.id RETURN a.id, b.ref", 4},
    {"introduce_index_lookup_join", "MATCH (s:S), (b:B) WHERE b.ref = s.k RETURN s.k, b.ref", 2},
    // A start node without the property still matches through the target.
    {"or_equalities_to_index_union",
     "MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a.x, b.y", 6},
    {"or_equalities_to_index_union",
     "MATCH (a:P)-[]->(b:Q) WHERE b.y = 2 OR a.x = 1 RETURN id(a), id(b)", 6},
    {"or_equalities_to_index_union",
     "MATCH (b:Q)<-[]-(a:P) WHERE a.x = 1 OR b.y = 3 RETURN id(a), id(b)", -1},
    {"or_equalities_to_index_union",
     "MATCH (a:P)-[]-(b:Q) WHERE a.x = 5 OR b.y = 2 RETURN id(a), id(b)", -1},
    {"or_equalities_to_index_union",
     "MATCH (a:P)-[]->(b:Q) WHERE (a.x = 1 OR b.y = 2) AND (a.x = 5 OR b.y = 3) RETURN id(a)", -1},
    {"or_equalities_to_index_union",
     "MATCH (a:P)-[]->(b:Q) WHERE a.x = null OR b.y = 2 RETURN id(a), id(b)", 4},
    {"product_to_hash_join", "MATCH (a:A), (s:S) WHERE a.id = s.k RETURN a.id, s.k", 3},
    {"product_to_hash_join", "MATCH (a:A), (s:S) WHERE a.id = s.k AND a.id > 2 RETURN a.id", 1},
    {"product_to_hash_join", "MATCH (a:A), (p:P) WHERE a.k = p.k RETURN a.id", 0},
    {"join_ordering", "MATCH (a:A), (p:Person), (s:S) RETURN a.id, p.name, s.k", 96},
    {"join_ordering",
     "MATCH (a:A), (b:B), (c:C), (s:S) WHERE a.id = b.ref AND s.k = b.ref RETURN a.id, c.id", -1},
    {"reverse_expand_chain", "MATCH (x)-[:T]->(y:B) WHERE y.ref = 1 RETURN y.ref", 1},
    {"reverse_expand_chain", "MATCH (a)-[:U]->(c)-[:T]->(d:C) RETURN id(a), id(d)", 1},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) WHERE point.withinBBox(n.loc, point({x: 0, y: 0}), point({x: 1, y: 1})) "
     "RETURN n.n",
     1, "point() NodePointIndexScan"},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) WHERE point.withinBBox(n.loc, point({x: 1, y: 1}), point({x: 0, y: 0})) "
     "RETURN n.n",
     0, "point() NodePointIndexScan"},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title STARTS WITH 'Jo' RETURN d.title", 2, "NodeTextIndexScan"},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title ENDS WITH 'o' RETURN d.title", 1, "NodeTextIndexScan"},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title CONTAINS '' RETURN d.title", 3, "NodeTextIndexScan"},
    {"string_predicate_to_text_index_scan", "MATCH (d:Doc) WHERE 'Jo' = d.title RETURN d.title", 1,
     "NodeTextIndexScan"},
    {"string_predicate_to_text_index_scan", "MATCH (d:Doc) WHERE d.title = 5 RETURN d.title", 1,
     "NodeTextIndexScan"},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:T]->(b) RETURN id(a), id(b)", 4},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:T]-(b) RETURN id(a), id(b)", 7},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:R|U]->(b) RETURN id(a), id(b)", 8},
    // A self-loop pattern returns the self-loop only.
    {"expand_to_edge_type_scan", "MATCH (a)-[:T]->(a) RETURN a.id AS id", 1},
    {"expand_to_edge_type_scan", "MATCH (a)-[:R]-(a) RETURN id(a)", -1},
    {"distinct_expansion", "MATCH (c:C)-[:T*1..3]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (c:C)-[:T*]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (c:C)-[:T*0..1]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (a:A)-[:U|T*]->(x) RETURN DISTINCT id(x)", 3},
    // Two pattern parts that only share a start are not one longer walk.
    {"distinct_expansion", "MATCH (a:C)-[:T]->(b) MATCH (a)-[:T]->(c) RETURN DISTINCT c.id", 2},
    // The only walk back to `s` reuses its one relationship.
    {"distinct_expansion", "MATCH (s:S)-[:T]-()-[:T]-(x) RETURN DISTINCT x", 0},
    {"distinct_expansion", "MATCH (s:S)-[:T*1..2]-(x) RETURN DISTINCT x", 1},
    // A minimum above one must not walk a relationship twice (the self-loop).
    {"distinct_expansion", "MATCH (y:A {id: 8})-[:T*2..2]->(x) RETURN DISTINCT x", 0},
    {"distinct_expansion", "MATCH (c:C)-[:T*2..2]->(x) RETURN DISTINCT x.id", 2},
    // A target filter that reads another variable.
    {"distinct_expansion", "MATCH (a:C)-[:T*1..2]->(x) WHERE x.id > a.id RETURN DISTINCT x.id", 1},
    {"push_aggregation_into_product",
     "MATCH (a:A) WITH count(a) AS c MATCH (b:B) RETURN c, count(b), sum(b.ref)", 1},
    // An empty right side gives no row, not one row of empty aggregates.
    {"push_aggregation_into_product",
     "MATCH (a:A) WITH count(a) AS c MATCH (g:Gone) RETURN c, count(g)", 0},
    {"push_aggregation_into_product",
     "MATCH (a:A) WITH count(a) AS c, max(a.id) AS m MATCH (b:B) RETURN c, m, collect(b.ref)", 1},
    {"push_aggregation_into_product",
     "MATCH (a:Gone) WITH count(a) AS c MATCH (b:B) RETURN c, count(b)", 1},
    {"fuse_scan_filter_project", "MATCH (n) WHERE n:A RETURN n.id", 8},
    {"fuse_scan_filter_project", "MATCH (n:Filler) RETURN id(n)", 60},
    {"fuse_scan_filter_project", "MATCH (n:Filler) RETURN id(n) LIMIT 3", 3},
    {"fuse_scan_filter_project", "MATCH (n) WHERE n.id > 3 RETURN DISTINCT n.id", 5},
    {"order_by", "MATCH (n:A) WHERE n.id IS NOT NULL RETURN n.id ORDER BY n.id DESC, id(n)", 7},
    // Rewrites inside the optional plan keep rows without matches.
    {"optional_match",
     "MATCH (a:A) OPTIONAL MATCH (a)-[:U]->(c:C) WHERE c.id = 10 RETURN a.id, c.id", 8},
    {"optional_match", "MATCH (s:S) OPTIONAL MATCH (s)-[:T]->(b:B) RETURN s.k, b.ref", 2},
};

// Id seeks and id range scans take their bound from a parameter at run time: every kind of
// value (the largest integer, floats, null, a string, negatives, huge floats) must answer as the
// filter does.
const std::vector<const char*> kParameterQueries = {
    "MATCH (n) WHERE id(n) = $p RETURN id(n)",   "MATCH (n) WHERE id(n) > $p RETURN id(n)",
    "MATCH (n) WHERE id(n) >= $p RETURN id(n)",  "MATCH (n) WHERE id(n) < $p RETURN id(n)",
    "MATCH (n) WHERE $p >= id(n) RETURN id(n)",  "MATCH (n:B) WHERE n.ref = $p RETURN n.ref",
    "MATCH (n:B) WHERE n.ref < $p RETURN n.ref",
};

std::vector<CypherValue> parameter_values() {
  std::vector<CypherValue> out;
  out.push_back(CypherValue::integer(std::numeric_limits<std::int64_t>::max()));
  out.push_back(CypherValue::integer(std::numeric_limits<std::int64_t>::min()));
  out.push_back(CypherValue::integer(3));
  out.push_back(CypherValue::integer(-1));
  out.push_back(CypherValue::floating(2.0));
  out.push_back(CypherValue::floating(2.5));
  out.push_back(CypherValue::floating(1e300));
  out.push_back(CypherValue::floating(std::numeric_limits<double>::quiet_NaN()));
  out.push_back(CypherValue::null());
  out.push_back(CypherValue::string("a"));
  return out;
}

// Compares one query optimized and as planned; returns what either run waits for, if anything.
std::string compare(const std::string& query, const core::GraphAccess& graph,
                    const eval::ParameterMap& parameters, int expected_rows) {
  const RunResult planned = run(query, graph, false, parameters);
  if (!planned.waits_for.empty()) return planned.waits_for;
  if (expected_rows >= 0) {
    EXPECT_EQ(planned.rows.size(), static_cast<std::size_t>(expected_rows));
  }
  const RunResult optimized = run(query, graph, true, parameters);
  if (optimized.waits_for.empty()) {
    EXPECT_EQ(optimized.rows, planned.rows);
  }
  return optimized.waits_for;
}

TEST(OptimizerEquivalence, SameRowsOptimizedOrNot) {
  std::map<std::string, int> waiting;
  int waiting_runs = 0;
  std::set<std::string> rules;
  for (bool stats : {false, true}) {
    core::SharedGraph shared(fixture(stats));
    core::ReadTx tx = shared.begin_read();
    for (const EquivalenceCase& c : kCases) {
      SCOPED_TRACE(std::string(c.rule) + ": " + c.query + (stats ? " (statistics)" : ""));
      rules.insert(c.rule);
      const std::string waits = compare(c.query, tx, {}, c.expected_rows);
      if (c.waits_for == nullptr) {
        EXPECT_EQ(waits, "") << "the optimized plan waits for an operator";
      } else if (waits.empty()) {
        ADD_FAILURE() << "runs now: remove the mark " << c.waits_for;
      } else {
        EXPECT_NE(std::string_view(c.waits_for).find(waits), std::string_view::npos)
            << "waits for " << waits << ", marked " << c.waits_for;
        ++waiting[waits];
        ++waiting_runs;
      }
    }
  }
  std::cout << "[ OptimizerEquivalence ] " << waiting_runs << " of " << 2 * kCases.size()
            << " runs wait for an operator:";
  for (const auto& [op, n] : waiting) std::cout << " " << op << " (" << n << ")";
  std::cout << "\n";
  // Every rule of the pass table and both whole-plan steps have rows.
  for (const auto& entry : optimizer::pass_sequence()) {
    EXPECT_TRUE(rules.contains(std::string(entry.name))) << "no row for " << entry.name;
  }
}

TEST(OptimizerEquivalence, IdAndIndexBoundsFromParameters) {
  core::SharedGraph shared(fixture(true));
  core::ReadTx tx = shared.begin_read();
  for (const char* query : kParameterQueries) {
    for (const CypherValue& value : parameter_values()) {
      SCOPED_TRACE(std::string(query) + " with $p = " + debug_value_text(value));
      eval::ParameterMap parameters;
      parameters.emplace("p", value.clone());
      EXPECT_EQ(compare(query, tx, parameters, -1), "");
    }
  }
}

// Writes over the read part that positions 1 to 10 rewrite: each statement runs on a fresh
// fixture, optimized or not, and the graph must end the same. A row the read part yields twice
// would be written twice.
TEST(OptimizerEquivalence, WritesOverRewrittenReads) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 SET a.x = 5, a.c = CASE WHEN a.c IS NULL "
       "THEN 1 ELSE a.c + 1 END",
       "MATCH (a:P) RETURN id(a), a.x, a.c"},
      {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 SET b.y = 7, b.c = 1",
       "MATCH (b:Q) RETURN id(b), b.y, b.c"},
      {"MATCH (n:B) WHERE n.ref > 1 SET n.ref = n.ref + 10", "MATCH (n:B) RETURN id(n), n.ref"},
      {"MATCH (n) WHERE id(n) >= 3 AND n:A SET n.seen = true", "MATCH (n:A) RETURN id(n), n.seen"},
  };
  for (const auto& [write, read] : cases) {
    SCOPED_TRACE(write);
    std::vector<std::string> rows[2];
    for (bool optimize : {false, true}) {
      core::SharedGraph shared(fixture(true));
      {
        core::WriteTx tx = shared.begin_write();
        const RunResult written = run(write, tx, optimize, {});
        ASSERT_TRUE(written.waits_for.empty()) << written.waits_for;
        tx.commit();
      }
      core::ReadTx tx = shared.begin_read();
      rows[optimize] = run(read, tx, false, {}).rows;
    }
    EXPECT_EQ(rows[1], rows[0]);
  }
}

}  // namespace
}  // namespace lumivale::cypher
