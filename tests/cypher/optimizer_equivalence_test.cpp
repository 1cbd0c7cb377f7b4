// Results never depend on which rewrite ran: each query runs on a small fixture graph once
// optimized and once as planned, and the rows must be equal (as multisets, or in order where
// ORDER BY fixes it). Each row of the table must also be one its rule rewrites: the optimized
// plan with the rule left out must differ from the full one, so a rule that stops firing fails
// here. Rows that need an operator or a function that is not built yet carry their names: they
// are counted and reported, and a row that runs although marked, or waits although unmarked,
// fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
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
#include "cypher/planner/plan_render.h"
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
  // No Place holds a non-point loc: the point functions refuse it, so every Place query would
  // fail alike (the scan yields such nodes to the test above it; the seek parity suite checks it).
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

// The optimized plan's text, with the entries called `skipped` left out of the sequence (none
// when empty).
std::string optimized_text(const std::string& query, const core::GraphAccess& graph,
                           std::string_view skipped) {
  const auto hints = executor::collect_index_hints(graph);
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (skipped.empty()) {
    plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  } else {
    const optimizer::RuleContext context{graph, hints};
    for (const auto& entry : optimizer::pass_sequence()) {
      if (entry.name == skipped) continue;
      plan = entry.kind == optimizer::SequenceEntry::Kind::Pass
                 ? optimizer::run_pass(std::move(plan), entry.apply, context, entry.roots)
                 : entry.apply(std::move(plan), context);
    }
  }
  return testing::normalize_names(planner::render_plan_tree(plan));
}

bool is_sequence_entry(std::string_view name) {
  for (const auto& entry : optimizer::pass_sequence()) {
    if (entry.name == name) return true;
  }
  return false;
}

struct RunResult {
  std::vector<std::string> rows;
  std::string waits_for;  // the operator that is not built yet, when one is missing
  eval::QueryStatistics counters;
};

// `indexed` false plans as if the graph had no index (the reference an index must not change).
RunResult run(const std::string& query, const core::GraphAccess& graph, bool optimize,
              const eval::ParameterMap& parameters, bool indexed = true) {
  const auto hints = indexed ? executor::collect_index_hints(graph) : planner::LabelPropertySet{};
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (optimize) plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  RunResult out;
  eval::QueryContext context;
  context.optimize = optimize;  // subquery bodies follow the statement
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
    out.counters = result.statistics;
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
  // False for a row at the edge of what its rule may touch: the rule must leave the plan alone.
  bool rewrites = true;
};

constexpr bool kLeftAlone = false;

