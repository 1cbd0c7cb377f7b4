// The tree-walking evaluator over a small graph: the operator table with exact values and error
// texts, short-circuits, parameters, property reads through references and materialised values,
// deleted entities, the type predicate, property access on values and the dynamic label test.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cypher/eval/materialize.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/regex_match.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::eval;
using core::PropertyValue;
using cypher::testing::eval_engine_call;
using cypher::testing::eval_text;
using cypher::testing::outcome_text;
using cypher::testing::parse_expr;

namespace {

struct Case {
  std::string expr;
  std::string expected;
};

class ExprEval : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = graph.create_node({"Person"}, {{"name", PropertyValue("Ann")}, {"age", 30}});
    bob = graph.create_node({"Person", "Admin"}, {{"age", 41}});
    knows = graph.create_edge(ann, bob, "KNOWS", {{"since", 2020}});
    layout.add_variable("n", 0);
    layout.add_variable("m", 0);
    layout.add_variable("r", 1);
    layout.add_variable("x", 8);
    row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::node_ref(ann);
    row[1] = frame::SlotValue::node_ref(bob);
    row[2] =
        frame::SlotValue::edge_ref({knows, graph.interner().lookup("KNOWS").value(), ann, bob});
    row[3] = frame::SlotValue::integer(5);
  }

  std::string eval(std::string_view text) { return eval_text(text, row, graph, layout); }

  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row;
  std::uint64_t ann = 0, bob = 0, knows = 0;
};

TEST_F(ExprEval, OperatorTable) {
  check({
      {"unknown_variable", "null"},
      {"false AND (1/0 = 1)", "false"},
      {"null AND false", "false"},
      {"null AND true", "null"},
      {"1 AND true", "true"},
      {"0 OR (1/0 = 1)", "true"},
      {"null OR 'x'", "true"},
      {"null OR false", "null"},
      {"NOT 0", "false"},
      {"NOT 'abc'", "false"},
      {"NOT null", "null"},
      {"-(-9223372036854775807 - 1)", "type error: long overflow"},
      {"9223372036854775807 + 1", "type error: long overflow"},
      {"-'a'", "type error: cannot negate STRING"},
      {"-(0.0)", "-0.0"},
      {"1 < 2 < 3", "true"},
      {"3 < null < 1", "null"},
      {"2 < 1 < null", "false"},
      {"1 < 2 < (1/0)", "type error: division by zero"},
      {"2 < 1 < (1/0)", "false"},
      {"null IN []", "false"},
      {"null IN [1]", "null"},
      {"2 IN [1, null]", "null"},
      {"1 IN [1, null]", "true"},
      {"1 IN 5", "type error: IN requires a list on the right side, got INTEGER"},
      {"1 IN null", "null"},
      {"'abc' STARTS WITH 1", "null"},
      {"'abc' ENDS WITH ''", "true"},
      {"'abc' CONTAINS 'bc'", "true"},
      {"'abc' =~ 'ab'", "false"},
      {"'abc' =~ 'ab.*'", "true"},
      {"'' =~ ''", "true"},
      {"[1,2,3][-1]", "3"},
      {"[1,2,3][3]", "null"},
      {"[1,2,3][-4]", "null"},
      {"[1,2,3]['a']", "type error: list indexing requires an integer"},
      {"[1,2,3][1.0]", "type error: list indexing type error"},
      {"{a: 1}['a']", "1"},
      {"null[0]", "null"},
      {"[1,2,3][null]", "null"},
      {"5[1]", "type error: list indexing type error"},
      {"[1,2,3,4][1..3]", "[2, 3]"},
      {"[1,2,3,4][-2..]", "[3, 4]"},
      {"[1,2,3,4][3..1]", "[]"},
      {"[1,2,3,4][..-10]", "[]"},
      {"[1,2,3,4][1..null]", "null"},
      {"[1,2,3][1.5..]", "[1, 2, 3]"},
      {"null[1..(1/0)]", "null"},
      {"'abc'[0..1]", "type error: slice requires a list"},
      {"{a: 1, a: 2}", "{a: 2}"},
      {"{a: null}", "{a: null}"},
      {"CASE WHEN 5 THEN 'x' END", "'x'"},
      {"CASE WHEN null THEN 'x' END", "null"},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2.0 THEN 'b' ELSE 'c' END", "'b'"},
      {"CASE null WHEN null THEN 'a' ELSE 'c' END", "'c'"},
      {"CASE WHEN true THEN 1 WHEN 1/0 THEN 2 END", "1"},
      {"-7 % 3", "-1"},
      {"'x' + 1.0", "'x1'"},
      {"x * 2 + 1", "11"},
      {"1 IS NULL", "false"},
      {"null IS NOT NULL", "false"},
      {"[1, null] IS :: LIST<INTEGER NOT NULL>", "true"},
      {"1 IS NOT :: INTEGER NOT NULL", "false"},
      {"null IS :: INTEGER NOT NULL", "false"},
      {"n IS :: NODE", "true"},
      {"r IS :: RELATIONSHIP NOT NULL", "true"},
      {"x IS :: FLOAT", "false"},
      {"count(x)", "semantic error: unknown function: count"},
      {"[x IN [1, 2] | x + 1]", "[2, 3]"},
  });
}

