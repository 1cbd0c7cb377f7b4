// The read operators over small store-built graphs: scans, filters, limits, projection, unwind,
// union, single-hop expansion and sort, with their errors and the rows they give back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/expand_rows.h"
#include "cypher/operators/filter_operators.h"
#include "cypher/operators/projection_operators.h"
#include "cypher/operators/scan_operators.h"
#include "cypher/operators/sort_operator.h"
#include "eval_test_util.h"
#include "operator_test_util.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::operators;
using core::PropertyValue;
using cypher::testing::column;
using cypher::testing::drain;
using cypher::testing::parse_expr;
using cypher::testing::rows_of;
using cypher::testing::ScriptedInput;

namespace {

CypherValue I(std::int64_t i) { return CypherValue::integer(i); }

std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

TEST(OperatorsScan, AllNodesScanReadsTheGraphOrTheSeedList) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  {
    AllNodesScan scan("n", std::nullopt);
    EXPECT_FALSE(scan.next(graph, layout));
  }
  const auto a = graph.create_node({"L"}, {});
  const auto b = graph.create_node({}, {});
  const auto c = graph.create_node({"L"}, {});
  AllNodesScan all("n", std::nullopt);
  EXPECT_EQ(drain(all, graph, layout).size(), 3u);
  AllNodesScan labelled("n", std::string_view("L"));
  auto rows = drain(labelled, graph, layout);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].node_id(), a);
  EXPECT_EQ(rows[1][0].node_id(), c);

  // A seed list serves one scan, label not applied, in its own order.
  eval::place_seed_ids({c, b});
  AllNodesScan seeded("n", std::string_view("L"));
  rows = drain(seeded, graph, layout);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].node_id(), c);
  EXPECT_EQ(rows[1][0].node_id(), b);
  AllNodesScan again("n", std::string_view("L"));
  EXPECT_EQ(drain(again, graph, layout).size(), 2u);
}

TEST(OperatorsScan, EmptyRowGivesOneNullRow) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  layout.add_variable("y", 0);
  EmptyRow op;
  auto row = op.next(graph, layout);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 2u);
  EXPECT_TRUE((*row)[0].is_null() && (*row)[1].is_null());
  EXPECT_FALSE(op.next(graph, layout));
  EXPECT_FALSE(op.next(graph, layout));
}

TEST(OperatorsFilter, TruthOfPredicatesCompiledAndWalked) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  struct Case {
    std::string predicate;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"1", {"1", "2", "null", "3"}},
      {"'x'", {"1", "2", "null", "3"}},
      {"[]", {"1", "2", "null", "3"}},
      {"null", {}},
      {"x > 1", {"2", "3"}},                                                 // compiled
      {"CASE x WHEN 1 THEN true WHEN 3 THEN 1 ELSE false END", {"1", "3"}},  // walked
      {"x IS NULL", {"null"}},
  };
  for (const Case& c : cases) {
    ast::Expr predicate = parse_expr(c.predicate);
    Filter op(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), {}, I(3)})),
              predicate);
    EXPECT_EQ(column(drain(op, graph, layout), 0), c.kept) << c.predicate;
  }
}

TEST(OperatorsFilter, EvaluationErrorPassesThrough) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  ast::Expr predicate = parse_expr("1 / x > 0");
  const std::size_t pooled = frame::row_pool_size();
  Filter op(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(0)})), predicate);
  EXPECT_TRUE(op.next(graph, layout));
  EXPECT_EQ(error_text([&] { op.next(graph, layout); }), "type error: division by zero");
  EXPECT_GE(frame::row_pool_size(), pooled);
}