const std::vector<EquivalenceCase> kCases = {
    // Subquery bodies: planned with the outer names bound where they start, then optimized.
    {"subquery_body", "MATCH (n:A) WHERE EXISTS { MATCH (m) WHERE id(m) = 3 } RETURN n.id", 8},
    {"subquery_body", "MATCH (n:A) WHERE EXISTS { MATCH (m) WHERE id(m) = -1 } RETURN n.id", 0},
    {"subquery_body", "MATCH (b:B) RETURN b.ref, COUNT { MATCH (a:A) WHERE a.id = b.ref } AS c", 6},
    {"subquery_body",
     "MATCH (s:S) RETURN s.k, COLLECT { MATCH (a:A) WHERE a.id = s.k RETURN a.id } AS ids", 2},
    {"subquery_body",
     "MATCH (a:A) RETURN a.id, [(b:B)<-[:T]-(s) WHERE b.ref = a.id OR s.k = a.id | b.ref] AS refs",
     8},
    {"subquery_body",
     "MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->(q:Q) WHERE q.y = 2 AND p.x = 1 } RETURN p.x", 2},
    {"subquery_body",
     "MATCH (n:Person) RETURN n.name, EXISTS { MATCH (d:Doc) WHERE d.title = n.name AND "
     "d.title STARTS WITH 'J' } AS e",
     6},
    {"subquery_body",
     "MATCH (q:Q) RETURN id(q), [(a:P)-[:R]->(b:Q) WHERE b.y = q.y AND id(b) = id(q) | a.x] AS xs",
     4},
    // Bodies pinned by an indexed equality past their written start walk back from the pin:
    // mixed numbers and missing values in the outer row, a self-loop, a chain that meets the
    // pinned label twice, a literal pin, and a start pinned too (left as written).
    {"subquery_body", "MATCH (n:A) RETURN n.id, [(p:P)-[:R]->(q:Q) WHERE q.y = n.id | p.x] AS xs",
     8},
    {"subquery_body",
     "MATCH (s:S) RETURN s.k, [(q:Q)<-[:R]-(p:P)-[:R]->(r:Q) WHERE r.y = s.k | q.y] AS ys", 2},
    {"subquery_body", "MATCH (s:S) RETURN s.k, COUNT { (p:P)-[:R]->(q:Q) WHERE q.y = 2 } AS c", 2},
    {"subquery_body",
     "MATCH (s:S) RETURN s.k, [(p:P)-[:R]->(q:Q) WHERE p.x = 1 AND q.y = s.k | q.y] AS ys", 2},
    // Either of two pins: rows true on both sides (the self-loop of P:Q), a float equal to the
    // integer, a missing key on one side, and both sides from the outer row. The elements of a
    // comprehension come in no set order, so the case sums them.
    {"subquery_body",
     "MATCH (s:S) RETURN s.k, reduce(t = 0.0, v IN [(p:P)-[:R]->(q:Q) WHERE p.x = 1 OR "
     "q.y = s.k | coalesce(p.x, 100) * 10 + q.y] | t + v) AS t",
     2},
    {"subquery_body",
     "MATCH (n:A) RETURN n.id, COUNT { (p:P)-[:R]->(q:Q) WHERE q.y = n.id OR p.x = n.id } AS c", 8},
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 < 2 AND n.id > 2 RETURN n.id", 4},
    {"fold_filter_predicate", "MATCH (n:A) WHERE 1 = 1.0 RETURN n.id", 8},
    {"fold_filter_predicate", "MATCH (n:A) WHERE null OR n.id = 1 RETURN n.id", 1, nullptr,
     kLeftAlone},
    {"fold_filter_predicate", "MATCH (n:A) WHERE NOT (null AND false) RETURN n.id", 8},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = 3 RETURN id(n)", 1},
    {"id_equality_to_seek", "MATCH (n:B) WHERE id(n) = 3 RETURN id(n)", 0},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = -1 RETURN id(n)", 0, nullptr, kLeftAlone},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) = 3 AND n.id = 4 RETURN id(n)", 1},
    {"id_equality_to_seek", "MATCH (n) WHERE n.id > 3 AND id(n) = 3 AND n:A RETURN id(n)", 1},
    {"id_equality_to_seek", "MATCH (n) WHERE n.id = 5 AND id(n) = 2 RETURN id(n)", 0},
    // Lists of ids: duplicates once, null, text, negative and fractional numbers never match, an
    // integral float does; the label and the other conjuncts still apply.
    {"id_equality_to_seek",
     "MATCH (n) WHERE id(n) IN [3, 3, 5.0, null, '4', -1, 2.5, 9223372036854775807] RETURN id(n)",
     2},
    {"id_equality_to_seek", "MATCH (n:B) WHERE id(n) IN [3, 12, 13, 12] RETURN id(n)", 2},
    {"id_equality_to_seek", "MATCH (n) WHERE id(n) IN [1, 2, 3] AND n.id > 2 RETURN id(n)", 2},
    {"id_equality_to_seek",
     "MATCH (a)-[r]->(b) WHERE id(a) IN [7, 14, 16, 99] AND id(b) IN [7, 8, 17] RETURN id(a), "
     "id(b)",
     3},
    {"id_range_to_scan", "MATCH (n) WHERE n.k = 'x' AND id(n) < 7 RETURN id(n)", 3},
    {"id_range_to_scan", "MATCH (n:B) WHERE n.ref IS NULL AND 12 <= id(n) RETURN id(n)", 1},
    {"id_range_to_scan", "MATCH (n:A) WHERE id(n) > 5 RETURN id(n)", 2},
    {"id_range_to_scan", "MATCH (n:A) WHERE 5 >= id(n) RETURN id(n)", 6},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) <= 9223372036854775807 RETURN id(n)", 6},
    {"id_range_to_scan", "MATCH (n:B) WHERE id(n) > 9223372036854775807 RETURN id(n)", 0, nullptr,
     kLeftAlone},
    {"id_range_to_scan", "MATCH (n) WHERE id(n) < 0 RETURN id(n)", 0},
    {"split_filter_conjunctions",
     "MATCH (a:A), (s:S) WHERE a.id > 2 AND s.k < 3 AND a.id <> s.k RETURN a.id, s.k", 4},
    // The chain reversal splits and places the conjuncts across the expansion on its own.
    {"reverse_expand_chain",
     "MATCH (a:A)-[:U]->(c:C) WHERE a.id = 1 AND c.id = 10 AND a.id < c.id RETURN a.id, c.id", 1},
    {"push_down_filter", "MATCH (a:A) WITH a MATCH (a)-[:T]->(b) WHERE a.id = 8 RETURN a.id, b.id",
     1},
    {"push_down_filter", "MATCH (a:A), (b:B) WHERE a.id = 2 AND b.ref > 1 RETURN a.id, b.ref", 8},
    // Past the label tests of the later nodes to the first one, where the index takes it.
    {"push_down_filter",
     "MATCH (a:P)-[:R]->(b:Q)<-[:R]-(c:P) WHERE a.x = 1 RETURN id(a), id(b), id(c)", -1},
    {"push_down_filter",
     "MATCH (a)-[:T]->(b:C)-[:T]->(c:C) WHERE c.id = 10 AND a.id = 10 RETURN id(a), id(c)", 1},
    // Each of a run of conjuncts goes below the others that stay, over two expansions.
    {"push_down_filter",
     "MATCH (a)-[:T]->(b:C)-[:T]->(c:C) WHERE c.id > 1 AND b.id > 1 AND c.id < 99 AND "
     "a.id = 10 AND a.id > 1 AND b.id < 99 RETURN id(a), id(b), id(c)",
     -1},
    {"merge_filters", "MATCH (a:A) WHERE a.id > 1 AND a.id < 5 RETURN a.id", 4},
    {"merge_filters", "MATCH (a:A), (s:S) WHERE a.id > 1 AND s.k > 2 AND a.id < 5 RETURN a.id", 4},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name", 1},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name > 'Al' RETURN n.name", 4},
    {"introduce_index_seek", "MATCH (n:Person) WHERE n.name < 10 RETURN n.name", 1},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref = 1.0 RETURN n.ref", 1},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref >= 2 RETURN n.ref", 4},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref = null RETURN n.ref", 0},
    {"introduce_index_seek", "MATCH (n:A) WHERE n.id = 2 AND n.k = 'x' RETURN n.id", 1},
    {"introduce_index_seek", "MATCH (n:A) WHERE n.k = 'x' AND n.id = 1.0 RETURN n.id", 1},
    {"introduce_index_seek",
     "MATCH (n:Person) WHERE n.name STARTS WITH 'J' AND n.name = 'Jo' "
     "RETURN n.name",
     1},
    {"introduce_index_seek",
     "MATCH (n:B) WHERE n.ref IN [1, 2.0, 2, null, 99, 'x', 2.5] "
     "RETURN n.ref",
     4},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref IN [] RETURN n.ref", 0},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref IN [3, 3.0, 3] RETURN n.ref", 1},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref > 1 AND n.ref IN [1, 3, 99] RETURN n.ref", 2},
    {"introduce_index_seek", "MATCH (n:B) WHERE n.ref >= 2 AND n.ref <> 3 RETURN n.ref", 3},
    {"type_filter_to_expand", "MATCH (a)-[r]->(b) WHERE type(r) = 'T' RETURN id(a), id(b)", 4},
    {"type_filter_to_expand",
     "MATCH (a)-[r:T|U]-(b) WHERE type(r) <> 'U' AND a.id > 5 RETURN id(a), id(b)", -1},
    {"type_filter_to_expand",
     "MATCH (x:A) OPTIONAL MATCH (x)-[r]->(c) WHERE type(r) = 'U' RETURN id(x), id(c)", 8},
    {"type_filter_to_expand", "MATCH (a)-[r:R]->(b) WHERE 'T' = type(r) RETURN id(a)", 0, nullptr,
     kLeftAlone},
    {"type_filter_to_expand", "MATCH (a)-[r]->(b) WHERE type(r) <> 'T' RETURN id(a)", 8, nullptr,
     kLeftAlone},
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
     1},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) WHERE point.withinBBox(n.loc, point({x: 1, y: 1}), point({x: 0, y: 0})) "
     "RETURN n.n",
     0},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) WHERE point.distance(n.loc, point({x: 0, y: 0})) <= 1 RETURN n.n", 1},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) WHERE 3 > point.distance(point({x: 0, y: 0}), n.loc) RETURN n.n", 2},
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) RETURN n.n ORDER BY point.distance(n.loc, point({x: 2, y: 2})) LIMIT 1", 1},
    // Two of the four places have a point: the third row is a place whose distance is null.
    {"point_predicate_to_index_scan",
     "MATCH (n:Place) RETURN n.n ORDER BY point.distance(n.loc, point({x: 2, y: 2})) LIMIT 3", 3},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title STARTS WITH 'Jo' RETURN d.title", 2},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title ENDS WITH 'o' RETURN d.title", 1},
    {"string_predicate_to_text_index_scan",
     "MATCH (d:Doc) WHERE d.title CONTAINS '' RETURN d.title", 3},
    {"string_predicate_to_text_index_scan", "MATCH (d:Doc) WHERE 'Jo' = d.title RETURN d.title", 1},
    {"string_predicate_to_text_index_scan", "MATCH (d:Doc) WHERE d.title = 5 RETURN d.title", 1},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:T]->(b) RETURN id(a), id(b)", 4},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:T]-(b) RETURN id(a), id(b)", 7},
    {"expand_to_edge_type_scan", "MATCH (a)-[r:R|U]->(b) RETURN id(a), id(b)", 8},
    // A self-loop pattern returns the self-loop only.
    {"expand_to_edge_type_scan", "MATCH (a)-[:T]->(a) RETURN a.id AS id", 1, nullptr, kLeftAlone},
    {"expand_to_edge_type_scan", "MATCH (a)-[:R]-(a) RETURN id(a)", -1, nullptr, kLeftAlone},
    {"distinct_expansion", "MATCH (c:C)-[:T*1..3]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (c:C)-[:T*]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (c:C)-[:T*0..1]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (a:A)-[:U|T*]->(x) RETURN DISTINCT id(x)", 3},
    // Two pattern parts that only share a start are not one longer walk.
    {"distinct_expansion", "MATCH (a:C)-[:T]->(b) MATCH (a)-[:T]->(c) RETURN DISTINCT c.id", 2,
     nullptr, kLeftAlone},
    // The only walk back to `s` reuses its one relationship.
    {"distinct_expansion", "MATCH (s:S)-[:T]-()-[:T]-(x) RETURN DISTINCT x", 0, nullptr,
     kLeftAlone},
    {"distinct_expansion", "MATCH (s:S)-[:T*1..2]-(x) RETURN DISTINCT x", 1, nullptr, kLeftAlone},
    // A minimum above one must not walk a relationship twice (the self-loop).
    {"distinct_expansion", "MATCH (y:A {id: 8})-[:T*2..2]->(x) RETURN DISTINCT x", 0, nullptr,
     kLeftAlone},
    {"distinct_expansion", "MATCH (c:C)-[:T*2..2]->(x) RETURN DISTINCT x.id", 2, nullptr,
     kLeftAlone},
    // A target filter that reads another variable.
    {"distinct_expansion", "MATCH (a:C)-[:T*1..2]->(x) WHERE x.id > a.id RETURN DISTINCT x.id", 1,
     nullptr, kLeftAlone},
    // Chains of single steps keep relationship uniqueness: around the two-node cycle a third step
    // would reuse the first relationship, and the self-loop cannot be walked twice.
    {"distinct_expansion", "MATCH (c:C)-[:T]->()-[:T]->(x) RETURN DISTINCT x.id", 2},
    {"distinct_expansion", "MATCH (c:C)-[:T]->()-[:T]->()-[:T]->(x) RETURN DISTINCT x.id", 0},
    {"distinct_expansion", "MATCH (c:C)<-[:T]-()<-[:T]-(x) WHERE x.id > 10 RETURN DISTINCT x.id",
     1},
    {"distinct_expansion", "MATCH (y:A {id: 8})-[:T]->()-[:T]->(x) RETURN DISTINCT x", 0},
    {"distinct_expansion", "MATCH (a:A)-[:U]->()-[:T]->(x) RETURN DISTINCT x.id", 1, nullptr,
     kLeftAlone},
    {"distinct_expansion", "MATCH (c:C)-[:T]->()<-[:T]-(x) RETURN DISTINCT x.id", -1, nullptr,
     kLeftAlone},
    {"push_aggregation_into_product",
     "MATCH (a:A) WITH count(a) AS c MATCH (b:B) RETURN c, count(b), sum(b.ref)", 1},
    // An aggregation reading no relationship list: the variable-length step binds none.
    {"unread_relationship_lists", "MATCH (c:C)-[:T*1..3]->(x) RETURN count(*)", 1},
    {"unread_relationship_lists", "MATCH (c:C)-[r:T*]->(x) RETURN x.id, count(*)", -1},
    {"unread_relationship_lists", "MATCH (c:C)-[r:T*]-(x) WHERE x.id > 1 RETURN count(x)", 1},
    {"unread_relationship_lists", "MATCH (c:C)<-[r:T*0..]-(x) RETURN collect(x.id)", 1},
    {"unread_relationship_lists", "MATCH (c:C)-[r:T*]->(x) RETURN sum(size(r))", 1, nullptr,
     kLeftAlone},
    {"unread_relationship_lists", "MATCH (c:C)-[r:T*]->(x) WHERE size(r) > 1 RETURN count(*)", 1,
     nullptr, kLeftAlone},
    {"unread_relationship_lists", "MATCH p = (c:C)-[:T*]->(x) RETURN count(p)", 1, nullptr,
     kLeftAlone},
    // A later step keeps apart the relationships the list holds: it is read there.
    {"unread_relationship_lists", "MATCH (c:C)-[:T*]->(x)-[:T]->(y) RETURN count(*)", 1, nullptr,
     kLeftAlone},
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
  out.push_back(CypherValue::floating(-0.0));
  out.push_back(CypherValue::integer(9007199254740993));
  out.push_back(CypherValue::floating(9007199254740992.0));
  out.push_back(CypherValue::floating(9223372036854775808.0));
  return out;
}

