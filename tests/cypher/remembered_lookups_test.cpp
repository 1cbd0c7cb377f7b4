// The evaluator remembers, in the expression tree, where it found a variable's slot and which id
// a property key or a label has, so it does not look the names up again for every row. The
// remembered answers are tagged with their owner (a layout, a graph's names): the same tree
// evaluated against another layout or another graph, a layout copied and grown apart, a name the
// statement itself creates, and every path (shortcuts on and off, optimizer on and off) must
// still give exactly the answers of a fresh lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/frame/slot_value.h"
#include "eval_test_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

// A variable's integer, or with `node` set the node of that id.
struct Cell {
  const char* name;
  std::int64_t value;
  bool node = false;
};

frame::Row row_of(const frame::FrameLayout& layout, const std::vector<Cell>& cells) {
  frame::Row row = frame::acquire_row(layout.size());
  for (const Cell& c : cells) {
    row[*layout.slot_of(c.name)] =
        c.node ? frame::SlotValue::node_ref(static_cast<std::uint64_t>(c.value))
               : frame::SlotValue::integer(c.value);
  }
  return row;
}

std::string records_text(const executor::QueryResult& result) {
  std::string out;
  for (const auto& record : result.records) {
    out += "(";
    for (const auto& v : record) out += debug_value_text(v) + ";";
    out += ")";
  }
  return out;
}

std::string eval_text(const ast::Expr& expr, const frame::Row& row, const core::GraphAccess& graph,
                      const frame::FrameLayout& layout) {
  return testing::outcome_text([&] { return eval::eval_expr(expr, row, graph, layout); });
}

// One tree, layouts that put its variables at other slots, taken in turn: each answer is the
// one of its own layout, including after a copy of a layout grows differently from the original
// and after a layout is moved away.
TEST(RememberedLookups, SlotsFollowTheLayout) {
  const core::GraphStore graph;
  const ast::Expr expr = parse_expr("a * 10 + b");
  frame::FrameLayout first;
  first.add_variable("a", frame::kGenericBindingKind);
  first.add_variable("b", frame::kGenericBindingKind);
  frame::FrameLayout second;
  second.add_variable("x", frame::kGenericBindingKind);
  second.add_variable("b", frame::kGenericBindingKind);
  second.add_variable("a", frame::kGenericBindingKind);
  const frame::Row row1 =
      row_of(first, {{"a", 1}, {"b", 2}});
  const frame::Row row2 =
      row_of(second, {{"a", 3}, {"b", 4},
                      {"x", 99}});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(eval_text(expr, row1, graph, first), "12");
    EXPECT_EQ(eval_text(expr, row2, graph, second), "34");
  }

  // A copy shares the slots of the names it copied but may give a later name another slot.
  frame::FrameLayout base;
  base.add_variable("k", frame::kGenericBindingKind);
  frame::FrameLayout grown = base;
  base.add_variable("a", frame::kGenericBindingKind);
  grown.add_variable("q", frame::kGenericBindingKind);
  grown.add_variable("a", frame::kGenericBindingKind);
  const ast::Expr a = parse_expr("a");
  const frame::Row base_row =
      row_of(base, {{"k", 0}, {"a", 5}});
  const frame::Row grown_row =
      row_of(grown, {{"k", 0}, {"q", 7},
                     {"a", 6}});
  EXPECT_EQ(eval_text(a, base_row, graph, base), "5");
  EXPECT_EQ(eval_text(a, grown_row, graph, grown), "6");
  EXPECT_EQ(eval_text(a, base_row, graph, base), "5");

  // A variable the layout does not hold (yet) reads as null, and is found once it is added.
  frame::FrameLayout later;
  later.add_variable("b", frame::kGenericBindingKind);
  const frame::Row short_row = row_of(later, {{"b", 1}});
  EXPECT_EQ(eval_text(a, short_row, graph, later), "null");
  later.add_variable("a", frame::kGenericBindingKind);
  const frame::Row long_row =
      row_of(later, {{"b", 1}, {"a", 8}});
  EXPECT_EQ(eval_text(a, long_row, graph, later), "8");

  // A moved-from layout is a new, empty one: the tree's memory of the old one does not apply.
  frame::FrameLayout moved = std::move(grown);
  EXPECT_EQ(eval_text(a, grown_row, graph, moved), "6");
  EXPECT_EQ(grown.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is tested
  grown.add_variable("a", frame::kGenericBindingKind);
  const frame::Row reused = row_of(grown, {{"a", 9}});
  EXPECT_EQ(eval_text(a, reused, graph, grown), "9");
}

