// The id and index seeks and the joins over a small store-built graph: which nodes each finds,
// values that are no key or no id, nodes the view cannot see, and the pairings of the joins.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/join_operators.h"
#include "cypher/operators/seek_operators.h"
#include "eval_test_util.h"
#include "operator_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::operators;
using core::PropertyValue;
using cypher::testing::drain;
using cypher::testing::parse_expr;

namespace {

CypherValue I(std::int64_t i) { return CypherValue::integer(i); }

// Nodes 0..5: L{p:1}, L{p:2}, L{p:2}, M{p:2}, L{p:'x'}, L{p:3.5}; node 6 L{p:4} deleted; an index
// on L.p.
struct SeekFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  SeekFixture() {
    graph.create_node({"L"}, {{"p", PropertyValue(1)}});
    graph.create_node({"L"}, {{"p", PropertyValue(2)}});
    graph.create_node({"L"}, {{"p", PropertyValue(2)}});
    graph.create_node({"M"}, {{"p", PropertyValue(2)}});
    graph.create_node({"L"}, {{"p", PropertyValue(std::string("x"))}});
    graph.create_node({"L"}, {{"p", PropertyValue(3.5)}});
    graph.delete_node(graph.create_node({"L"}, {{"p", PropertyValue(4)}}));
    graph.create_index("l_p", "L", "p");
    layout.add_variable("n", 0);
    layout.add_variable("m", 0);
  }
  std::vector<std::uint64_t> ids(PhysicalOperator& op, std::size_t slot = 0) {
    std::vector<std::uint64_t> out;
    for (const frame::Row& row : drain(op, graph, layout)) out.push_back(row[slot].node_id());
    return out;
  }
};

using Ids = std::vector<std::uint64_t>;

TEST(OperatorsSeek, NodeByIdSeekFindsOneVisibleNode) {
  struct Case {
    const char* id;
    std::optional<std::string> label;
    Ids expected;
  } cases[] = {
      {"3", std::nullopt, {3}},
      {"3", "M", {3}},
      {"3", "L", {}},
      // A float equals the integer of the same value, as id(n) = 1.0 does.
      {"3", "Nobody", {}},
      {"-1", std::nullopt, {}},
      {"1.0", std::nullopt, {1}},
      {"1.5", std::nullopt, {}},
      {"0.0 / 0.0", std::nullopt, {}},
      {"'1'", std::nullopt, {}},
      {"6", std::nullopt, {}},
      {"99", std::nullopt, {}},
      {"null", std::nullopt, {}},
  };
  SeekFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.label.value_or("-"));
    planner::NodeByIdSeek plan{"n", c.label, parse_expr(c.id)};
    NodeByIdSeekOperator op(plan);
    EXPECT_EQ(f.ids(op), c.expected);
    EXPECT_FALSE(op.next(f.graph, f.layout));
  }
}

TEST(OperatorsSeek, NodeByIdRangeScanBounds) {
  struct Case {
    const char* lower;
    const char* upper;
    std::optional<std::string> label;
    Ids expected;
  } cases[] = {
      {nullptr, nullptr, std::nullopt, {0, 1, 2, 3, 4, 5}},
      {nullptr, "0", std::nullopt, {}},
      {"-5", "2", std::nullopt, {0, 1}},
      {"2", nullptr, "L", {2, 4, 5}},
      // Bounds compare as the filter would: floats by value, null and non-numbers hold for no id.
      {"1.5", "null", std::nullopt, {}},
      {"1.5", "4.5", std::nullopt, {2, 3, 4}},
      {"2.0", "3.0", std::nullopt, {2}},
      {"'a'", nullptr, std::nullopt, {}},
      {"-1.0e300", "1.0e300", std::nullopt, {0, 1, 2, 3, 4, 5}},
      // `v + 1` is how a strict lower (id > v) or an inclusive upper (id <= v) bound is written:
      // exact for floats, and no overflow at the largest integer.
      {"2.5 + 1", nullptr, std::nullopt, {3, 4, 5}},
      {nullptr, "2.5 + 1", std::nullopt, {0, 1, 2}},
      {"9223372036854775807 + 1", nullptr, std::nullopt, {}},
      {nullptr, "9223372036854775807 + 1", std::nullopt, {0, 1, 2, 3, 4, 5}},
      {nullptr, nullptr, "Nobody", {}},
      {"4", "9223372036854775807", std::nullopt, {4, 5}},
  };
  SeekFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower ? c.lower : "-") + ".." + (c.upper ? c.upper : "-"));
    planner::NodeByIdRangeScan plan{"n", c.label, std::nullopt, std::nullopt};
    if (c.lower) plan.lower = parse_expr(c.lower);
    if (c.upper) plan.upper = parse_expr(c.upper);
    NodeByIdRangeScanOperator op(plan);
    EXPECT_EQ(f.ids(op), c.expected);
  }
}