TEST_F(ExprEval, GraphReads) {
  check({
      {"n.name", "'Ann'"},
      {"m.name", "null"},
      {"n.age + m.age", "71"},
      {"r.since", "2020"},
      {"n['age']", "30"},
      {"r['since']", "2020"},
      {"n[0]", "type error: list indexing type error"},
      {"n[null]", "null"},
      {"n.name.first",
       "type error: Type mismatch: expected a map, node, relationship, point or "
       "temporal value for property access, got STRING"},
      {"file()", "null"},
      {"linenumber()", "null"},
  });
  const std::vector<Case> label_tests = {
      {"has_label(n, 'Person')", "true"},
      {"has_label(n, 'Admin')", "false"},
      {"has_label(m, 'Ad' + 'min')", "true"},
      {"has_label(r, 'KNOWS')", "true"},
      {"has_label(null, 'KNOWS')", "null"},
      {"has_label(null, null)", "false"},
      {"has_label(n, 1)",
       "type error: dynamic label expression must evaluate to STRING, got "
       "INTEGER"},
      {"has_label(5, 'x')", "false"},
  };
  for (const auto& c : label_tests) {
    EXPECT_EQ(eval_engine_call(c.expr, row, graph, layout), c.expected) << c.expr;
  }
}

TEST_F(ExprEval, DeletedEntities) {
  // A materialised node read after its deletion fails through Property but not through a string
  // key; references fail either way.
  auto node = materialize_node(*graph.get_node(bob), graph);
  layout.add_variable("mat", 8);
  frame::Row wide = frame::acquire_row(layout.size());
  for (std::size_t i = 0; i < row.size(); ++i) wide[i] = row[i].clone();
  wide[4] = frame::slot_from_value(node);
  EXPECT_EQ(eval_text("mat.age", wide, graph, layout), "41");
  graph.delete_edge(knows);
  graph.delete_node(bob);
  EXPECT_EQ(eval_text("mat.age", wide, graph, layout), "semantic error: deleted entity access");
  EXPECT_EQ(eval_text("mat['age']", wide, graph, layout), "41");
  EXPECT_EQ(eval_text("m.age", wide, graph, layout), "semantic error: deleted entity access");
  EXPECT_EQ(eval_text("m['age']", wide, graph, layout), "semantic error: deleted entity access");
  EXPECT_EQ(eval_text("r.since", wide, graph, layout), "semantic error: deleted entity access");
  EXPECT_EQ(eval_engine_call("has_label(m, 'Person')", wide, graph, layout), "null");

  // Entities that never lived in the store are not checked.
  wide[4] = frame::slot_from_value(CypherValue::node({std::uint64_t{1} << 62, {}, {{"k", 1}}}));
  EXPECT_EQ(eval_text("mat.k", wide, graph, layout), "1");
}

