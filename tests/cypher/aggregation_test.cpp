#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/operators/aggregate_rows.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

CypherValue i(std::int64_t v) { return CypherValue::integer(v); }
CypherValue f(double v) { return CypherValue::floating(v); }
CypherValue s(std::string v) { return CypherValue::string(std::move(v)); }
const CypherValue kNull;

ast::ProjectionItem item(std::string_view text, std::string alias) {
  return ast::ProjectionItem{parse_expr(text), std::move(alias), std::nullopt};
}

// Rows over the layout (g, x, r, ...): one row per (g, x) pair.
struct Fixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<frame::Row> rows;

  explicit Fixture(const std::vector<std::pair<CypherValue, CypherValue>>& gx,
                   std::initializer_list<const char*> outputs = {"r"}) {
    layout.add_variable("g", frame::kGenericBindingKind);
    layout.add_variable("x", frame::kGenericBindingKind);
    for (const char* name : outputs) layout.add_variable(name, frame::kGenericBindingKind);
    for (const auto& [g, x] : gx) {
      frame::Row row = frame::acquire_row(layout.size());
      row[0] = frame::slot_from_value(g);
      row[1] = frame::slot_from_value(x);
      rows.push_back(std::move(row));
    }
  }

  // Each output row rendered as "col=value" over the named columns.
  std::string run(const std::vector<ast::ProjectionItem>& keys,
                  const std::vector<ast::ProjectionItem>& aggregates,
                  std::initializer_list<const char*> columns) {
    try {
      std::string out;
      for (const auto& row : operators::aggregate_rows(rows, keys, aggregates, graph, layout)) {
        out += "(";
        for (const char* c : columns) {
          out += debug_value_text(frame::slot_to_value(row[*layout.slot_of(c)])) + ";";
        }
        out += ")";
      }
      return out;
    } catch (const CypherError& e) {
      return e.what();
    }
  }
};

std::vector<std::pair<CypherValue, CypherValue>> xs(std::vector<CypherValue> values) {
  std::vector<std::pair<CypherValue, CypherValue>> out;
  for (auto& v : values) out.emplace_back(kNull, std::move(v));
  return out;
}

struct AggCase {
  const char* expr;
  std::vector<CypherValue> values;
  std::string expected;  // a value's debug text, or an error's text
};