TEST(OperatorsLimit, StreamingLimitCountsOnceAndStopsPulling) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  struct Case {
    std::string count;
    std::string outcome;
  };
  eval::QueryContext ctx;
  ctx.parameters.emplace("n", I(2));
  eval::QueryContextGuard guard(ctx);
  const std::vector<Case> cases = {
      {"0", "0 rows, 0 pulls"},
      {"2", "2 rows, 2 pulls"},
      {"$n", "2 rows, 2 pulls"},
      {"10", "3 rows, 5 pulls"},  // below its count it asks the input again
      {"-1", "semantic error: LIMIT must be a non-negative integer"},
      {"1.5", "type error: expected integer, got FLOAT"},
      {"'3'", "type error: expected integer, got STRING"},
  };
  for (const Case& c : cases) {
    ast::Expr count = parse_expr(c.count);
    std::uint64_t pulls = 0;
    std::optional<std::uint64_t> hint;
    StreamingLimit op(
        std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3)}), &pulls, &hint),
        count);
    std::string outcome;
    try {
      auto rows = drain(op, graph, layout);
      EXPECT_FALSE(op.next(graph, layout));
      outcome = std::to_string(rows.size()) + " rows, " + std::to_string(pulls) + " pulls";
      EXPECT_TRUE(hint.has_value());
    } catch (const CypherError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.count;
  }
}

TEST(OperatorsLimit, SkipDiscardsOnTheFirstPullThenPassesRowsThrough) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  struct Case {
    std::string count;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"0", "1,2,3 after 4 pulls"},
      {"2", "3 after 4 pulls"},
      {"3", " after 4 pulls"},
      {"5", " after 4 pulls"},  // the input ends while skipping
      {"-1", "semantic error: SKIP must be a non-negative integer"},
      {"1.5", "type error: expected integer, got FLOAT"},
  };
  for (const Case& c : cases) {
    ast::Expr count = parse_expr(c.count);
    std::uint64_t pulls = 0;
    Skip op(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3)}), &pulls), count);
    EXPECT_EQ(pulls, 0u) << "nothing is pulled at construction";
    std::string outcome;
    try {
      std::string joined;
      for (const std::string& v : column(drain(op, graph, layout), 0)) {
        joined += (joined.empty() ? "" : ",") + v;
      }
      outcome = joined + " after " + std::to_string(pulls) + " pulls";
    } catch (const CypherError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.count;
  }
}

TEST(OperatorsLimit, EagerLimitProducesEveryInputRow) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  ast::Expr zero = parse_expr("0");
  ast::Expr two = parse_expr("2");
  std::uint64_t pulls = 0;
  EagerLimit none(
      [&] {
        return std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3)}), &pulls);
      },
      zero);
  EXPECT_FALSE(none.next(graph, layout));
  EXPECT_EQ(pulls, 4u);
  EagerLimit some(
      [&] {
        return std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3)}));
      },
      two);
  EXPECT_EQ(column(drain(some, graph, layout), 0), (std::vector<std::string>{"1", "2"}));
}

TEST(OperatorsLimit, HintReachesInputOnlyThroughPlainProjection) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  layout.add_variable("y", 0);
  ast::Expr count = parse_expr("1");
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_expr("x"), std::string("y"), std::nullopt});
  for (bool distinct : {false, true}) {
    std::optional<std::uint64_t> hint;
    auto proj = std::make_unique<Projection>(
        std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(1)}), nullptr, &hint), items,
        nullptr, distinct);
    StreamingLimit op(std::move(proj), count);
    EXPECT_EQ(drain(op, graph, layout).size(), 1u);
    EXPECT_EQ(hint.has_value(), !distinct);
  }
}