TEST_F(ExprEval, ParametersComeFromTheInstalledContext) {
  EXPECT_EQ(eval("$p"), "semantic error: Expected parameter(s): p");
  QueryContext ctx;
  ctx.parameters.emplace("p", CypherValue::list({CypherValue::integer(1)}));
  ctx.parameters.emplace("nothing", CypherValue::null());
  {
    QueryContextGuard guard(ctx);
    EXPECT_EQ(eval("$p + 2"), "[1, 2]");
    EXPECT_EQ(eval("$nothing IS NULL"), "true");
    EXPECT_EQ(eval("$P"), "semantic error: Expected parameter(s): P");
    QueryContext inner;
    {
      QueryContextGuard nested(inner);
      EXPECT_FALSE(lookup_query_parameter("p"));
    }
    auto copy = lookup_query_parameter("p");
    ASSERT_TRUE(copy);
    copy->as_list().clear();
    EXPECT_EQ(lookup_query_parameter("p")->as_list().size(), 1u);
  }
  EXPECT_EQ(current_query_context(), nullptr);
  EXPECT_FALSE(lookup_query_parameter("p"));
}

TEST_F(ExprEval, ErrorsLeaveRowAndParametersUnchanged) {
  QueryContext ctx;
  ctx.parameters.emplace("l", CypherValue::list({CypherValue::integer(1)}));
  QueryContextGuard guard(ctx);
  row[3] = frame::SlotValue::boxed(CypherValue::list({CypherValue::integer(7)}));
  EXPECT_EQ(eval("x + $l + (1/0)"), "type error: division by zero");
  EXPECT_EQ(row[3].boxed_value().as_list().size(), 1u);
  EXPECT_EQ(ctx.parameters.at("l").as_list().size(), 1u);
  EXPECT_EQ(eval("x[0]"), "7");
}

TEST_F(ExprEval, RowShorterThanLayoutIsAnInternalError) {
  frame::Row short_row = frame::acquire_row(1);
  EXPECT_EQ(eval_text("m", short_row, graph, layout).rfind("runtime error: ", 0), 0u);
}

TEST(ExprEvalTypes, TypePredicate) {
  struct TypeCase {
    CypherValue value;
    std::string type;
    bool not_null;
    bool expected;
  };
  CypherValue::Map point{{"x", CypherValue::floating(1)},
                         {"y", CypherValue::floating(2)},
                         {"srid", CypherValue::integer(7203)},
                         {"crs", CypherValue::string("cartesian")}};
  const std::vector<TypeCase> cases = {
      {CypherValue::null(), "INTEGER", false, true},
      {CypherValue::null(), "NOTHING", false, true},
      {CypherValue::null(), "INTEGER", true, false},
      {CypherValue::integer(1), "int", false, true},
      {CypherValue::integer(1), "SIGNED  INTEGER", false, true},
      {CypherValue::integer(1), "FLOAT", false, false},
      {CypherValue::integer(1), "ANY", false, true},
      {CypherValue::list({CypherValue::integer(1), CypherValue::null()}), "LIST<INTEGER NOT NULL>",
       false, true},
      {CypherValue::list({CypherValue::integer(1), CypherValue::string("a")}), "LIST<INTEGER>",
       false, false},
      {CypherValue::list({}), "LIST<STRING>", false, true},
      {CypherValue::list({CypherValue::list({CypherValue::integer(1)})}), "list < list<int> >",
       false, true},
      {CypherValue::map(point), "POINT", false, true},
      {CypherValue::map(point), "MAP", false, false},
      {CypherValue::map({}), "MAP", false, true},
      {CypherValue::bytes({1}), "BYTEARRAY", false, false},
      {CypherValue::local_time({}), "LOCAL TIME", false, true},
      {CypherValue::local_time({}), "TIME", false, false},
      {CypherValue::time({}), "ZONED TIME", false, true},
      {CypherValue::node_ref(1), "VERTEX", false, true},
      {CypherValue::edge_ref({}), "EDGE", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_has_type(c.value, c.type, c.not_null), c.expected)
        << debug_value_text(c.value) << " :: " << c.type;
  }
}