// One tree over two graphs whose names got other ids (the key and the label were first used in
// another order), taken in turn; a name one graph lacks reads as absent there and is found once
// that graph gets it.
TEST(RememberedLookups, KeyAndLabelIdsFollowTheGraph) {
  core::GraphStore g1;
  const std::uint64_t n1 = g1.create_node({"A", "B"}, core::PropertyMap{{"p", 1}, {"q", 2}});
  core::GraphStore g2;
  g2.create_node({"Z"}, core::PropertyMap{{"z", 0}});
  const std::uint64_t n2 = g2.create_node({"B"}, core::PropertyMap{{"q", 20}, {"p", 10}});
  frame::FrameLayout layout;
  layout.add_variable("n", frame::kGenericBindingKind);
  const ast::Expr props = parse_expr("n.p * 100 + n.q");
  ast::Expr label_a = parse_expr("has_label(n, 'A')");
  ast::Expr label_b = parse_expr("has_label(n, 'B')");
  for (ast::Expr* e : {&label_a, &label_b}) {
    auto* call = e->as<ast::FunctionCall>();
    call->name = ast::generated_name(call->name);
  }
  const frame::Row r1 = row_of(layout, {{"n", static_cast<std::int64_t>(n1), true}});
  const frame::Row r2 = row_of(layout, {{"n", static_cast<std::int64_t>(n2), true}});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(eval_text(props, r1, g1, layout), "102");
    EXPECT_EQ(eval_text(props, r2, g2, layout), "1020");
    EXPECT_EQ(eval_text(label_a, r1, g1, layout), "true");
    EXPECT_EQ(eval_text(label_a, r2, g2, layout), "false");
    EXPECT_EQ(eval_text(label_b, r1, g1, layout), "true");
    EXPECT_EQ(eval_text(label_b, r2, g2, layout), "true");
  }
  // g2 learns the label A and a key 'w' only now: the earlier misses were not remembered.
  const ast::Expr w = parse_expr("n.w");
  EXPECT_EQ(eval_text(w, r2, g2, layout), "null");
  g2.add_label(n2, "A");
  g2.set_node_properties(n2, core::PropertyMap{{"w", 5}});
  EXPECT_EQ(eval_text(label_a, r2, g2, layout), "true");
  EXPECT_EQ(eval_text(w, r2, g2, layout), "5");
  EXPECT_EQ(eval_text(w, r1, g1, layout), "null");
  // A node gone from the graph: the property read is the deleted-entity error, the label test
  // null, whatever was remembered.
  g1.detach_delete_node(n1);
  EXPECT_EQ(eval_text(props, r1, g1, layout), "semantic error: deleted entity access");
  EXPECT_EQ(eval_text(label_b, r1, g1, layout), "null");
}