TEST(OperatorsSeek, NodeByIdRangeScanReachesIdsAboveTheNodeCount) {
  // Deleting early nodes leaves live ids at or above the node count; the range must still see them.
  core::GraphStore graph;
  for (int i = 0; i < 4; ++i) graph.create_node({}, {});
  graph.delete_node(0);
  graph.delete_node(1);
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  planner::NodeByIdRangeScan plan{"n", std::nullopt, parse_expr("1"), std::nullopt};
  NodeByIdRangeScanOperator op(plan);
  auto rows = drain(op, graph, layout);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].node_id(), 2u);
  EXPECT_EQ(rows[1][0].node_id(), 3u);
}

TEST(OperatorsSeek, NodeIndexScanByValueKind) {
  struct Case {
    const char* value;
    Ids expected;
  } cases[] = {
      {"2", {1, 2}}, {"2.0", {1, 2}}, {"'x'", {4}},   {"3.5", {5}},   {"4", {}},
      {"null", {}},  {"[2]", {}},     {"{a: 2}", {}}, {"$v", {1, 2}},
  };
  SeekFixture f;
  eval::QueryContext ctx;
  ctx.parameters.emplace("v", I(2));
  eval::QueryContextGuard guard(ctx);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    planner::NodeIndexScan plan{"n", "L", "p", parse_expr(c.value)};
    NodeIndexScanOperator op(plan);
    Ids got = f.ids(op);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
  // No index on the pair: no rows, never an error.
  planner::NodeIndexScan unindexed{"n", "M", "p", parse_expr("2")};
  NodeIndexScanOperator op(unindexed);
  EXPECT_TRUE(f.ids(op).empty());
  // A missing parameter is the evaluator's error, unchanged.
  planner::NodeIndexScan missing{"n", "L", "p", parse_expr("$nope")};
  NodeIndexScanOperator failing(missing);
  EXPECT_THROW(failing.next(f.graph, f.layout), CypherError);
}

TEST(OperatorsSeek, NodeIndexRangeScanInKeyOrder) {
  using Op = planner::ComparisonOperator;
  struct Case {
    Op op;
    const char* value;
    Ids expected;
  } cases[] = {
      {Op::Gt, "1", {1, 2, 5}},
      {Op::Gte, "2", {1, 2, 5}},
      {Op::Gt, "2", {5}},
      {Op::Lt, "2", {0}},
      {Op::Lte, "2", {0, 1, 2}},
      {Op::Gt, "null", {}},
      // A comparison holds only within one kind: strings and numbers never meet.
      {Op::Gte, "''", {4}},
      {Op::Lt, "'y'", {4}},
      {Op::Lt, "true", {}},
  };
  SeekFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    planner::NodeIndexRangeScan plan{"n", "L", "p", parse_expr(c.value), c.op};
    NodeIndexRangeScanOperator op(plan);
    Ids got = f.ids(op);
    // Equal keys may come in any order; the key order itself is checked through the values.
    std::stable_sort(got.begin(), got.end(), [&](std::uint64_t a, std::uint64_t b) {
      return (a == 5) < (b == 5) || ((a == 5) == (b == 5) && a < b);
    });
    EXPECT_EQ(got, c.expected);
  }
  // Seeded ids are emitted as they are, without asking the index.
  eval::place_seed_ids({3, 0});
  planner::NodeIndexRangeScan plan{"n", "L", "p", parse_expr("100"), Op::Gt};
  NodeIndexRangeScanOperator seeded(plan);
  EXPECT_EQ(f.ids(seeded), (Ids{3, 0}));
}