TEST(OperatorsProjection, CopyMapKeepsOnlyProjectedSlots) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  for (const char* v : {"a", "b", "c", "d"}) layout.add_variable(v, 0);
  std::vector<frame::Row> input;
  frame::Row row = frame::acquire_row(4);
  row[0] = frame::SlotValue::integer(1);
  row[1] = frame::slot_from_value(CypherValue::string("s"));
  row[2] = frame::SlotValue::integer(3);
  input.push_back(std::move(row));
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_expr("a"), std::nullopt, std::string("a")});
  items.push_back({parse_expr("b"), std::string("d"), std::nullopt});
  Projection op(std::make_unique<ScriptedInput>(std::move(input)), items, nullptr, false);
  auto rows = drain(op, graph, layout);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as_int(), 1);
  EXPECT_TRUE(rows[0][1].is_null());
  EXPECT_TRUE(rows[0][2].is_null());
  EXPECT_EQ(debug_value_text(frame::slot_to_value(rows[0][3])), "'s'");

  // Columns that keep their slots reuse the input row: every other slot still reads null.
  std::vector<frame::Row> again;
  frame::Row full = frame::acquire_row(4);
  full[0] = frame::SlotValue::integer(1);
  full[1] = frame::slot_from_value(CypherValue::string("s"));
  full[2] = frame::SlotValue::integer(3);
  full[3] = frame::SlotValue::node_ref(9);
  again.push_back(std::move(full));
  std::vector<ast::ProjectionItem> kept;
  kept.push_back({parse_expr("c"), std::nullopt, std::string("c")});
  kept.push_back({parse_expr("a"), std::nullopt, std::string("a")});
  Projection in_place(std::make_unique<ScriptedInput>(std::move(again)), kept, nullptr, false);
  auto same = drain(in_place, graph, layout);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0][0].as_int(), 1);
  EXPECT_TRUE(same[0][1].is_null());
  EXPECT_EQ(same[0][2].as_int(), 3);
  EXPECT_TRUE(same[0][3].is_null());
}

TEST(OperatorsProjection, GeneralPathWhereAndDistinct) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  layout.add_variable("y", 0);
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_expr("x % 2"), std::string("y"), std::nullopt});
  ast::Expr where = parse_expr("y = 1 OR y IS NULL");
  Projection distinct(
      std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3), {}, I(5), {}})), items,
      nullptr, true);
  EXPECT_EQ(column(drain(distinct, graph, layout), 1),
            (std::vector<std::string>{"1", "0", "null"}));
  Projection filtered(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2), I(3), {}})),
                      items, &where, false);
  auto rows = drain(filtered, graph, layout);
  EXPECT_EQ(column(rows, 1), (std::vector<std::string>{"1", "1", "null"}));
  EXPECT_TRUE(rows[0][0].is_null()) << "x is not projected";

  // `*` hands the rows on; with a predicate only rows whose predicate holds.
  ast::Expr one = parse_expr("x");
  Projection star(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), {}, I(0)})), {}, &one,
                  false);
  EXPECT_EQ(column(drain(star, graph, layout), 0), (std::vector<std::string>{"1", "0"}));
}

TEST(OperatorsUnwind, ElementsNullsAndScalars) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("l", 0);
  layout.add_variable("x", 0);
  struct Case {
    std::string list;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"null", {}}, {"[]", {}}, {"5", {"5"}}, {"[1, null, 2]", {"1", "null", "2"}}};
  for (const Case& c : cases) {
    ast::Expr list = parse_expr(c.list);
    Unwind op(std::make_unique<EmptyRow>(), list, "x", false);
    EXPECT_EQ(column(drain(op, graph, layout), 1), c.rows) << c.list;
  }
  ast::Expr var = parse_expr("l");
  for (bool consume : {false, true}) {
    Unwind op(std::make_unique<ScriptedInput>(rows_of(
                  layout, 0, {CypherValue::list({I(1), I(2)}), {}, CypherValue::list({I(3)})})),
              var, "x", consume);
    auto rows = drain(op, graph, layout);
    EXPECT_EQ(column(rows, 1), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(rows[0][0].is_null(), consume);
  }
}

TEST(OperatorsUnion, DistinctAndAll) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("a", 0);
  for (bool all : {false, true}) {
    std::vector<OperatorPtr> branches;
    branches.push_back(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(2)})));
    branches.push_back(
        std::make_unique<ScriptedInput>(rows_of(layout, 0, {CypherValue::floating(1.0), I(3)})));
    branches.push_back(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(3), I(4)})));
    Union op(std::move(branches), all);
    EXPECT_EQ(column(drain(op, graph, layout), 0),
              all ? (std::vector<std::string>{"1", "2", "1.0", "3", "3", "4"})
                  : (std::vector<std::string>{"1", "2", "3", "4"}));
  }
}