TEST(AggregationFunctions, OverOneGroup) {
  const double kMax = 9223372036854775807.0;
  const AggCase cases[] = {
      {"count(*)", {}, "0"},
      {"count(x)", {kNull, kNull}, "0"},
      {"count(*)", {kNull, kNull}, "2"},
      {"count(DISTINCT x)", {i(1), f(1.0), i(2), kNull}, "2"},
      {"sum(x)", {}, "0"},
      {"sum(x)", {i(1), f(2.5)}, "3.5"},
      {"sum(x)", {i(9223372036854775807), i(1)}, "type error: long overflow"},
      {"sum(x)", {i(9223372036854775807), i(1), i(-1)}, "9223372036854775807"},
      {"sum(x)", {i(9223372036854775807), i(1), f(0.5)}, debug_value_text(f(kMax + 1.5))},
      {"sum(x)", {f(0.5), i(9223372036854775807), i(1)}, debug_value_text(f(kMax + 1.5))},
      {"sum(x)", {i(1), s("a")}, "type error: sum() requires numeric values, got STRING"},
      {"sum(DISTINCT x)", {i(1), f(1.0), i(2)}, "3"},
      {"sum(DISTINCT x)", {f(1.0), i(1), i(2)}, "3.0"},
      {"avg(x)", {}, "null"},
      {"avg(x)", {i(1), i(2)}, "1.5"},
      {"avg(x)", {i(1), s("a")}, "type error: avg() requires numeric values, got STRING"},
      {"min(x)", {s("a"), i(1)}, "'a'"},
      {"min(x)", {i(1), s("a")}, "'a'"},
      {"max(x)", {s("a"), i(1)}, "1"},
      {"max(x)", {i(1), s("a")}, "1"},
      {"min(x)", {i(3), f(2.5)}, "2.5"},
      {"max(x)", {i(2), f(2.0)}, "2"},
      {"max(x)", {f(2.0), i(2)}, "2.0"},
      {"min(x)", {}, "null"},
      {"collect(x)", {i(1), kNull, i(2)}, "[1, 2]"},
      {"collect(DISTINCT x)", {i(1), f(1.0), i(2), i(1)}, "[1, 2]"},
      {"stdev(x)", {s("a")}, "0.0"},
      {"stdevp(x)", {s("a")}, "type error: stDevP() requires numeric values, got STRING"},
      {"stdev(x)", {i(2), i(4)}, "1.4142135623730951"},
      {"stdevp(x)", {i(2), i(4)}, "1.0"},
      {"stdev(x)", {i(2), s("a")}, "type error: stDev() requires numeric values, got STRING"},
      {"percentilecont(x, 0.5)", {i(1), i(2), i(3), i(4)}, "2.5"},
      {"percentiledisc(x, 0.5)", {i(1), i(2), i(3), i(4)}, "2"},
      {"percentiledisc(x, 0.5)", {i(1), f(2.0)}, "1.0"},
      {"percentilecont(x, 1.5)",
       {i(1)},
       "semantic error: percentileCont() percentile must be between 0.0 and 1.0"},
      {"percentilecont(x, null)",
       {i(1)},
       "type error: percentileCont() requires a numeric percentile"},
      {"percentilecont(x)", {i(1)}, "type error: percentileCont() requires two arguments"},
      {"percentilecont(x)", {kNull}, "null"},
      {"percentiledisc(x, 0.5)", {s("a")}, "type error: percentileDisc() requires numeric values"},
      {"count(*) + 1", {}, "1"},
      {"count(*) + 1", {i(1), i(2), i(3)}, "4"},
      {"{total: sum(x), top: max(x)}", {i(1), i(5), i(2)}, "{top: 5, total: 8}"},
      // Entities are distinct by kind and id: a node, a relationship and an integer of one id
      // are three values.
      {"count(DISTINCT x)",
       {CypherValue::node_ref(5), i(5), CypherValue::node_ref(5),
        CypherValue::edge_ref({5, 0, 1, 2}), CypherValue::edge_ref({5, 0, 1, 2}), kNull,
        CypherValue::node_ref(6)},
       "4"},
      {"collect(x)[0]", {kNull, i(7), i(8)}, "7"},
      {"collect(DISTINCT x)[0..2]", {i(1), i(1), i(2), i(3)}, "[1, 2]"},
      {"collect(x)[1..3]", {s("a"), kNull, s("b"), s("c"), s("d")}, "['b', 'c']"},
      {"collect(x)[..2]", {}, "[]"},
      {"collect(x)[1..]", {i(30), i(50)}, "[50]"},
      {"collect(x)[-1..]", {i(1), i(2), i(3)}, "[3]"},
      {"collect(x)[..-1]", {i(1), i(2), i(3)}, "[1, 2]"},
      {"collect(x)[null..]", {i(1)}, "null"},
      {"1 + sum(x) * 2", {i(1), s("a")}, "type error: sum() requires numeric values, got STRING"},
      {"x", {i(4), i(5)}, "4"},
      {"x", {}, "null"},
  };
  for (const auto& c : cases) {
    Fixture fx(xs(c.values));
    std::vector<ast::ProjectionItem> aggs;
    aggs.push_back(item(c.expr, "r"));
    const std::string got = fx.run({}, aggs, {"r"});
    const std::string want =
        c.expected.find("error") != std::string::npos ? c.expected : "(" + c.expected + ";)";
    EXPECT_EQ(got, want) << c.expr;
  }
}

TEST(AggregationFunctions, NamesMatchWithoutCase) {
  core::GraphStore graph;
  Fixture fx(xs({i(2), i(4)}));
  std::vector<const frame::Row*> rows;
  for (const auto& r : fx.rows) rows.push_back(&r);
  std::vector<ast::Expr> args;
  args.push_back(parse_expr("x"));
  for (const char* name : {"stdev", "stDev", "STDEV"}) {
    EXPECT_EQ(debug_value_text(eval::compute_aggregate(name, false, args, rows, graph, fx.layout)),
              "1.4142135623730951");
  }
  EXPECT_THROW(eval::compute_aggregate("median", false, args, rows, graph, fx.layout), CypherError);
}