// An answer long enough to be checked on the pool keeps, on any number of workers, what the view
// sees: not the nodes a writer deleted for the writer (in key order), all of them for a reader
// that started before (the nodes changed since its snapshot come last).
TEST(OperatorsSeek, NodeIndexRangeScanOnThePoolKeepsWhatTheViewSees) {
  core::GraphStore store;
  Ids nodes;
  for (std::int64_t v = 0; v < 40000; ++v) {
    nodes.push_back(store.create_node({"L"}, {{"p", PropertyValue(v)}}));
  }
  store.create_index("l_p", "L", "p");
  core::SharedGraph shared(std::move(store));
  core::ReadTx reader = shared.begin_read();
  core::WriteTx writer = shared.begin_write();
  for (std::size_t v = 0; v < nodes.size(); v += 7) writer.delete_node(nodes[v]);
  Ids all;
  Ids kept;
  for (std::size_t v = 11; v < nodes.size(); ++v) {
    all.push_back(nodes[v]);
    if (v % 7 != 0) kept.push_back(nodes[v]);
  }
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  const planner::NodeIndexRangeScan plan{"n", "L", "p", parse_expr("10"),
                                         planner::ComparisonOperator::Gt};
  const auto ids = [&](const core::GraphAccess& view, tbb::task_arena& arena) {
    Ids out;
    arena.execute([&] {
      NodeIndexRangeScanOperator op(plan);
      for (const frame::Row& row : drain(op, view, layout)) out.push_back(row[0].node_id());
    });
    return out;
  };
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (tbb::task_arena* arena : {&one, &eight}) {
    SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
    EXPECT_EQ(ids(writer, *arena), kept);
    Ids read = ids(reader, *arena);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, all);
  }
}

TEST(OperatorsSeek, NodeIndexRangeScanLeavesNaNOut) {
  // NaN compares false with every number, but the index orders it beyond the infinities.
  core::GraphStore graph;
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto inf = std::numeric_limits<double>::infinity();
  graph.create_node({"L"}, {{"p", PropertyValue(nan)}});
  graph.create_node({"L"}, {{"p", PropertyValue(-nan)}});
  graph.create_node({"L"}, {{"p", PropertyValue(inf)}});
  graph.create_node({"L"}, {{"p", PropertyValue(-inf)}});
  graph.create_index("l_p", "L", "p");
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  using Op = planner::ComparisonOperator;
  for (Op op : {Op::Gt, Op::Lt}) {
    planner::NodeIndexRangeScan plan{"n", "L", "p", parse_expr("0"), op};
    NodeIndexRangeScanOperator scan(plan);
    auto rows = drain(scan, graph, layout);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].node_id(), op == Op::Gt ? 2u : 3u);
  }
}

TEST(OperatorsSeek, NodeIndexLookupJoinCopiesEachInputRowPerMatch) {
  SeekFixture f;
  std::vector<frame::Row> input =
      cypher::testing::rows_of(f.layout, 1, {I(2), CypherValue::null(), I(1), I(7)});
  planner::NodeIndexLookupJoin plan;
  plan.variable = "n";
  plan.label = "L";
  plan.property = "p";
  plan.key = parse_expr("m");
  NodeIndexLookupJoinOperator op(std::make_unique<cypher::testing::ScriptedInput>(std::move(input)),
                                 plan);
  auto rows = drain(op, f.graph, f.layout);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].node_id() + rows[1][0].node_id(), 3u);  // nodes 1 and 2
  EXPECT_EQ(cypher::testing::column(rows, 1), (std::vector<std::string>{"2", "2", "1"}));
  EXPECT_EQ(rows[2][0].node_id(), 0u);
}