TEST(OperatorsDistinct, GroupKeys) {
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  auto keep = [&](std::vector<CypherValue> values) {
    return column(eval::distinct_rows(rows_of(layout, 0, std::move(values))), 0);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keep({I(1), CypherValue::floating(1.0), I(2), CypherValue::floating(2.5),
                  CypherValue::floating(2.5)}),
            (V{"1", "2", "2.5"}));
  EXPECT_EQ(keep({{}, I(3), {}}), (V{"null", "3"}));
  EXPECT_EQ(keep({CypherValue::list({I(1)}), CypherValue::list({CypherValue::floating(1.0)}),
                  CypherValue::list({I(1)})}),
            (V{"[1]"}));
  // A node and an integer with one number are different values.
  EXPECT_EQ(keep({CypherValue::node_ref(7), I(7)}).size(), 2u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(keep({CypherValue::floating(nan), CypherValue::floating(nan)}).size(), 1u);
}

// a -T-> b, a -U-> b, a -T-> c, b -T-> a, c -T-> c (self-loop)
struct ExpandFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::uint64_t a, b, c;
  std::uint64_t ab_t, ab_u, ac_t, ba_t, cc_t;
  ExpandFixture() {
    a = graph.create_node({"L"}, {});
    b = graph.create_node({"L"}, {});
    c = graph.create_node({"L"}, {});
    ab_t = graph.create_edge(a, b, "T", {});
    ab_u = graph.create_edge(a, b, "U", {});
    ac_t = graph.create_edge(a, c, "T", {});
    ba_t = graph.create_edge(b, a, "T", {});
    cc_t = graph.create_edge(c, c, "T", {});
    for (const char* v : {"n", "r", "m", "q"}) layout.add_variable(v, 0);
  }
  std::vector<frame::Row> start_rows(std::vector<std::optional<std::uint64_t>> ids,
                                     std::optional<std::uint64_t> bound_to = std::nullopt) {
    std::vector<frame::Row> rows;
    for (auto id : ids) {
      frame::Row row = frame::acquire_row(layout.size());
      if (id) row[0] = frame::SlotValue::node_ref(*id);
      if (bound_to) row[2] = frame::SlotValue::node_ref(*bound_to);
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<std::uint64_t> rel_ids(const std::vector<frame::Row>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& row : rows) out.push_back(row[1].edge_ref().id);
    return out;
  }
};

TEST(OperatorsExpand, OrderSelfLoopsTypesAndNullStarts) {
  ExpandFixture f;
  using Ids = std::vector<std::uint64_t>;
  const std::vector<std::string> tu = {"U", "T"};
  const std::vector<std::string> unknown = {"NOPE"};
  const std::vector<std::string> t_u_t = {"T", "U", "T"};
  const std::vector<std::string> t_t = {"T", "T"};
  struct Case {
    std::vector<std::optional<std::uint64_t>> starts;
    std::span<const std::string> types;
    core::Direction dir;
    Ids rels;
  };
  const std::vector<Case> cases = {
      {{f.a}, {}, core::kOutgoing, {f.ab_t, f.ab_u, f.ac_t}},
      {{f.a}, tu, core::kOutgoing, {f.ab_u, f.ab_t, f.ac_t}},
      {{f.c}, {}, core::kBoth, {f.cc_t, f.ac_t}},
      {{std::nullopt, f.b}, {}, core::kOutgoing, {f.ba_t}},
      {{f.a}, unknown, core::kBoth, {}},
      // A type listed again adds nothing; a self-loop walked both ways still comes out once.
      {{f.a}, t_u_t, core::kOutgoing, {f.ab_t, f.ac_t, f.ab_u}},
      {{f.c, f.a}, t_t, core::kBoth, {f.cc_t, f.ac_t, f.ab_t, f.ac_t, f.ba_t}},
  };
  for (const Case& c : cases) {
    StreamingExpand op(std::make_unique<ScriptedInput>(f.start_rows(c.starts)),
                       {"n", "r", "m", c.types, {}, c.dir});
    EXPECT_EQ(f.rel_ids(drain(op, f.graph, f.layout)), c.rels);
  }
}

TEST(OperatorsExpand, ExpandIntoBoundRelationshipsAndLimitHint) {
  ExpandFixture f;
  using Ids = std::vector<std::uint64_t>;
  StreamingExpand into(std::make_unique<ScriptedInput>(f.start_rows({f.a}, f.b)),
                       {"n", "r", "m", {}, {}, core::kBoth});
  auto rows = drain(into, f.graph, f.layout);
  EXPECT_EQ(f.rel_ids(rows), (Ids{f.ab_t, f.ab_u, f.ba_t}));
  EXPECT_EQ(rows[0][2].tag(), frame::SlotTag::NodeRef);

  auto input = f.start_rows({f.a});
  input[0][3] = frame::SlotValue::edge_ref(EdgeRefValue{f.ab_t, 0, f.a, f.b});
  const std::vector<std::string> bound = {"q"};
  StreamingExpand excl(std::make_unique<ScriptedInput>(std::move(input)),
                       {"n", "r", "m", {}, bound, core::kOutgoing});
  EXPECT_EQ(f.rel_ids(drain(excl, f.graph, f.layout)), (Ids{f.ab_u, f.ac_t}));

  std::uint64_t pulls = 0;
  StreamingExpand hinted(std::make_unique<ScriptedInput>(f.start_rows({f.a, f.b, f.c}), &pulls),
                         {"n", "r", "m", {}, {}, core::kOutgoing});
  hinted.set_limit_hint(2);
  EXPECT_EQ(drain(hinted, f.graph, f.layout).size(), 2u);
  EXPECT_EQ(pulls, 1u);
  StreamingExpand zero(std::make_unique<ScriptedInput>(f.start_rows({f.a}), &pulls),
                       {"n", "r", "m", {}, {}, core::kOutgoing});
  zero.set_limit_hint(0);
  pulls = 0;
  EXPECT_FALSE(zero.next(f.graph, f.layout));
  EXPECT_EQ(pulls, 0u);
}

TEST(OperatorsExpand, WrongStartValueAndDeadline) {
  ExpandFixture f;
  frame::FrameLayout& layout = f.layout;
  StreamingExpand wrong(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(3)})),
                        {"n", "r", "m", {}, {}, core::kOutgoing});
  EXPECT_EQ(error_text([&] { wrong.next(f.graph, layout); }),
            "type error: expected node, got INTEGER");

  eval::QueryContext ctx;
  ctx.deadline_ns = platform::monotonic_ns();
  eval::QueryContextGuard guard(ctx);
  StreamingExpand late(std::make_unique<ScriptedInput>(f.start_rows({f.b})),
                       {"n", "r", "m", {}, {}, core::kOutgoing});
  EXPECT_EQ(error_text([&] { late.next(f.graph, layout); }),
            "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
}