// Numbers where equality is easy to get wrong: -0.0 beside 0, NaN, and integers and floats
// around 2^53 (where floats stop holding every integer) and 2^63 (past the integer range).
std::vector<PropertyValue> edge_numbers() {
  return {PropertyValue(0),
          PropertyValue(-0.0),
          PropertyValue(0.5),
          PropertyValue(std::numeric_limits<double>::quiet_NaN()),
          PropertyValue(std::int64_t{9007199254740992}),
          PropertyValue(std::int64_t{9007199254740993}),
          PropertyValue(9007199254740992.0),
          PropertyValue(9007199254740994.0),
          PropertyValue(std::numeric_limits<std::int64_t>::max()),
          PropertyValue(9223372036854775808.0),
          PropertyValue(std::numeric_limits<std::int64_t>::min()),
          PropertyValue(-9223372036854775808.0),
          PropertyValue(std::numeric_limits<double>::infinity()),
          PropertyValue("0")};
}

CypherValue to_cypher(const PropertyValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.data())) return CypherValue::integer(*i);
  if (const auto* d = std::get_if<double>(&v.data())) return CypherValue::floating(*d);
  if (const auto* t = std::get_if<std::string>(&v.data())) return CypherValue::string(*t);
  return CypherValue::null();
}

// One node per edge number under every index kind a seek reads: a range index on V(v), a
// composite index on W(v, k), a range index on V2(w) at the far end of an R relationship (for
// the disjunction union), and unindexed Src nodes to drive the index lookup join.
core::GraphStore edge_fixture(bool with_statistics) {
  core::GraphStore g;
  const auto numbers = edge_numbers();
  std::vector<std::uint64_t> ends;
  for (const PropertyValue& v : numbers) ends.push_back(g.create_node({"V2"}, {{"w", v}}));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto n = g.create_node({"V", "W"}, {{"v", numbers[i]}, {"k", text("x")}});
    g.create_node({"Src"}, {{"v", numbers[i]}});
    g.create_edge(n, ends[(i + 1) % ends.size()], "R", {});
  }
  g.create_index("v_v", "V", "v");
  g.create_index("v2_w", "V2", "w");
  const std::vector<std::string> v_k = {"v", "k"};
  g.create_composite_index("w_v_k", "W", v_k, false);
  if (with_statistics) g.analyze_statistics({});
  return g;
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
  // Rows whose rule rewrote the plan, with or without statistics.
  std::set<const EquivalenceCase*> fired;
  for (bool stats : {false, true}) {
    core::SharedGraph shared(fixture(stats));
    core::ReadTx tx = shared.begin_read();
    for (const EquivalenceCase& c : kCases) {
      SCOPED_TRACE(std::string(c.rule) + ": " + c.query + (stats ? " (statistics)" : ""));
      rules.insert(c.rule);
      if (is_sequence_entry(c.rule)) {
        const bool changed = optimized_text(c.query, tx, c.rule) != optimized_text(c.query, tx, "");
        if (changed) fired.insert(&c);
        if (!c.rewrites) {
          EXPECT_FALSE(changed) << c.rule << " rewrites a plan it must leave alone";
        }
      }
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
  // Every rule of the pass table and both whole-plan steps have rows, and every row of a rule
  // is one the rule rewrites.
  for (const auto& entry : optimizer::pass_sequence()) {
    EXPECT_TRUE(rules.contains(std::string(entry.name))) << "no row for " << entry.name;
  }
  // The planner puts a RETURN's LIMIT under its projection; the fused scan takes it in.
  {
    core::SharedGraph shared(fixture(false));
    core::ReadTx tx = shared.begin_read();
    const std::string text = optimized_text("MATCH (n:Filler) RETURN id(n) LIMIT 3", tx, "");
    EXPECT_NE(text.find("limit: Some(3)"), std::string::npos) << text;
  }
  for (const EquivalenceCase& c : kCases) {
    if (c.rewrites && is_sequence_entry(c.rule) && !fired.contains(&c)) {
      core::SharedGraph shared(fixture(true));
      core::ReadTx tx = shared.begin_read();
      ADD_FAILURE() << c.rule << " leaves the plan of its row unchanged: " << c.query << "\n"
                    << optimized_text(c.query, tx, "");
    }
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

// `IN $p` through the index, for lists with duplicates, nulls, NaN, nested lists and mixed
// numbers, and for values that are no list: the same rows, or the same error, as planned.
TEST(OptimizerEquivalence, ListSeeksFromParameters) {
  core::SharedGraph shared(fixture(true));
  core::ReadTx tx = shared.begin_read();
  const std::string query = "MATCH (n:B) WHERE n.ref IN $p RETURN n.ref";
  EXPECT_NE(optimized_text(query, tx, "").find("NodeIndexScan"), std::string::npos);
  const auto list = [](std::vector<CypherValue> items) {
    CypherValue::List l;
    for (CypherValue& v : items) l.push_back(std::move(v));
    return CypherValue::list(std::move(l));
  };
  std::vector<CypherValue> values;
  values.push_back(list({}));
  values.push_back(list({CypherValue::integer(2), CypherValue::floating(2.0),
                         CypherValue::integer(2), CypherValue::null(), CypherValue::string("2"),
                         CypherValue::floating(2.5), CypherValue::integer(99)}));
  values.push_back(list({CypherValue::floating(std::numeric_limits<double>::quiet_NaN()),
                         CypherValue::integer(3)}));
  values.push_back(list({list({CypherValue::integer(1)}), CypherValue::integer(1)}));
  values.push_back(CypherValue::null());
  values.push_back(CypherValue::integer(5));
  for (const CypherValue& value : values) {
    SCOPED_TRACE("$p = " + debug_value_text(value));
    eval::ParameterMap parameters;
    parameters.emplace("p", value.clone());
    std::string outcome[2];
    for (bool optimize : {false, true}) {
      try {
        for (const std::string& row : run(query, tx, optimize, parameters).rows) {
          outcome[optimize] += row + "\n";
        }
      } catch (const CypherError& e) {
        outcome[optimize] = std::string("error: ") + e.what();
      }
    }
    EXPECT_EQ(outcome[1], outcome[0]);
  }
}

// `id(n) IN $p` through the id seek: lists with duplicates, nulls, NaN, text, nested lists, mixed
// numbers and ids past the last node, and values that are no list, give the same rows in the same
// order, or the same error, as the scan.
TEST(OptimizerEquivalence, IdListSeeksFromParameters) {
  core::SharedGraph shared(fixture(true));
  core::ReadTx tx = shared.begin_read();
  const std::vector<std::string> queries = {
      "MATCH (n) WHERE id(n) IN $p RETURN id(n)",
      "MATCH (n:B) WHERE id(n) IN $p RETURN id(n), n.ref",
      "MATCH (a)-[r]->(b) WHERE id(a) IN $p AND id(b) IN $p RETURN id(a), type(r), id(b)",
      // The index on ref may take this one instead; the rows must agree either way.
      "MATCH (n:B) WHERE n.ref > 1 AND id(n) IN $p RETURN id(n), n.ref",
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(optimized_text(queries[i], tx, "").find("NodeByIdSeek"), std::string::npos)
        << queries[i];
  }
  const auto list = [](std::vector<CypherValue> items) {
    CypherValue::List l;
    for (CypherValue& v : items) l.push_back(std::move(v));
    return CypherValue::list(std::move(l));
  };
  std::vector<CypherValue> values;
  values.push_back(list({}));
  values.push_back(list(
      {CypherValue::integer(13), CypherValue::integer(9), CypherValue::floating(9.0),
       CypherValue::integer(13), CypherValue::null(), CypherValue::string("10"),
       CypherValue::floating(10.5), CypherValue::integer(-3), CypherValue::integer(7),
       CypherValue::integer(14), CypherValue::integer(std::numeric_limits<std::int64_t>::max())}));
  values.push_back(list({CypherValue::floating(std::numeric_limits<double>::quiet_NaN()),
                         CypherValue::integer(11), CypherValue::floating(1e300)}));
  values.push_back(list({list({CypherValue::integer(8)}), CypherValue::integer(8)}));
  values.push_back(list({CypherValue::null()}));
  values.push_back(CypherValue::null());
  values.push_back(CypherValue::integer(5));
  values.push_back(CypherValue::string("x"));
  for (const std::string& query : queries) {
    for (const CypherValue& value : values) {
      SCOPED_TRACE(query + " with $p = " + debug_value_text(value));
      eval::ParameterMap parameters;
      parameters.emplace("p", value.clone());
      std::string outcome[2];
      for (bool optimize : {false, true}) {
        try {
          for (const std::string& row : run(query, tx, optimize, parameters).rows) {
            outcome[optimize] += row + "\n";
          }
        } catch (const CypherError& e) {
          outcome[optimize] = std::string("error: ") + e.what();
        }
      }
      EXPECT_EQ(outcome[1], outcome[0]);
    }
  }
}

// Every seek kind, fed each edge number, answers as the same query planned without any index:
// as planned with the index (the planner's own seek for an inline map) and optimized.
struct SeekCase {
  const char* query;  // reads $p, or nothing
  const char* seek;   // the operator the optimized plan must use
};

const std::vector<SeekCase> kSeekCases = {
    {"MATCH (n:V) WHERE n.v = $p RETURN n.v", "NodeIndexScan"},
    {"MATCH (n:V) WHERE n.v >= $p RETURN n.v", "NodeIndexRangeScan"},
    {"MATCH (n:V) WHERE n.v > $p RETURN n.v", "NodeIndexRangeScan"},
    {"MATCH (n:V) WHERE n.v <= $p RETURN n.v", "NodeIndexRangeScan"},
    {"MATCH (n:V) WHERE $p > n.v RETURN n.v", "NodeIndexRangeScan"},
    {"MATCH (n:V {v: $p}) RETURN n.v", "NodeIndexScan"},
    {"MATCH (n:W) WHERE n.v = $p AND n.k = 'x' RETURN n.v", "NodeIndexScan"},
    {"MATCH (a:V)-[:R]->(b:V2) WHERE a.v = $p OR b.w = $p RETURN a.v, b.w", "Union"},
    {"MATCH (s:Src), (n:V) WHERE n.v = s.v RETURN s.v, n.v", "NodeIndexLookupJoin"},
    {"MATCH (n:V) WHERE n.v IN [$p, 0.5, $p] RETURN n.v", "NodeIndexScan"},
    {"MATCH (n:V) WHERE n.k = 'x' AND n.v IN [$p] RETURN n.v", "NodeIndexScan"},
};

// Combinations that lose or gain rows through an index today, each with the fault that causes
// it; a marked combination that agrees fails, so the mark goes when the fault is mended.
struct KnownFault {
  const char* query;
  std::vector<std::string> values;  // debug texts of $p; "" for a query without one
  const char* fault;
};

// Queries and values whose rows differ through a fault not mended yet; none today.
const std::vector<KnownFault> kKnownFaults = {};

TEST(OptimizerEquivalence, EdgeNumbersThroughEverySeek) {
  std::vector<CypherValue> values;
  for (const PropertyValue& v : edge_numbers()) values.push_back(to_cypher(v));
  values.push_back(CypherValue::floating(0.0));
  values.push_back(CypherValue::floating(9007199254740993.0));     // rounds to 2^53
  values.push_back(CypherValue::floating(9223372036854775807.0));  // rounds to 2^63
  values.push_back(CypherValue::null());
  std::set<std::string> marks_seen;
  int marked_runs = 0;
  for (bool stats : {false, true}) {
    core::SharedGraph shared(edge_fixture(stats));
    core::ReadTx tx = shared.begin_read();
    for (const SeekCase& c : kSeekCases) {
      const std::string text = optimized_text(c.query, tx, "");
      EXPECT_NE(text.find(c.seek), std::string::npos) << c.query << " does not seek:\n" << text;
      const bool reads_p = std::string_view(c.query).find("$p") != std::string_view::npos;
      for (std::size_t i = 0; i < (reads_p ? values.size() : 1); ++i) {
        const std::string shown = reads_p ? debug_value_text(values[i]) : "";
        SCOPED_TRACE(std::string(c.query) + " with $p = " + shown + (stats ? " (statistics)" : ""));
        eval::ParameterMap parameters;
        if (reads_p) parameters.emplace("p", values[i].clone());
        const RunResult reference = run(c.query, tx, false, parameters, false);
        const RunResult planned = run(c.query, tx, false, parameters);
        const RunResult optimized = run(c.query, tx, true, parameters);
        ASSERT_EQ(reference.waits_for + planned.waits_for + optimized.waits_for, "");
        const bool agree = planned.rows == reference.rows && optimized.rows == reference.rows;
        const KnownFault* mark = nullptr;
        for (const KnownFault& k : kKnownFaults) {
          if (k.query == std::string_view(c.query) &&
              std::find(k.values.begin(), k.values.end(), shown) != k.values.end()) {
            mark = &k;
          }
        }
        if (mark == nullptr) {
          EXPECT_EQ(planned.rows, reference.rows) << "planned with the index";
          EXPECT_EQ(optimized.rows, reference.rows) << "optimized";
        } else if (agree) {
          ADD_FAILURE() << "agrees now: remove the mark (" << mark->fault << ")";
        } else {
          ++marked_runs;
          marks_seen.insert(mark->fault);
        }
      }
    }
  }
  std::cout << "[ OptimizerEquivalence ] " << marked_runs
            << " edge-number runs differ through a known fault:";
  for (const std::string& f : marks_seen) std::cout << " [" << f << "]";
  std::cout << "\n";
}

// Generated MATCH queries of one to three hops over the fixture: labels, inline maps, property
// and id comparisons, label tests, disjunctions, a second pattern part, aggregation, DISTINCT,
// ORDER BY with LIMIT. Deterministic for a seed.
class QueryGenerator {
 public:
  explicit QueryGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    vars_.clear();
    std::ostringstream q;
    q << "MATCH " << node();
    const int hops = pick(3) + 1;
    for (int i = 0; i < hops; ++i) {
      static const char* kTypes[] = {":T", ":U", ":R", ":T|R", ""};
      const char* type = kTypes[pick(5)];
      switch (pick(3)) {
        case 0:
          q << "-[" << type << "]->";
          break;
        case 1:
          q << "<-[" << type << "]-";
          break;
        default:
          q << "-[" << type << "]-";
          break;
      }
      q << node();
    }
    // A second part multiplies the rows: only behind short paths, and labelled.
    if (hops < 3 && chance(30)) {
      static const char* kLabels[] = {"A", "B", "C"};
      const std::string v = "n" + std::to_string(vars_.size());
      vars_.push_back(v);
      q << ", (" << v << ":" << kLabels[pick(3)] << ")";
    }
    const int predicates = pick(4);
    for (int i = 0; i < predicates; ++i) {
      q << (i == 0 ? " WHERE " : chance(80) ? " AND " : " OR ") << predicate();
    }
    q << " " << projection();
    return q.str();
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  const std::string& var() { return vars_[pick(static_cast<int>(vars_.size()))]; }

  std::string literal() {
    static const char* kLiterals[] = {"0", "1", "2", "2.0", "3", "'a'", "'b'", "null", "2.5"};
    return kLiterals[pick(9)];
  }
  std::string property() {
    static const char* kProperties[] = {"x", "y", "name"};
    return kProperties[pick(3)];
  }

  std::string node() {
    static const char* kLabels[] = {"", "", "", ":A", ":B", ":C"};
    std::string v = "n" + std::to_string(vars_.size());
    vars_.push_back(v);
    std::string out = "(" + v + kLabels[pick(6)];
    if (chance(15)) out += " {" + property() + ": " + literal() + "}";
    return out + ")";
  }

  std::string predicate() {
    static const char* kOps[] = {" = ", " < ", " >= ", " <> "};
    switch (pick(6)) {
      case 0:
        return var() + "." + property() + kOps[pick(4)] + literal();
      case 1:
        return "id(" + var() + ")" + (chance(50) ? " = " : " < ") + std::to_string(pick(40));
      case 2: {
        static const char* kLabels[] = {"A", "B", "C"};
        return var() + ":" + kLabels[pick(3)];
      }
      case 3:
        return var() + "." + property() + " = " + var() + "." + property();
      case 4:
        return "(" + var() + "." + property() + " = " + literal() + " OR " + var() + "." +
               property() + " = " + literal() + ")";
      default:
        return var() + "." + property() + " IS NOT NULL";
    }
  }

  std::string projection() {
    std::string ids;
    for (const std::string& v : vars_) ids += (ids.empty() ? "id(" : ", id(") + v + ")";
    switch (pick(5)) {
      case 0:
        return "RETURN count(*) AS c";
      // Grouping keeps one of 2 and 2.0, whichever comes first: group on y, which holds integers.
      case 1:
        return "RETURN " + var() + ".y AS p, count(*) AS c";
      case 2:
        return "RETURN DISTINCT " + var() + ".y AS p";
      case 3:
        return "RETURN " + ids + " ORDER BY " + ids + " LIMIT " + std::to_string(pick(5) + 1);
      default:
        return "RETURN " + ids;
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> vars_;
};

// A seeded graph dense enough for three hops: 40 nodes under A, B and C (none, one or two of
// them), numbers, texts and floats equal to integers in x, y and name, 90 relationships of three
// types with a few self-loops; a range index on A(x), B(y) and A(name), a composite on C(x, y).
core::GraphStore random_fixture(bool with_statistics) {
  core::GraphStore g;
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const std::vector<std::vector<std::string>> label_sets = {{},         {"A"},      {"B"}, {"C"},
                                                            {"A", "B"}, {"B", "C"}, {"A"}, {"C"}};
  const std::vector<PropertyValue> xs = {PropertyValue(0),   PropertyValue(1), PropertyValue(2),
                                         PropertyValue(2.0), PropertyValue(3), PropertyValue(4),
                                         text("a"),          PropertyValue()};
  const std::vector<PropertyValue> names = {text("a"), text("b"), text("c"), PropertyValue(1),
                                            PropertyValue()};
  std::vector<std::uint64_t> nodes;
  for (int i = 0; i < 40; ++i) {
    core::PropertyMap props;
    const PropertyValue& x = xs[pick(8)];
    if (!x.is_null()) props.emplace("x", x);
    if (pick(4) != 0) props.emplace("y", PropertyValue(pick(4)));
    const PropertyValue& name = names[pick(5)];
    if (!name.is_null()) props.emplace("name", name);
    nodes.push_back(g.create_node(label_sets[pick(8)], std::move(props)));
  }
  static const char* kTypes[] = {"T", "U", "R"};
  for (int i = 0; i < 90; ++i) {
    const auto from = nodes[pick(40)];
    g.create_edge(from, i % 15 == 0 ? from : nodes[pick(40)], kTypes[pick(3)], {});
  }
  g.create_index("a_x", "A", "x");
  g.create_index("b_y", "B", "y");
  g.create_index("a_name", "A", "name");
  const std::vector<std::string> x_y = {"x", "y"};
  g.create_composite_index("c_x_y", "C", x_y, false);
  if (with_statistics) g.analyze_statistics({});
  return g;
}

// Rows, or the error text when the statement fails, so both runs must fail alike.
std::vector<std::string> rows_or_error(const std::string& query, const core::GraphAccess& graph,
                                       bool optimize) {
  try {
    const RunResult r = run(query, graph, optimize, {});
    if (!r.waits_for.empty()) return {"waits for " + r.waits_for};
    return r.rows;
  } catch (const CypherError& e) {
    return {std::string("error: ") + e.what()};
  }
}

TEST(OptimizerEquivalence, RandomQueriesPlannedAndOptimized) {
  // OPTIMIZER_EQUIVALENCE_SEED explores other seeds by hand; the suite runs the fixed one.
  const char* seed_text = std::getenv("OPTIMIZER_EQUIVALENCE_SEED");
  const std::uint32_t kSeed =
      seed_text != nullptr ? static_cast<std::uint32_t>(std::stoul(seed_text)) : 20261218;
  constexpr int kQueries = 400;
  for (bool stats : {false, true}) {
    core::SharedGraph shared(random_fixture(stats));
    core::ReadTx tx = shared.begin_read();
    const auto hints = executor::collect_index_hints(tx);
    QueryGenerator generator(kSeed);
    int rewritten = 0;
    int with_rows = 0;
    int failed = 0;
    for (int i = 0; i < kQueries; ++i) {
      const std::string query = generator.next();
      SCOPED_TRACE("query " + std::to_string(i) + " of seed " + std::to_string(kSeed) + ": " +
                   query + (stats ? " (statistics)" : ""));
      const std::string planned =
          testing::normalize_names(planner::render_plan_tree(testing::plan_of(query, hints)));
      if (optimized_text(query, tx, "") != planned) ++rewritten;
      const auto expected = rows_or_error(query, tx, false);
      ASSERT_EQ(rows_or_error(query, tx, true), expected);
      if (expected.size() == 1 && !expected[0].ends_with(" | ")) ++failed;
      if (!expected.empty()) ++with_rows;
    }
    std::cout << "[ OptimizerEquivalence ] " << rewritten << " of " << kQueries
              << " generated queries rewritten, " << with_rows << " with rows, " << failed
              << " failing alike" << (stats ? " (statistics)" : "") << "\n";
    // The generator must reach the rules and the rows, or the comparison shows little.
    EXPECT_GT(rewritten, kQueries / 2);
    EXPECT_GT(with_rows, kQueries / 3);
    EXPECT_LT(failed, kQueries / 10);
  }
}

// A predicate that may raise (division or modulo by zero, a conversion or a property access
// its value refuses, a regular expression that does not compile) raises only for rows the
// query produces. x holds every bad value and reaches c only through its self-loop twice,
// which a pattern may not reuse; no E exists, though E is indexed. Each row's plan moves the
// test lower when it is allowed to (the optimized plans hold no other difference). Optimized and planned runs
// must give the same rows, none of them an error.
TEST(OptimizerEquivalence, PredicatesThatMayRaiseSeeOnlyTheRowsTheQueryProduces) {
  core::GraphStore g;
  const auto x = g.create_node(
      {"S"}, {{"name", text("x")},
              {"k", PropertyValue(0)},
              {"t", text("x")},
              {"v", PropertyValue(std::vector<PropertyValue>{PropertyValue(1)})},
              {"m", PropertyValue(std::vector<PropertyValue>{PropertyValue(1)})}});
  const auto z = g.create_node({"S"}, {{"name", text("z")}, {"k", PropertyValue(1)},
                                       {"v", text("3")}, {"z", PropertyValue(1)}});
  const auto w = g.create_node({}, {{"k", PropertyValue(2)}, {"v", text("7")}});
  g.create_edge(x, x, "T", {});
  g.create_edge(z, w, "T", {});
  g.create_edge(w, z, "T", {});
  g.create_edge(w, w, "T", {});
  // Many S without relationships make starting at c look cheaper than starting at a.
  for (int i = 0; i < 30; ++i) g.create_node({"S"}, {{"k", PropertyValue(i + 3)}});
  for (int i = 1; i <= 3; ++i) g.create_node({"F"}, {{"k", PropertyValue(i)}});
  g.delete_node(g.create_node({"G"}, {}));
  // A Q both z and a node that is no S point to.
  const auto q = g.create_node({"Q"}, {{"k", PropertyValue(2)}});
  g.create_edge(z, q, "R", {});
  g.create_edge(g.create_node({}, {{"z", PropertyValue(0)}}), q, "R", {});
  g.create_index("q_k", "Q", "k");
  g.delete_node(g.create_node({"E"}, {{"k", PropertyValue(5)}}));
  g.create_index("s_k", "S", "k");
  g.create_index("e_k", "E", "k");
  g.analyze_statistics({});
  struct Case {
    const char* query;
    int rows;
    const char* in_plan;  // an operator the optimized plan must hold, or null
  };
  const std::vector<Case> cases = {
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE 10 / c.k > 1 RETURN a.name, c.k", 2, nullptr},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE 10 % c.k = 0 RETURN a.name, c.k", 2, nullptr},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE toInteger(c.v) > 1 RETURN a.name, c.k", 2,
       nullptr},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE c.m.a IS NULL RETURN a.name, c.k", 2, nullptr},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE c.t =~ '[' RETURN a.name", 0, nullptr},
      // The seek still starts at c; the division waits for the whole pattern.
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c:S) WHERE c.k >= 0 AND 10 / c.k > 1 RETURN a.name, c.k", 1,
       "NodeIndexRangeScan"},
      {"OPTIONAL MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE 10 / c.k > 1 RETURN a.name, c.k", 2,
       nullptr},
      {"MATCH (s:S {name: 'z'}) OPTIONAL MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE 10 % c.k > 1 "
       "RETURN s.name, a.name, c.k",
       1, nullptr},
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b)-[:T]->(c) WHERE 10 / a.k > 1 RETURN a.name, c.k", 2,
       nullptr},
      {"MATCH (a:S) WITH a, a.k AS k MATCH (a)-[:T]->(b:E) WHERE 10 / k > 1 RETURN a.name", 0,
       nullptr},
      // Expansions, products and joins whose other part yields nothing.
      {"MATCH (a:S)-[:T]->(b:E) WHERE 10 % a.k = 0 RETURN a.name", 0, nullptr},
      {"MATCH (a:S), (e:E) WHERE 10 / a.k > 1 RETURN a.name", 0, nullptr},
      {"MATCH (a:S), (e:E) WHERE e.k = 10 / a.k RETURN a.name", 0, "NodeIndexLookupJoin"},
      {"MATCH (e:E), (a:S) WHERE e.k = 10 / a.k RETURN a.name", 0, "HashJoin"},
      {"MATCH (a:S), (g:G) WHERE g.k = 10 / a.k RETURN a.name", 0, "HashJoin"},
      {"MATCH (a:S), (e:E) WHERE a.m.a = e.k RETURN a.name", 0, nullptr},
      // Either equality from its own seek: the other end's label is tested before the division.
      {"MATCH (a:S)-[]->(b:Q) WHERE (a.k = 1 OR b.k = 2) AND 10 / a.z > 0 RETURN a.name", 1,
       "Union"},
      // Tests that never raise still move: to the seek, to the scan of the other part.
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c:S) WHERE c.k = 1 RETURN a.name, c.k", 1, "NodeIndexScan"},
      {"MATCH (a:S)-[:T]->(b) WHERE a.k = 1 AND b.v STARTS WITH '7' RETURN b.k", 1,
       "NodeIndexScan"},
      {"MATCH (a:S), (f:F) WHERE f.k = a.k AND a.name STARTS WITH 'z' RETURN f.k", 1, "Join"},
  };
  core::SharedGraph shared(std::move(g));
  core::ReadTx tx = shared.begin_read();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto planned = rows_or_error(c.query, tx, false);
    EXPECT_EQ(rows_or_error(c.query, tx, true), planned);
    EXPECT_EQ(static_cast<int>(planned.size()), c.rows);
    for (const std::string& row : planned) EXPECT_TRUE(row.ends_with(" | ")) << row;
    if (c.in_plan != nullptr) {
      EXPECT_NE(optimized_text(c.query, tx, "").find(c.in_plan), std::string::npos)
          << optimized_text(c.query, tx, "");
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

// Statements whose reads sit between writes: every read part is optimized within its segment
// (hash joins, id seeks of bound values, per-row index seeks), and must see exactly what it saw
// as planned: the writes below it, the writer's own uncommitted changes made before, nulls and
// integers equal to floats. Rows, counters and the graph afterwards are compared; entities the
// statement creates are compared by their content, their ids following the order of the rows.
TEST(OptimizerEquivalence, WritingStatementsSeeWhatTheySawAsPlanned) {
  struct Case {
    const char* statement;
    bool no_product;  // the optimized plan holds no CartesianProduct
  };
  const std::vector<Case> cases = {
      {"UNWIND [0, 1, 2, 2.0, 99, null, 'x'] AS i MATCH (a) WHERE id(a) = i "
       "CREATE (a)-[:N {i: i}]->(a) RETURN id(a)",
       true},
      {"UNWIND range(0, 12) AS i MATCH (a) WHERE id(a) = i MATCH (b) WHERE id(b) = (i + 1) % 13 "
       "CREATE (a)-[:N {i: i}]->(b)",
       true},
      {"MATCH (a:A), (b:B) WHERE b.ref = a.id CREATE (a)-[:N {a: a.id, b: b.ref}]->(b) "
       "RETURN a.id, b.ref",
       true},
      {"MATCH (a:A), (b:A) WHERE b.id = a.id + 1 CREATE (a)-[:N]->(b)", true},
      {"MATCH (p:P {x: 1}) CREATE (f:F {p: id(p)})-[:M]->(p) WITH f UNWIND [1, 2, 2.0, 99, null] "
       "AS r MATCH (b:B {ref: r}) CREATE (f)-[:H {r: r}]->(b) RETURN f.p, b.ref",
       true},
      // Reads above a write see what it wrote: new nodes, changed and deleted ones.
      {"UNWIND [1, 2] AS i CREATE (:B {ref: 100 + i}) WITH i MATCH (b:B) WHERE b.ref = 100 + i "
       "RETURN i, b.ref",
       false},
      {"CREATE (:B {ref: 508}) WITH 1 AS one MATCH (a:A), (b:B) WHERE b.ref = a.id + 500 "
       "CREATE (a)-[:N]->(b) RETURN a.id, b.ref",
       false},
      {"MATCH (b:B) SET b.ref = b.ref + 1 WITH count(*) AS c MATCH (a:A), (b:B) "
       "WHERE b.ref = a.id RETURN c, a.id, b.ref",
       false},
      {"MATCH (b:B {ref: 3}) DETACH DELETE b WITH count(*) AS c UNWIND [1, 2, 3, 4] AS i "
       "MATCH (x:B {ref: i}) RETURN c, i, x.ref",
       false},
      {"MATCH (p:P) SET p.x = coalesce(p.x, 0) + 1 WITH p MATCH (q:Q) WHERE q.y = p.x "
       "CREATE (p)-[:S]->(q) RETURN p.x, q.y",
       false},
      {"MATCH (a:A) SET a.id = coalesce(a.id, 0) * 10 WITH count(*) AS c MATCH (x:A), (b:B) "
       "WHERE b.ref * 10 = x.id RETURN c, x.id, b.ref",
       false},
      // The new node takes part in the join above the CREATE, on either side.
      {"CREATE (n:B {ref: 700}) WITH n MATCH (a:A), (b:B) WHERE b.ref = a.id + 692 "
       "RETURN a.id, b.ref, n.ref",
       false},
      {"UNWIND [1, 2, 2.0, null, 'x'] AS r MATCH (b:B) WHERE b.ref = r "
       "MERGE (b)-[:M]->(z:Z {r: coalesce(r, -1)}) RETURN b.ref, z.r",
       false},
      {"MATCH (a:A), (b:B) WHERE b.ref = a.id FOREACH (x IN [1, 2] | CREATE (a)-[:F {x: x}]->(b))",
       true},
      // A body above a write meets what it wrote and the writer's earlier changes.
      {"MATCH (a:A) CREATE (:B {ref: a.id}) WITH count(*) AS c MATCH (x:A) "
       "RETURN c, x.id, COUNT { MATCH (b:B) WHERE b.ref = x.id } AS n",
       false},
      // A list seek above a write meets what it wrote and the writer's earlier changes.
      {"UNWIND [1, 2] AS i CREATE (:B {ref: 100 + i}) WITH count(*) AS c MATCH (b:B) "
       "WHERE b.ref IN [101, 4, 1.0, null] RETURN c, b.ref",
       false},
      {"MATCH (a:A), (b:B) WHERE b.ref = a.id DETACH DELETE b WITH count(*) AS c MATCH (x:A), (y:B) "
       "WHERE y.ref = x.id RETURN c, x.id, y.ref",
       false},
  };
  // The writer's own changes before the statement, left uncommitted.
  const char* before = "CREATE (:B {ref: 4}), (:A {id: 3.0}), (:B {ref: 1.0})";
  const char* graph_rows =
      "MATCH (x)-[r]->(y) RETURN labels(x), properties(x), CASE WHEN id(x) < $n THEN id(x) END, "
      "type(r), properties(r), labels(y), properties(y), CASE WHEN id(y) < $n THEN id(y) END";
  const char* node_rows =
      "MATCH (x) RETURN labels(x), properties(x), CASE WHEN id(x) < $n THEN id(x) END";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    RunResult results[2];
    std::vector<std::string> after[2];
    for (bool optimize : {false, true}) {
      core::SharedGraph shared(fixture(true));
      core::WriteTx tx = shared.begin_write();
      run(before, tx, false, {});
      eval::ParameterMap n;
      n.emplace("n", CypherValue::integer(static_cast<std::int64_t>(tx.next_node_id())));
      results[optimize] = run(c.statement, tx, optimize, {});
      ASSERT_TRUE(results[optimize].waits_for.empty()) << results[optimize].waits_for;
      after[optimize] = run(graph_rows, tx, false, n).rows;
      for (std::string& row : run(node_rows, tx, false, n).rows) after[optimize].push_back(row);
    }
    EXPECT_EQ(results[1].rows, results[0].rows);
    EXPECT_EQ(results[1].counters, results[0].counters);
    EXPECT_EQ(after[1], after[0]);
    if (c.no_product) {
      core::GraphStore graph = fixture(true);
      EXPECT_EQ(optimized_text(c.statement, graph, "").find("CartesianProduct"), std::string::npos)
          << optimized_text(c.statement, graph, "");
    }
  }
}