TEST(ExprEvalTypes, PropertyAccessOnValues) {
  auto read = [](const CypherValue& v, std::string_view key) {
    return outcome_text([&] { return eval_property_access(v, key); });
  };
  EXPECT_EQ(read(CypherValue::null(), "a"), "null");
  EXPECT_EQ(read(CypherValue::map({}), "a"), "null");
  EXPECT_EQ(read(CypherValue::string("s"), "a"),
            "type error: Type mismatch: expected a map, node, relationship, point or temporal "
            "value for property access, got STRING");
  EXPECT_EQ(read(CypherValue::node_ref(1), "a"),
            "type error: Type mismatch: expected a map, node, relationship, point or temporal "
            "value for property access, got NODE");
  CypherValue stored_point =
      CypherValue::node({1, {}, {{"p", PropertyValue(core::Point2D{1, 2, 4326})}}});
  EXPECT_EQ(debug_value_text(eval_property_access(eval_property_access(stored_point, "p"), "crs")),
            "'wgs-84'");

  using temporal::CypherDuration;
  struct Field {
    CypherDuration d;
    std::string key;
    std::int64_t expected;
  };
  const std::int64_t s = temporal::kNanosPerSecond;
  const std::vector<Field> fields = {
      {{0, 0, 5400, 0}, "hours", 1},
      {{0, 0, 5400, 0}, "minutes", 90},
      {{0, 0, 5400, 0}, "minutesOfHour", 30},
      {{0, 0, -90, 0}, "minutes", -2},
      {{0, 0, -90, 0}, "secondsOfMinute", 30},
      {{0, 0, -1, -500'000'000}, "seconds", -2},
      {{0, 0, -1, -500'000'000}, "millisecondsOfSecond", 500},
      {{0, 0, -1, -500'000'000}, "nanoseconds", -1'500'000'000},
      {{14, 0, 0, 0}, "years", 1},
      {{14, 0, 0, 0}, "monthsOfYear", 2},
      {{14, 0, 0, 0}, "quartersOfYear", 0},
      {{14, 0, 0, 0}, "quarters", 4},
      {{-1, 0, 0, 0}, "monthsOfYear", 11},
      {{-1, 0, 0, 0}, "years", 0},
      {{0, -8, 0, 0}, "daysOfWeek", 6},
      {{0, -8, 0, 0}, "weeks", -1},
  };
  for (const auto& f : fields) {
    auto v = eval_property_access(CypherValue::duration(f.d), f.key);
    ASSERT_TRUE(v.is(ValueKind::Integer)) << f.key;
    EXPECT_EQ(v.as_int(), f.expected) << f.key;
  }
  (void)s;
  EXPECT_TRUE(eval_property_access(CypherValue::duration({}), "Hours").is_null());

  // An instant 1.5 ms before the epoch truncates toward zero.
  temporal::CypherDateTime before{temporal::CalendarDate{-1},
                                  static_cast<std::uint64_t>(temporal::kNanosPerDay - 1'500'000), 0,
                                  std::nullopt};
  EXPECT_EQ(eval_property_access(CypherValue::date_time(before), "epochMillis").as_int(), -1);
  temporal::CypherDateTime offset{temporal::CalendarDate::from_ymd(2024, 5, 15), 0, -5400, {}};
  EXPECT_EQ(eval_property_access(CypherValue::date_time(offset), "timezone").as_string(), "-01:30");
  EXPECT_EQ(eval_property_access(CypherValue::date_time(offset), "offsetMinutes").as_int(), -90);
  EXPECT_EQ(eval_property_access(CypherValue::date_time(offset), "quarter").as_int(), 2);
  offset.tz_name = "Europe/Paris";
  EXPECT_EQ(eval_property_access(CypherValue::date_time(offset), "timezone").as_string(),
            "Europe/Paris");

  struct DateField {
    std::int32_t y;
    unsigned m, d;
    std::string key;
    std::int64_t expected;
  };
  for (const auto& f : std::vector<DateField>{{2021, 1, 3, "dayOfWeek", 7},
                                              {2021, 1, 3, "week", 53},
                                              {2021, 1, 3, "weekYear", 2020},
                                              {2020, 12, 31, "week", 53},
                                              {2024, 12, 30, "week", 1},
                                              {2024, 12, 30, "weekYear", 2025},
                                              {2024, 5, 15, "dayOfQuarter", 45},
                                              {2024, 5, 15, "ordinalDay", 136}}) {
    temporal::CypherDate date{temporal::CalendarDate::from_ymd(f.y, f.m, f.d), 0};
    EXPECT_EQ(eval_property_access(CypherValue::date(date), f.key).as_int(), f.expected)
        << f.y << "-" << f.m << "-" << f.d << " " << f.key;
  }
  temporal::CypherLocalTime t{86'399'999'999'999};
  EXPECT_EQ(eval_property_access(CypherValue::local_time(t), "microsecond").as_int(), 999999);
  EXPECT_EQ(eval_property_access(CypherValue::local_time(t), "minute").as_int(), 59);
}

TEST_F(ExprEval, LoadCsvRowContext) {
  layout.add_variable(std::string(eval::kCsvContextVariable), 8);
  frame::Row wide = frame::acquire_row(layout.size());
  const std::size_t pos = push_csv_row_context("file:///a.csv", 7);
  wide[4] = frame::SlotValue::integer(static_cast<std::int64_t>(pos));
  EXPECT_EQ(eval_text("file()", wide, graph, layout), "'file:///a.csv'");
  EXPECT_EQ(eval_text("linenumber()", wide, graph, layout), "7");
  wide[4] = frame::SlotValue::integer(-1);
  EXPECT_EQ(eval_text("file()", wide, graph, layout), "null");
  wide[4] = frame::SlotValue::integer(static_cast<std::int64_t>(pos + 1));
  EXPECT_EQ(eval_text("linenumber()", wide, graph, layout), "null");
  clear_csv_row_context();
}

TEST(RegexCache, SharedCacheKeyedByCompiledText) {
  std::thread([] {
    frame::FrameLayout layout;
    core::GraphStore graph;
    frame::Row row;
    (void)cached_regex("a");
    EXPECT_EQ(eval_text("'abc' =~ 'a'", row, graph, layout), "false");
    EXPECT_TRUE(regex_match("a", "a"));
    for (int i = 0; i < 2; ++i) {
      const std::string err = eval_text("'abc' =~ '('", row, graph, layout);
      EXPECT_EQ(err.rfind("type error: invalid regex: ", 0), 0u) << err;
    }
    // A pattern that compiles only inside the anchoring wrapper is refused, not matched.
    EXPECT_EQ(
        eval_text("'ab' =~ 'a)|(b'", row, graph, layout).rfind("type error: invalid regex", 0), 0u);
    EXPECT_EQ(eval_text("'ABC' =~ '(?i)abc'", row, graph, layout), "true");
    EXPECT_EQ(eval_text("'abc' =~ '(a)\\\\1'", row, graph, layout)
                  .rfind("type error: invalid regex: ", 0),
              0u);
    try {
      (void)cached_regex("(");
      FAIL();
    } catch (const CypherError& e) {
      EXPECT_EQ(e.kind(), CypherError::Kind::Semantic);
      EXPECT_EQ(std::string(e.message()).rfind("invalid regex: ", 0), 0u);
    }
    EXPECT_EQ(regex_cache_size(), 2u);  // "a" and "(?i)abc"; failures are not cached
    for (int i = 0; i < 300; ++i) (void)regex_match("x" + std::to_string(i), "x");
    trim_regex_cache();
    EXPECT_EQ(regex_cache_size(), 0u);
    EXPECT_TRUE(str_contains("", ""));
    EXPECT_FALSE(str_contains("ab", "a"));
  }).join();
}

}  // namespace