TEST(VarLengthPaths, ModesBoundsAndSelfLoops) {
  core::GraphStore graph;
  const auto a = graph.create_node({}, {});
  const auto loop = graph.create_edge(a, a, "T", {});
  std::vector<std::string> none;
  auto lengths = [&](core::Direction dir, std::uint64_t min, std::optional<std::uint64_t> max) {
    std::vector<std::size_t> out;
    for (const auto& p : operators::enumerate_var_length_paths(graph, a, dir, none, min, max)) {
      out.push_back(p.steps.size());
    }
    return out;
  };
  using L = std::vector<std::size_t>;
  // TRAIL: the loop once, also with both directions; a minimum of 0 reports the empty path first.
  EXPECT_EQ(lengths(core::kBoth, 1, 1), (L{1}));
  EXPECT_EQ(lengths(core::kOutgoing, 0, std::nullopt), (L{0, 1}));
  EXPECT_EQ(lengths(core::kOutgoing, 2, 1), (L{}));
  eval::QueryContext walk;
  walk.pattern_mode = eval::PatternMode::Walk;
  {
    eval::QueryContextGuard guard(walk);
    EXPECT_EQ(lengths(core::kOutgoing, 1, 3), (L{1, 2, 3}));
    EXPECT_EQ(lengths(core::kBoth, 1, 2), (L{1, 2})) << "each relationship extends a frame once";
    EXPECT_EQ(lengths(core::kOutgoing, 1, std::nullopt).size(), operators::kWalkModeMaxHops);
  }
  eval::QueryContext acyclic;
  acyclic.pattern_mode = eval::PatternMode::Acyclic;
  {
    eval::QueryContextGuard guard(acyclic);
    EXPECT_EQ(lengths(core::kOutgoing, 1, 3), (L{}));
  }
  (void)loop;
  // TRAIL with an open maximum follows a chain past 30 hops.
  core::GraphStore chain;
  std::uint64_t prev = chain.create_node({}, {});
  const std::uint64_t first = prev;
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t next = chain.create_node({}, {});
    chain.create_edge(prev, next, "T", {});
    prev = next;
  }
  EXPECT_EQ(
      operators::enumerate_var_length_paths(chain, first, core::kOutgoing, none, 1, std::nullopt)
          .size(),
      40u);
}