// Each id of `ids` inserted in turn into a DISTINCT call's set answers as a set would.
void expect_set_answers(const std::vector<std::uint64_t>& ids) {
  eval::SeenIds seen;
  eval::MemoryCharge held;
  std::set<std::uint64_t> reference;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    ASSERT_EQ(seen.insert(ids[k], held), reference.insert(ids[k]).second)
        << "id " << ids[k] << " at " << k;
  }
}

// The ids a DISTINCT call has seen, hashed or in a bitmap as they come: each answers as a set
// would, across the move to the bitmap, ids far past it (hashed beside it) and the bitmap growing
// over ids hashed before.
TEST(AggregationFunctions, SeenIdsAnswerAsASet) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t k = 0; k < 2048; ++k) ids.push_back((k * 769) % 2048);  // dense, shuffled
  ids.push_back(1000000);  // far past the bitmap: hashed
  ids.push_back(std::numeric_limits<std::uint64_t>::max() - 3);
  for (std::uint64_t k = 2000; k < 5000; ++k) ids.push_back(k);
  ids.push_back(1000064);  // the bitmap grows over 1000000
  ids.push_back(1000000);
  ids.push_back(std::numeric_limits<std::uint64_t>::max() - 3);
  std::uint64_t x = 88172645463325252ULL;
  for (int k = 0; k < 20000; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ids.push_back(k % 3 == 0 ? x : x % 3000000);
  }
  for (std::uint64_t k = 0; k < 5000; ++k) ids.push_back(k);
  expect_set_answers(ids);
}

// Sequences that take the other ways through the ids' set: small integers (a bitmap from the
// fifth id on), the largest id (which an empty table slot stands for) hashed beside others and
// beside a bitmap, negative integers' bits, and ids that collide in the table's low bits.
TEST(AggregationFunctions, SeenIdsAnswerAsASetAtTheEdges) {
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::vector<std::uint64_t>> cases = {
      {30, 31, 30, 45, 12, 90, 31, 7, 64, 63, 64, 0, 0, 127, 128, 90},
      {last, 5, last, 6, 7, 8, 9, last, 10, 11, 12, 13, last},
      {1, 2, 3, 4, 5, 6, last, 7, 8, last, 2000, last, 100000, last, 1},
      {last - 1, last, last - 2, last, last - 1, 1ULL << 63, (1ULL << 63) + 1, 1ULL << 63},
  };
  std::vector<std::uint64_t> colliding;
  for (std::uint64_t k = 0; k < 600; ++k) colliding.push_back((k % 300) << 40);
  cases.push_back(colliding);
  for (const auto& ids : cases) expect_set_answers(ids);
}