// Layout a, b, c: left rows bind a (and c), right rows bind b (and c).
struct JoinFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  JoinFixture() {
    layout.add_variable("a", 0);
    layout.add_variable("b", 0);
    layout.add_variable("c", 0);
  }
  static planner::PlanBox unwind(const char* list, const char* alias) {
    planner::Unwind u;
    u.input = std::make_unique<planner::LogicalPlan>(planner::EmptyRow{});
    u.list = parse_expr(list);
    u.alias = alias;
    return std::make_unique<planner::LogicalPlan>(std::move(u));
  }
  std::vector<std::string> rendered(PhysicalOperator& op) {
    std::vector<std::string> out;
    for (const frame::Row& row : drain(op, graph, layout)) {
      std::string text;
      for (std::size_t i = 0; i < row.size(); ++i) {
        text += debug_value_text(frame::slot_to_value(row[i])) + (i + 1 < row.size() ? "," : "");
      }
      out.push_back(text);
    }
    return out;
  }
};

TEST(OperatorsJoin, CartesianProductIsLeftMajor) {
  JoinFixture f;
  planner::CartesianProduct plan{JoinFixture::unwind("[1, 2]", "a"),
                                 JoinFixture::unwind("['x', 'y']", "b")};
  CartesianProductOperator op(plan);
  EXPECT_EQ(f.rendered(op),
            (std::vector<std::string>{"1,'x',null", "1,'y',null", "2,'x',null", "2,'y',null"}));
  planner::CartesianProduct empty{JoinFixture::unwind("[1, 2]", "a"),
                                  JoinFixture::unwind("[]", "b")};
  CartesianProductOperator none(empty);
  EXPECT_TRUE(f.rendered(none).empty());
  // A slot bound on both sides takes the right row's value.
  planner::CartesianProduct both{JoinFixture::unwind("[1]", "c"), JoinFixture::unwind("[2]", "c")};
  CartesianProductOperator over(both);
  EXPECT_EQ(f.rendered(over), (std::vector<std::string>{"null,null,2"}));
}

TEST(OperatorsJoin, HashJoinPairsEqualKeys) {
  struct Case {
    const char* left;
    const char* right;
    std::vector<std::string> expected;
  } cases[] = {
      // Duplicates on both sides: right order, then left order within each right row.
      {"[1, 2, 1]", "[1.0, 3, 1]", {"1,1.0,null", "1,1.0,null", "1,1,null", "1,1,null"}},
      {"[null, 2]", "[null, 2]", {"2,2,null"}},
      {"[]", "[1]", {}},
      {"['1']", "[1]", {}},
  };
  JoinFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " x " + c.right);
    planner::HashJoin plan;
    plan.left = JoinFixture::unwind(c.left, "a");
    plan.right = JoinFixture::unwind(c.right, "b");
    plan.left_keys.push_back(parse_expr("a"));
    plan.right_keys.push_back(parse_expr("b"));
    HashJoinOperator op(plan);
    EXPECT_EQ(f.rendered(op), c.expected);
  }
  // A side's keys are evaluated only when the other side has a row to pair with, as the equality
  // over the product would be: then their errors surface, else there is no row and no error.
  for (const char* left : {"[]", "[1]"}) {
    SCOPED_TRACE(left);
    planner::HashJoin plan;
    plan.left = JoinFixture::unwind(left, "a");
    plan.right = JoinFixture::unwind("[1]", "b");
    plan.left_keys.push_back(parse_expr("a"));
    plan.right_keys.push_back(parse_expr("$missing"));
    HashJoinOperator failing(plan);
    if (std::string_view(left) == "[]") {
      EXPECT_FALSE(failing.next(f.graph, f.layout).has_value());
    } else {
      EXPECT_THROW(failing.next(f.graph, f.layout), CypherError);
    }
  }
  planner::HashJoin plan;
  plan.left = JoinFixture::unwind("[1, 0]", "a");
  plan.right = JoinFixture::unwind("[]", "b");
  plan.left_keys.push_back(parse_expr("10 / a"));
  plan.right_keys.push_back(parse_expr("b"));
  HashJoinOperator nothing_to_pair(plan);
  EXPECT_FALSE(nothing_to_pair.next(f.graph, f.layout).has_value());
}