// Chains of single steps under DISTINCT answer with the trail form of the distinct expansion.
// Each graph is dense in short cycles, parallel relationships and self-loops, where a walk and a
// path without a repeated relationship end at different nodes; the crafted one has an end whose
// first way in repeats a relationship while another way does not.
TEST(OptimizerEquivalence, ChainsUnderDistinctKeepRelationshipUniqueness) {
  std::vector<core::GraphStore> graphs;
  {
    core::GraphStore g;
    const auto s = g.create_node({"S"}, {});
    const auto a = g.create_node({}, {});
    const auto c = g.create_node({}, {});
    g.create_edge(s, a, "T", {});
    g.create_edge(s, c, "T", {});
    g.create_edge(a, s, "T", {});
    g.create_edge(c, s, "T", {});
    graphs.push_back(std::move(g));
  }
  for (std::uint32_t seed : {3u, 11u, 29u}) {
    core::GraphStore g;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    std::vector<std::uint64_t> nodes;
    for (int i = 0; i < 9; ++i) {
      nodes.push_back(g.create_node(i % 3 == 0   ? std::vector<std::string>{"S", "E"}
                                    : i % 2 == 0 ? std::vector<std::string>{"E"}
                                                 : std::vector<std::string>{},
                                    {{"k", PropertyValue(i)}}));
    }
    for (int i = 0; i < 16; ++i) {
      const auto from = nodes[pick(9)];
      const auto to = i % 7 == 0 ? from : nodes[pick(9)];
      const char* type = pick(3) == 0 ? "U" : "T";
      g.create_edge(from, to, type, {});
      if (pick(2) == 0) g.create_edge(to, from, type, {});
      if (pick(5) == 0) g.create_edge(from, to, type, {});
    }
    graphs.push_back(std::move(g));
  }
  const std::vector<std::string> queries = {
      "MATCH (s:S)-[:T]->()-[:T]->(x) RETURN DISTINCT id(x)",
      "MATCH (s:S)-[:T]->()-[:T]->()-[:T]->(x) RETURN DISTINCT id(x)",
      "MATCH (s:S)-->()-->()-->()-->(x:E) RETURN DISTINCT x.k",
      "MATCH (s:S)<-[:T|U]-()<-[:T|U]-()<-[:T|U]-(x) RETURN DISTINCT id(x)",
      "MATCH (s:S)-[:T]->(a)-[:T]->(b)-[:T]->(c)-[:T]->(d)-[:T]->(x) WHERE x.k > 2 "
      "RETURN DISTINCT x.k % 3 AS m",
      "MATCH (s:S {k: 0})-->()-->()-->(x) RETURN DISTINCT x",
  };
  int with_rows = 0;
  for (std::size_t g = 0; g < graphs.size(); ++g) {
    core::SharedGraph shared(std::move(graphs[g]));
    core::ReadTx tx = shared.begin_read();
    for (const std::string& query : queries) {
      SCOPED_TRACE("graph " + std::to_string(g) + ": " + query);
      EXPECT_NE(optimized_text(query, tx, "").find("trail: true"), std::string::npos);
      const auto expected = run(query, tx, false, {}).rows;
      EXPECT_EQ(run(query, tx, true, {}).rows, expected);
      if (!expected.empty()) ++with_rows;
    }
  }
  EXPECT_GT(with_rows, 12);
  // The crafted graph: from s, a by s-c-s-a and c by s-a-s-c, though a's first way is s-a-s-a.
  core::SharedGraph crafted([] {
    core::GraphStore g;
    const auto s = g.create_node({"S"}, {{"k", PropertyValue(0)}});
    const auto a = g.create_node({}, {{"k", PropertyValue(1)}});
    const auto c = g.create_node({}, {{"k", PropertyValue(2)}});
    g.create_edge(s, a, "T", {});
    g.create_edge(s, c, "T", {});
    g.create_edge(a, s, "T", {});
    g.create_edge(c, s, "T", {});
    return g;
  }());
  core::ReadTx tx = crafted.begin_read();
  EXPECT_EQ(run("MATCH (s:S)-[:T]->()-[:T]->()-[:T]->(x) RETURN DISTINCT x.k", tx, true, {}).rows,
            (std::vector<std::string>{"1 | ", "2 | "}));
}

}  // namespace
}  // namespace lumivale::cypher