// Statements where a remembered answer could go stale: a name rebound by WITH, names shadowed
// in subqueries and comprehensions, labels and properties changed earlier in the same statement,
// deleted nodes. Each runs on every path and all must agree with the expected rows.
TEST(RememberedLookups, StatementsAgreeOnEveryPath) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"MATCH (n:P) WITH n.v AS n RETURN sum(n), count(n)", "(10;4;)"},
      {"MATCH (n:P) WITH n, n.v AS v WITH v AS n, n AS v RETURN n, v.v ORDER BY n", 
       "(1;1;)(2;2;)(3;3;)(4;4;)"},
      {"MATCH (n:P) RETURN n.v AS v, [n IN [n.v, 10] | n + 1] AS l ORDER BY v LIMIT 2",
       "(1;[2, 11];)(2;[3, 11];)"},
      {"MATCH (n:P) RETURN n.v AS v, COUNT { MATCH (n)-[:R]->(m) WHERE m.v > n.v } AS c "
       "ORDER BY v",
       "(1;1;)(2;1;)(3;1;)(4;0;)"},
      {"MATCH (n:P) CALL { WITH n MATCH (n)-[:R]->(n2) RETURN n2 AS n3 } "
       "RETURN n.v AS a, n3.v AS b ORDER BY a",
       "(1;2;)(2;3;)(3;4;)"},
      {"MATCH (n:P) WHERE n.v % 2 = 0 SET n:Even WITH count(*) AS done "
       "MATCH (m:Even) RETURN done, count(m), sum(m.v)",
       "(2;2;6;)"},
      {"MATCH (n:P:Q) REMOVE n:Q WITH count(*) AS done MATCH (m:Q) RETURN done, count(m)", ""},
      {"MATCH (n:P:Q) REMOVE n:Q WITH count(*) AS done OPTIONAL MATCH (m:Q) "
       "RETURN done, count(m)",
       "(1;0;)"},
      {"MATCH (n:P) SET n.v = n.v * 10 WITH n RETURN sum(n.v), min(n.v), max(n.v)",
       "(100;10;40;)"},
      {"MATCH (n:P) SET n.fresh = n.v WITH n RETURN n.v AS v, n.fresh AS f ORDER BY v LIMIT 1",
       "(1;1;)"},
      {"MATCH (n:P) WHERE n.v = 4 DETACH DELETE n RETURN n.v",
       "error: semantic error: deleted entity access"},
      {"MATCH (n:P) WHERE n.v = 4 DETACH DELETE n WITH count(*) AS gone MATCH (m:P) "
       "RETURN gone, count(m), sum(m.v)",
       "(1;3;6;)"},
      {"MATCH (n) RETURN count(n), count(n.v), count(n.missing)", "(4;4;0;)"},
      {"MATCH (n:P)-[:R]->(m:P) WHERE m.v > 1 RETURN m.v % 2 AS k, count(*), sum(n.v) "
       "ORDER BY k",
       "(0;2;4;)(1;1;2;)"},
  };
  const char* setup =
      "CREATE (a:P {v: 1})-[:R]->(b:P:Q {v: 2})-[:R]->(c:P {v: 3})-[:R]->(:P {v: 4})";
  for (const Case& c : cases) {
    for (const bool optimize : {true, false}) {
      for (const bool shortcuts : {true, false}) {
        core::GraphStore graph;
        testing::run_statement(graph, setup);
        testing::RunOptions options;
        options.optimize = optimize;
        options.shortcuts = shortcuts;
        EXPECT_EQ(testing::run_statement(graph, c.query, options), c.expected)
            << c.query << " optimize=" << optimize << " shortcuts=" << shortcuts;
      }
    }
  }
}

// A writer's uncommitted label and property changes are what its statements see, while a reader
// that began earlier keeps the committed values; the same cached statements run on both, in turn.
TEST(RememberedLookups, ReaderSnapshotAndWriterAgreeWithTheirViews) {
  core::GraphStore store;
  testing::run_statement(store, "UNWIND range(1, 6) AS i CREATE (:P {v: i})");
  core::SharedGraph shared(std::move(store));
  core::ReadTx reader = shared.begin_read();
  core::WriteTx writer = shared.begin_write();
  testing::run_statement(writer, "MATCH (n:P) WHERE n.v > 3 SET n:Big, n.v = n.v * 100");
  testing::run_statement(writer, "MATCH (n:P {v: 1}) REMOVE n:P");
  const char* queries[] = {
      "MATCH (n) WHERE n:Big RETURN count(n), sum(n.v)",
      "MATCH (n:P) RETURN count(n), sum(n.v), max(n.v)",
      "MATCH (n) RETURN n:P AS p, count(*), sum(n.v) ORDER BY p",
  };
  const char* committed[] = {"(0;0;)", "(6;21;6;)", "(true;6;21;)"};
  const char* written[] = {"(3;1500;)", "(5;1505;600;)", "(false;1;1;)(true;5;1505;)"};
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    for (const bool shortcuts : {true, false}) {
      eval::QueryContext context;
      context.aggregation_shortcuts = shortcuts;
      eval::QueryContextGuard guard(context);
      // One plan, so one tree and its remembered answers, run on both views in turn.
      const executor::CompiledQuery compiled = executor::compile_query(queries[i], writer);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(records_text(executor::run_plan(compiled.plan, writer)), written[i])
            << queries[i];
        EXPECT_EQ(records_text(executor::run_plan(compiled.plan, reader)), committed[i])
            << queries[i];
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