// The hash join pairs exactly the rows that `=` pairs: the same rows as a filter over the product.
// Grouping keeps a date-time or time apart from the same instant in another offset or zone; the
// join must not, nor pair values that `=` finds equal to nothing.
TEST(OperatorsJoin, HashJoinAgreesWithEqualityFilter) {
  const char* cases[][2] = {
      {"[datetime('2020-01-01T10:00+01:00'), datetime('2020-01-01T10:00Z')]",
       "[datetime('2020-01-01T09:00Z'), datetime('2020-01-01T05:00-05:00')]"},
      {"[datetime('2020-07-01T12:00[Europe/Berlin]'), datetime('2020-01-01T12:00[Europe/Berlin]')]",
       "[datetime('2020-07-01T10:00Z'), datetime('2020-01-01T12:00+01:00')]"},
      {"[time('10:00+01:00'), time('10:00:00.5Z')]",
       "[time('09:00Z'), time('12:30+03:30'), time('11:00:00.5+01:00'), localtime('09:00')]"},
      {"[[datetime('2020-01-01T10:00+01:00')], {t: time('10:00+02:00')}]",
       "[[datetime('2020-01-01T09:00Z')], {t: time('08:00Z')}, {t: time('10:00Z')}]"},
      {"[localdatetime('2020-01-01T10:00'), date('2020-01-01')]",
       "[localdatetime('2020-01-01T10:00'), datetime('2020-01-01T10:00Z'), date('2020-01-01')]"},
  };
  // Many rows (several blocks of the table), many of one key, and keys equal to nothing.
  std::string many_left = "[0.0 / 0.0, null, [1], [null]";
  std::string many_right = "[0.0 / 0.0, null, [1.0], [null], -0.0";
  for (int i = 0; i < 300; ++i) many_left += ", " + std::to_string(i % 13);
  for (int i = 0; i < 100; ++i) many_right += ", " + std::to_string(i % 17) + ".0";
  many_left += "]";
  many_right += "]";
  std::vector<std::array<const char*, 2>> all;
  for (const auto& c : cases) all.push_back({c[0], c[1]});
  all.push_back({many_left.c_str(), many_right.c_str()});
  JoinFixture f;
  for (const auto& c : all) {
    SCOPED_TRACE(std::string(c[0]) + " x " + c[1]);
    planner::HashJoin join;
    join.left = JoinFixture::unwind(c[0], "a");
    join.right = JoinFixture::unwind(c[1], "b");
    join.left_keys.push_back(parse_expr("a"));
    join.right_keys.push_back(parse_expr("b"));
    const planner::LogicalPlan join_plan(std::move(join));  // operators read their plans
    OperatorPtr hashed = build_operator(join_plan);
    planner::Filter filter;
    filter.input = std::make_unique<planner::LogicalPlan>(
        planner::CartesianProduct{JoinFixture::unwind(c[0], "a"), JoinFixture::unwind(c[1], "b")});
    filter.predicate = parse_expr("a = b");
    const planner::LogicalPlan filter_plan(std::move(filter));
    OperatorPtr filtered = build_operator(filter_plan);
    std::vector<std::string> by_hash = f.rendered(*hashed);
    std::vector<std::string> by_filter = f.rendered(*filtered);
    std::sort(by_hash.begin(), by_hash.end());
    std::sort(by_filter.begin(), by_filter.end());
    EXPECT_FALSE(by_filter.empty());
    EXPECT_EQ(by_hash, by_filter);
  }
}

TEST(OperatorsJoin, OptionalExpandKeepsRowsWithoutMatches) {
  JoinFixture f;
  // For each a: b in [a * 10, a * 10 + 1] where a >= 2.
  planner::Unwind inner_unwind;
  inner_unwind.input = std::make_unique<planner::LogicalPlan>(planner::EmptyRow{});
  inner_unwind.list = parse_expr("[a * 10, a * 10 + 1]");
  inner_unwind.alias = "b";
  planner::Filter inner;
  inner.input = std::make_unique<planner::LogicalPlan>(std::move(inner_unwind));
  inner.predicate = parse_expr("a >= 2");
  planner::OptionalExpand plan;
  plan.input = JoinFixture::unwind("[1, 2, 3]", "a");
  plan.inner = std::make_unique<planner::LogicalPlan>(std::move(inner));
  OptionalExpandOperator op(plan);
  EXPECT_EQ(f.rendered(op), (std::vector<std::string>{"1,null,null", "2,20,null", "2,21,null",
                                                      "3,30,null", "3,31,null"}));
}

}  // namespace