TEST(AggregationRows, GroupsInFirstAppearanceOrder) {
  Fixture fx({{s("A"), i(30)},
              {s("B"), i(40)},
              {s("A"), i(50)},
              {kNull, i(20)},
              {i(1), i(1)},
              {f(1.0), i(2)}},
             {"c", "k", "a", "rest"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "c"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("count(*)", "k"));
  aggs.push_back(item("avg(x)", "a"));
  aggs.push_back(item("collect(x)[1..]", "rest"));
  EXPECT_EQ(fx.run(keys, aggs, {"c", "k", "a", "rest"}),
            "('A';2;40.0;[50];)('B';1;40.0;[];)(null;1;20.0;[];)(1;2;1.5;[2];)");
}

// A key variable's INTEGER or node is grouped from its slot, without its value: it must group
// with the equal values of other kinds (1.0, the node itself), and apart from integers alike in
// all but one byte.
TEST(AggregationRows, KeysReadFromTheirSlotGroupAsTheirValues) {
  NodeValue seven;
  seven.id = 7;
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  Fixture fx({{CypherValue::node_ref(7), i(1)},
              {i(7), i(2)},
              {CypherValue::node(seven), i(3)},
              {f(7.0), i(4)},
              {i(low), i(5)},
              {i(low + 256), i(6)},
              {i(low + 1), i(7)},
              {i(-1), i(8)},
              {i(255), i(9)},
              {i(low), i(10)},
              {i(-1), i(11)},
              {CypherValue::node_ref(7), i(12)}},
             {"k", "c"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "k"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("collect(x)", "c"));
  EXPECT_EQ(fx.run(keys, aggs, {"c"}),
            "([1, 3, 12];)([2, 4];)([5, 10];)([6];)([7];)([8, 11];)([9];)");
}

// DISTINCT integers are kept as their bits: a float of integral value (-0.0 among them, and the
// lowest integer as a float) is the integer met before it, other floats, strings and null are
// values of their own.
TEST(AggregationRows, DistinctIntegersShareKeysWithIntegralFloats) {
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  Fixture fx({{i(0), i(1)},
              {i(0), f(1.0)},
              {i(0), f(-0.0)},
              {i(0), i(0)},
              {i(0), f(0.5)},
              {i(0), s("1")},
              {i(0), kNull},
              {i(0), i(low)},
              {i(0), f(-9223372036854775808.0)},
              {i(0), f(9223372036854775808.0)},
              {i(0), i(-1)},
              {i(0), i(1)},
              {i(0), f(-1.0)}},
             {"k", "c", "l"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "k"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("count(DISTINCT x)", "c"));
  aggs.push_back(item("collect(DISTINCT x)", "l"));
  EXPECT_EQ(fx.run(keys, aggs, {"c", "l"}),
            "(7;[1, -0.0, 0.5, '1', -9223372036854775808, 9.223372036854776e18, -1];)");
}

// Over a graph said not to change, a row whose key cells are the row before's joins its group
// unread: every row must still land in the group its keys' values name, across another node of
// the same name, null cells and missing properties, an INTEGER cell of a node's id, one key cell
// repeating while another changes, and partitioned tables.
TEST(AggregationRows, KeysOverAnUnchangingGraphGroupAsReadEachRow) {
  Fixture fx({}, {"k", "c", "n"});
  const auto node = [&](std::optional<CypherValue> name) {
    core::PropertyMap props;
    if (name && name->is(ValueKind::String)) props.emplace("name", name->as_string());
    if (name && name->is(ValueKind::Integer)) props.emplace("name", name->as_int());
    return CypherValue::node_ref(fx.graph.create_node({"U"}, std::move(props)));
  };
  const CypherValue a = node(s("A"));
  const CypherValue b = node(s("A"));
  const CypherValue c = node(std::nullopt);
  const CypherValue d = node(i(1));
  const std::vector<std::pair<CypherValue, CypherValue>> gx = {
      {a.clone(), i(1)}, {a.clone(), i(2)},  {b.clone(), i(3)},  {b.clone(), i(4)},
      {c.clone(), i(5)}, {kNull, i(6)},      {kNull, i(7)},      {c.clone(), i(8)},
      {d.clone(), i(9)}, {a.clone(), i(10)}, {d.clone(), i(11)}, {a.clone(), i(12)}};
  for (const auto& [g, x] : gx) {
    frame::Row row = frame::acquire_row(fx.layout.size());
    row[0] = frame::slot_from_value(g.clone());
    row[1] = frame::slot_from_value(x.clone());
    fx.rows.push_back(std::move(row));
  }
  const auto run = [&](const std::vector<ast::ProjectionItem>& keys,
                       const std::vector<ast::ProjectionItem>& aggs, bool unchanging,
                       std::size_t partitions) {
    operators::GroupedAggregation aggregation(keys, aggs);
    aggregation.make_partial(0, partitions, false);
    if (unchanging) aggregation.graph_unchanging();
    for (const frame::Row& row : fx.rows) aggregation.add(row, fx.graph, fx.layout);
    std::string out;
    for (const frame::Row& row : aggregation.finish(fx.graph, fx.layout)) {
      out += "(";
      for (const char* column : {"k", "c", "n"}) {
        out += debug_value_text(frame::slot_to_value(row[*fx.layout.slot_of(column)])) + ";";
      }
      out += ")";
    }
    return out;
  };
  struct Case {
    std::vector<const char*> keys;
    std::string expected;
  };
  const Case cases[] = {
      {{"g.name"}, "('A';[1, 2, 3, 4, 10, 12];6;)(null;[5, 6, 7, 8];0;)(1;[9, 11];2;)"},
      {{"g", "g.name"},
       "(NodeRef(0);[1, 2, 10, 12];4;)(NodeRef(1);[3, 4];2;)(NodeRef(2);[5, 8];0;)"
       "(null;[6, 7];0;)(NodeRef(3);[9, 11];2;)"},
      {{"g.name", "x"},
       "('A';[1];1;)('A';[2];1;)('A';[3];1;)('A';[4];1;)(null;[5];0;)(null;[6];0;)(null;[7];0;)"
       "(null;[8];0;)(1;[9];1;)('A';[10];1;)(1;[11];1;)('A';[12];1;)"},
      {{"x % 2", "g.name"},
       "(1;[1, 3];2;)(0;[2, 4, 10, 12];4;)(1;[5, 7];0;)(0;[6, 8];0;)(1;[9, 11];2;)"},
  };
  for (const Case& c : cases) {
    std::vector<ast::ProjectionItem> keys;
    keys.push_back(item(c.keys[0], "k"));
    for (std::size_t k = 1; k < c.keys.size(); ++k) keys.push_back(item(c.keys[k], "key"));
    std::vector<ast::ProjectionItem> aggs;
    aggs.push_back(item("collect(x)", "c"));
    aggs.push_back(item("count(g.name)", "n"));
    for (const std::size_t partitions : {std::size_t{1}, std::size_t{4}}) {
      EXPECT_EQ(run(keys, aggs, true, partitions), c.expected) << c.keys[0] << " " << partitions;
      EXPECT_EQ(run(keys, aggs, false, partitions), c.expected) << c.keys[0] << " " << partitions;
    }
  }

  // A node's cell, then an INTEGER cell of the same id: two groups.
  Fixture ids({{CypherValue::node_ref(0), i(1)}, {i(0), i(2)}, {CypherValue::node_ref(0), i(3)}},
              {"k", "c", "n"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "k"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("collect(x)", "c"));
  operators::GroupedAggregation aggregation(keys, aggs);
  aggregation.graph_unchanging();
  for (const frame::Row& row : ids.rows) aggregation.add(row, ids.graph, ids.layout);
  std::string out;
  for (const frame::Row& row : aggregation.finish(ids.graph, ids.layout)) {
    out += debug_value_text(frame::slot_to_value(row[*ids.layout.slot_of("c")])) + ";";
  }
  EXPECT_EQ(out, "[1, 3];[2];");
}

TEST(AggregationRows, EmptyInput) {
  Fixture global({}, {"c", "s", "a", "l"});
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("count(*)", "c"));
  aggs.push_back(item("sum(x)", "s"));
  aggs.push_back(item("avg(x)", "a"));
  aggs.push_back(item("collect(x)", "l"));
  EXPECT_EQ(global.run({}, aggs, {"c", "s", "a", "l"}), "(0;0;null;[];)");

  Fixture grouped({}, {"c"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("x", "x"));
  std::vector<ast::ProjectionItem> count;
  count.push_back(item("count(*)", "c"));
  EXPECT_EQ(grouped.run(keys, count, {"c"}), "");
}

TEST(AggregationRows, KeyMissingFromLayoutIsGroupedButNotStored) {
  Fixture fx({{s("A"), i(1)}, {s("B"), i(2)}, {s("A"), i(3)}}, {"c"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "name"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("count(*)", "c"));
  EXPECT_EQ(fx.run(keys, aggs, {"g", "c"}), "(null;2;)(null;1;)");
}

TEST(AggregationRows, ErrorEndsTheCall) {
  Fixture fx({{s("A"), i(1)}, {s("B"), s("x")}}, {"c"});
  std::vector<ast::ProjectionItem> keys;
  keys.push_back(item("g", "g"));
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back(item("sum(x)", "c"));
  EXPECT_EQ(fx.run(keys, aggs, {"c"}), "type error: sum() requires numeric values, got STRING");
}

}  // namespace
}  // namespace lumivale::cypher