// Paths asked to end at one node are the full walk's paths ending there, in the same order, under
// every pattern mode and direction, over a graph with a cycle, parallel relationships and a
// self-loop; and a chain of 100,000 hops is walked to its far end.
TEST(VarLengthPaths, OnlyTheEndAskedForInTheWalksOrder) {
  core::GraphStore graph;
  std::vector<std::uint64_t> n;
  for (int i = 0; i < 5; ++i) n.push_back(graph.create_node({}, {}));
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{
           {0, 1}, {1, 2}, {2, 0}, {1, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 1}, {0, 3}}) {
    graph.create_edge(n[a], n[b], "T", {});
  }
  std::vector<std::string> none;
  const auto listed = [&](core::Direction dir, std::optional<std::uint64_t> max,
                          std::optional<std::uint64_t> only) {
    std::vector<std::vector<std::uint64_t>> out;
    operators::VarLengthPaths paths(graph, n[0], dir, none, 1, max, only);
    operators::VarLengthPath path;
    while (paths.next(path)) {
      if (only) EXPECT_EQ(path.end, *only);
      std::vector<std::uint64_t> ids;
      for (const core::AdjacentEdge& e : path.steps) ids.push_back(e.edge_id);
      if (!only || path.end == *only) out.push_back(ids);
    }
    return out;
  };
  for (const eval::PatternMode mode :
       {eval::PatternMode::Trail, eval::PatternMode::Walk, eval::PatternMode::Acyclic}) {
    eval::QueryContext context;
    context.pattern_mode = mode;
    eval::QueryContextGuard guard(context);
    for (const core::Direction dir : {core::kOutgoing, core::kIncoming, core::kBoth}) {
      const std::optional<std::uint64_t> max =
          mode == eval::PatternMode::Walk ? std::optional<std::uint64_t>(5) : std::nullopt;
      for (const std::uint64_t end : n) {
        std::vector<std::vector<std::uint64_t>> all;
        operators::VarLengthPaths paths(graph, n[0], dir, none, 1, max);
        operators::VarLengthPath path;
        while (paths.next(path)) {
          if (path.end != end) continue;
          std::vector<std::uint64_t> ids;
          for (const core::AdjacentEdge& e : path.steps) ids.push_back(e.edge_id);
          all.push_back(ids);
        }
        EXPECT_EQ(listed(dir, max, end), all) << "mode " << static_cast<int>(mode) << " direction "
                                              << static_cast<int>(dir) << " end " << end;
      }
    }
  }
  core::GraphStore chain;
  const std::uint64_t first = chain.create_node({}, {});
  std::uint64_t last = first;
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t next = chain.create_node({}, {});
    chain.create_edge(last, next, "T", {});
    last = next;
  }
  operators::VarLengthPaths far(chain, first, core::kOutgoing, none, 1, std::nullopt, last);
  operators::VarLengthPath path;
  ASSERT_TRUE(far.next(path));
  EXPECT_EQ(path.steps.size(), 100000u);
  EXPECT_FALSE(far.next(path));
}

