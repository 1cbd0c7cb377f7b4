// Built-in functions: dispatch by name with its count and kind errors, the trigonometric,
// similarity and type-description bodies, the clocks, and the evaluator's own function rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/functions/builtin_table.h"
#include "cypher/functions/call_builtin.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using cypher::testing::eval_engine_call;
using cypher::testing::eval_text;
using functions::call_builtin;

namespace {

CypherValue I(std::int64_t i) { return CypherValue::integer(i); }
CypherValue F(double d) { return CypherValue::floating(d); }
CypherValue S(std::string s) { return CypherValue::string(std::move(s)); }
CypherValue L(CypherValue::List l) { return CypherValue::list(std::move(l)); }

std::string call(std::string_view name, std::vector<CypherValue> args) {
  try {
    return debug_value_text(call_builtin(name, args));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

struct Case {
  std::string name;
  std::vector<CypherValue> args;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name;
}

TEST(BuiltinDispatch, NamesCountsAndRouting) {
  check({
      {"foo", {}, "error: semantic error: unknown function: foo"},
      {"Sin", {I(0)}, "error: semantic error: unknown function: Sin"},
      {std::string(26, 'a'),
       {},
       "error: semantic error: unknown function: " + std::string(26, 'a')},
      {"vector.similarity.euclidean", {L({}), L({})}, "1.0"},
      {"vector.similarity.euclideanx",
       {},
       "error: semantic error: unknown function: "
       "vector.similarity.euclideanx"},
      {"sin", {I(1), I(2)}, "error: type error: sin() expected 1 arguments, got 2"},
      {"touppercase",
       {S("a"), S("b")},
       "error: type error: touppercase() expected 1 arguments, got 2"},
      {"tointegerornull",
       {S("1"), S("2")},
       "error: type error: tointegerornull() expected 1 arguments, got 2"},
      {"e", {I(1)}, "error: type error: e() expected 0 arguments, got 1"},
      {"round", {}, "error: type error: round() expected 1 to 3 arguments, got 0"},
      {"substring", {S("a")}, "error: type error: substring() requires 2 or 3 arguments"},
      {"coalesce", {}, "error: type error: coalesce() requires at least one argument"},
      {"session_user", {I(1)}, "error: type error: session_user() expected 0 arguments, got 1"},
      {"toupper", {S("a")}, "'A'"},
      {"tointegerornull", {S("x")}, "null"},
      {"date", {S("x")}, "error: type error: date string too short"},
      {"point", {}, "error: type error: point() expected 1 arguments, got 0"},
  });
}

TEST(BuiltinDispatch, EveryNameIsFoundByItsExactBytes) {
  const std::vector<std::string> names = {"abs",
                                          "e",
                                          "ln",
                                          "haversin",
                                          "string.regexreplace",
                                          "coll.remove",
                                          "tostringornull",
                                          "vector_dimension_count",
                                          "vector.similarity.cosine",
                                          "point.withinbbox",
                                          "localdatetime.transaction",
                                          "datetime.fromepochmillis",
                                          "session_user",
                                          "current_timestamp"};
  for (const auto& n : names) {
    const auto* f = functions::find_builtin(n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->name, n);
  }
  EXPECT_EQ(functions::find_builtin(""), nullptr);
  EXPECT_EQ(functions::find_builtin(std::string(28, 'x')), nullptr);
}

TEST(Functions, TrigonometricAndSimilarity) {
  const double pi = 3.141592653589793;
  const auto N = CypherValue::null();
  check({
      {"sin", {I(0)}, "0.0"},
      {"cot", {I(0)}, "inf"},
      {"asin", {I(2)}, debug_value_text(F(std::nan("")))},
      {"haversin", {F(pi)}, "1.0"},
      {"degrees", {F(pi)}, "180.0"},
      {"radians", {I(180)}, "3.141592653589793"},
      {"cos", {N}, "null"},
      {"sin", {S("x")}, "error: type error: sin() requires a numeric argument, got STRING"},
      {"vector.similarity.cosine", {L({I(1), I(0)}), L({I(0), I(1)})}, "0.5"},
      {"vector.similarity.cosine", {L({I(1), I(2)}), L({I(2), I(4)})}, "1.0"},
      {"vector.similarity.cosine", {L({I(0), I(0)}), L({I(1), I(1)})}, "0.5"},
      {"vector.similarity.euclidean",
       {L({I(0), I(0)}), L({I(3), I(4)})},
       debug_value_text(F(1.0 / 26))},
      {"vector.similarity.cosine",
       {L({I(1), I(2)}), L({I(1), I(2), I(3)})},
       "error: type error: vector.similarity.cosine() requires equal-length vectors; got 2 and 3"},
      {"vector.similarity.cosine", {N, L({I(1)})}, "null"},
      {"vector.similarity.cosine",
       {L({S("a")}), L({I(1)})},
       "error: type error: vector.similarity.cosine() requires a LIST of numbers, got STRING"},
      {"vector.similarity.euclidean",
       {L({N}), L({I(1)})},
       "error: type error: vector.similarity.euclidean() requires a LIST of numbers, got NULL"},
      {"vector.similarity.cosine",
       {I(1), L({I(1)})},
       "error: type error: vector.similarity.cosine() requires a LIST argument, got INTEGER"},
  });
}

TEST(Functions, ValueTypeDescriptions) {
  temporal::CypherDateTime dt;
  check({
      {"valuetype", {L({I(1), S("a")})}, "'LIST<INTEGER NOT NULL> NOT NULL'"},
      {"valuetype", {L({})}, "'LIST<NOTHING> NOT NULL'"},
      {"valuetype", {L({CypherValue::null()})}, "'LIST<NOTHING> NOT NULL'"},
      {"valuetype", {L({L({I(1)})})}, "'LIST<LIST<INTEGER NOT NULL> NOT NULL> NOT NULL'"},
      {"valuetype", {CypherValue::null()}, "'NULL'"},
      {"valuetype", {CypherValue::date_time(dt)}, "'ZONED DATETIME NOT NULL'"},
      {"valuetype", {CypherValue::local_time({})}, "'LOCAL TIME NOT NULL'"},
      {"valuetype",
       {CypherValue::map({{"srid", I(7203)}, {"x", F(1)}, {"y", F(2)}, {"crs", S("cartesian")}})},
       "'POINT NOT NULL'"},
      {"valuetype", {CypherValue::map({{"x", F(1)}})}, "'MAP NOT NULL'"},
      {"valuetype", {CypherValue::node_ref(1)}, "'NODE NOT NULL'"},
  });
}

TEST(Functions, StatementClockStandsStillWithinAStatement) {
  eval::QueryContext context;
  context.session_user = "ann";
  eval::QueryContextGuard guard(context);
  const CypherValue first = call_builtin("datetime", {});
  const CypherValue again = call_builtin("datetime.transaction", {});
  EXPECT_EQ(debug_value_text(first), debug_value_text(again));
  EXPECT_TRUE(first.as_date_time() == again.as_date_time());
  ASSERT_TRUE(context.statement_clock_ns.has_value());
  const std::vector<CypherValue> utc = {S("UTC")};
  EXPECT_TRUE(call_builtin("date.statement", utc).as_date() ==
              call_builtin("current_date", {}).as_date());
  EXPECT_TRUE(
      call_builtin("date.statement", std::vector<CypherValue>{CypherValue::null()}).is_null());
  EXPECT_EQ(call_builtin("timestamp", {}).as_int(), *context.statement_clock_ns / 1'000'000);
  EXPECT_EQ(call_builtin("session_user", {}).as_string(), "ann");
  // The local views agree with the instant.
  const auto& dt = first.as_date_time();
  const __int128 instant = temporal::instant_nanos(dt);
  EXPECT_EQ(static_cast<std::int64_t>(instant), *context.statement_clock_ns);
  EXPECT_TRUE(call_builtin("localtime.statement", {}).as_local_time().nanos == dt.nanos);
}

TEST(Functions, SessionUserWithoutContextIsNull) {
  EXPECT_TRUE(call_builtin("session_user", {}).is_null());
}

class FunctionCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = graph.create_node({"Person"}, {{"name", core::PropertyValue("Ann")}});
    bob = graph.create_node({}, {});
    knows = graph.create_edge(ann, bob, "KNOWS", {});
    gone = graph.create_node({"X"}, {});
    layout.add_variable("n", 0);
    layout.add_variable("r", 1);
    layout.add_variable("g", 0);
    row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::node_ref(ann);
    row[1] =
        frame::SlotValue::edge_ref({knows, graph.interner().lookup("KNOWS").value(), ann, bob});
    row[2] = frame::SlotValue::node_ref(gone);
    graph.delete_node(gone);
  }
  std::string eval(std::string_view text) { return eval_text(text, row, graph, layout); }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row;
  std::uint64_t ann = 0, bob = 0, knows = 0, gone = 0;
};

TEST_F(FunctionCalls, EvaluatorAnswersReferencesItself) {
  EXPECT_EQ(eval("id(r)"), std::to_string(knows));
  EXPECT_EQ(eval("elementId(n)"), "'" + std::to_string(ann) + "'");
  EXPECT_EQ(eval("type(r)"), "'KNOWS'");
  EXPECT_EQ(eval("startNode(r)"), "NodeRef(" + std::to_string(ann) + ")");
  EXPECT_EQ(eval("endNode(r)"), "NodeRef(" + std::to_string(bob) + ")");
  EXPECT_EQ(eval("labels(g)"), "semantic error: deleted entity access");
  EXPECT_EQ(eval("linenumber(1)"), "type error: linenumber() expected 0 arguments, got 1");
  EXPECT_EQ(eval("file()"), "null");
  EXPECT_EQ(eval_engine_call("composite_key('a', null, 1 / 0)", row, graph, layout), "null");
  EXPECT_EQ(eval("apoc.nosuch()").rfind("semantic error: Unknown function: apoc.nosuch", 0), 0u);
  EXPECT_EQ(eval("gds.nosuch()").rfind("semantic error: Unknown function: gds.nosuch", 0), 0u);
  EXPECT_EQ(eval("nosuch()"), "semantic error: unknown function: nosuch");
  EXPECT_EQ(eval("SIN(0)"), "0.0");
  EXPECT_EQ(eval("valueType(n)"), "'NODE NOT NULL'");
}

TEST_F(FunctionCalls, ArgumentsAreMaterialisedBeforeTheCall) {
  std::vector<CypherValue> args = {CypherValue::node_ref(ann), CypherValue::node_ref(gone),
                                   CypherValue::edge_ref({knows, 0, ann, bob}), I(3)};
  functions::materialize_call_arguments(args, graph);
  ASSERT_TRUE(args[0].is(ValueKind::Node));
  EXPECT_EQ(args[0].as_node().labels, std::vector<std::string>{"Person"});
  EXPECT_TRUE(args[1].is_null());
  EXPECT_TRUE(args[2].is(ValueKind::Edge));
  EXPECT_EQ(args[3].as_int(), 3);
}

}  // namespace