TEST(OperatorsSort, OrderOfValuesAscendingAndDescending) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using V = std::vector<std::string>;
  for (bool ascending : {true, false}) {
    std::vector<ast::SortItem> items;
    items.push_back({parse_expr("x"), ascending});
    Sort op(std::make_unique<ScriptedInput>(rows_of(layout, 0,
                                                    {I(2),
                                                     CypherValue::floating(2.5),
                                                     CypherValue::floating(nan),
                                                     {},
                                                     I(3),
                                                     CypherValue::string("B"),
                                                     CypherValue::string("a"),
                                                     CypherValue::boolean(true),
                                                     CypherValue::list({I(1), I(3)}),
                                                     CypherValue::list({I(1), I(2)}),
                                                     CypherValue::map({})})),
            items);
    V expected = {"{}", "[1, 2]", "[1, 3]", "'B'", "'a'", "true", "2", "2.5", "3", "NaN", "null"};
    if (!ascending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(column(drain(op, graph, layout), 0), expected);
  }
}

TEST(OperatorsSort, StableOnEqualKeysAndKeyErrorsFail) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", 0);
  layout.add_variable("y", 0);
  for (bool ascending : {true, false}) {
    std::vector<frame::Row> rows;
    for (int i = 0; i < 200; ++i) {
      frame::Row row = frame::acquire_row(2);
      row[0] = i % 2 == 0 ? frame::SlotValue::integer(1) : frame::SlotValue::floating(1.0);
      row[1] = frame::SlotValue::integer(i);
      rows.push_back(std::move(row));
    }
    std::vector<ast::SortItem> items;
    items.push_back({parse_expr("x"), ascending});
    Sort op(std::make_unique<ScriptedInput>(std::move(rows)), items);
    auto out = drain(op, graph, layout);
    ASSERT_EQ(out.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(out[i][1].as_int(), i);
  }
  std::vector<ast::SortItem> items;
  items.push_back({parse_expr("1 / x"), true});
  Sort failing(std::make_unique<ScriptedInput>(rows_of(layout, 0, {I(1), I(0)})), items);
  EXPECT_NE(error_text([&] { failing.next(graph, layout); }).find("division by zero"),
            std::string::npos);
}

TEST(OperatorsSort, MergeSortSurvivesAnInconsistentComparator) {
  std::uint32_t calls = 0;
  auto order = stable_sort_positions(
      1000, [&](std::uint32_t, std::uint32_t) { return (++calls * 2654435761u) % 3 == 0; });
  std::sort(order.begin(), order.end());
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST(QueryLimits, DeadlineBeforeMemoryAndCachedResidentSet) {
  eval::reset_memory_check_state_for_tests();
  EXPECT_NO_THROW(eval::check_query_limits());
  eval::QueryContext ctx;
  ctx.deadline_ns = platform::monotonic_ns();
  {
    eval::QueryContextGuard guard(ctx);
    core::set_memory_limit(1);
    EXPECT_EQ(error_text([] { eval::check_query_limits(); }),
              "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
  }
  EXPECT_EQ(error_text([] { eval::check_query_limits(); }),
            std::string("runtime error: ") + eval::kMemoryLimitMessage);
  // The reading of the first check is reused for the next 255.
  core::set_memory_limit(std::uint64_t{1} << 62);
  for (int i = 0; i < 254; ++i) eval::check_query_limits();
  core::set_memory_limit(1);
  EXPECT_THROW(eval::check_query_limits(), CypherError);
  core::set_memory_limit(0);
  eval::reset_memory_check_state_for_tests();
}

TEST(QueryContext, ResetKeepsStatisticsAndWorkerCopiesParameters) {
  eval::QueryContext ctx;
  ctx.parameters.emplace("p", I(1));
  ctx.deadline_ns = 5;
  ctx.statistics.nodes_created = 3;
  eval::QueryContext copy = ctx.worker_copy();
  EXPECT_EQ(copy.parameters.at("p").as_int(), 1);
  EXPECT_EQ(copy.deadline_ns, 5);
  EXPECT_EQ(copy.statistics.nodes_created, 0u);
  {
    eval::QueryContextGuard guard(ctx);
    eval::reset_query_thread_state();
  }
  EXPECT_TRUE(ctx.parameters.empty());
  EXPECT_EQ(ctx.statistics.nodes_created, 3u);
  EXPECT_EQ(ctx.deadline_ns, 5);
}

}  // namespace
