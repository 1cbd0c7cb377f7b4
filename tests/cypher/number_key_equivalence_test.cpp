// Numbers that are hard to key: -0.0 next to 0 and 0.0, NaN, integers and floats around 2^53 and
// 2^63. Every seek kind (equality, range, lookup join, OR-to-index union, composite, the inline
// map of a pattern) must give the rows a plain scan gives, with and without the optimizer and
// with and without the indexes; and =, DISTINCT, grouping, UNION and ORDER BY must agree on
// which of these numbers are one value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/planner/plan_render.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using core::PropertyValue;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct Number {
  const char* tag;
  PropertyValue value;
};

std::vector<Number> numbers() {
  return {
      {"nz", PropertyValue(-0.0)},
      {"z", PropertyValue(std::int64_t{0})},
      {"pz", PropertyValue(0.0)},
      {"nan", PropertyValue(kNaN)},
      {"i53", PropertyValue(std::int64_t{9007199254740992})},
      {"i53p1", PropertyValue(std::int64_t{9007199254740993})},
      {"f53", PropertyValue(9007199254740992.0)},
      {"imax", PropertyValue(kMax)},
      {"f63", PropertyValue(9223372036854775808.0)},
      {"imin", PropertyValue(kMin)},
      {"fmin", PropertyValue(-9223372036854775808.0)},
      {"h", PropertyValue(1.5)},
      {"m1", PropertyValue(std::int64_t{-1})},
  };
}

PropertyValue text(const std::string& s) { return PropertyValue(s); }

// B(v) and Q(y) hold every number; C holds them with k = 'x' under a composite index on (v, k);
// M(x) holds the lookup keys; each B node points at the Q node of the same number.
core::GraphStore fixture(bool with_indexes) {
  core::GraphStore g;
  for (const Number& n : numbers()) {
    const auto b = g.create_node({"B"}, {{"v", n.value}, {"tag", text(n.tag)}});
    const auto q = g.create_node({"Q"}, {{"y", n.value}, {"tag", text(n.tag)}});
    g.create_edge(b, q, "R", {});
    g.create_node({"C"}, {{"v", n.value}, {"k", text("x")}, {"tag", text(n.tag)}});
  }
  for (const Number& n :
       {Number{"0", PropertyValue(std::int64_t{0})}, Number{"-0.0", PropertyValue(-0.0)},
        Number{"2^53.0", PropertyValue(9007199254740992.0)},
        Number{"2^53+1", PropertyValue(std::int64_t{9007199254740993})},
        Number{"NaN", PropertyValue(kNaN)}, Number{"max", PropertyValue(kMax)},
        Number{"2^63", PropertyValue(9223372036854775808.0)}}) {
    g.create_node({"M"}, {{"x", n.value}, {"tag", text(n.tag)}});
  }
  if (with_indexes) {
    g.create_index("b_v", "B", "v");
    g.create_index("q_y", "Q", "y");
    g.create_index("m_x", "M", "x");
    const std::vector<std::string> v_k = {"v", "k"};
    g.create_composite_index("c_v_k", "C", v_k, false);
  }
  return g;
}

struct Outcome {
  std::vector<std::string> rows;  // sorted
  std::string plan;
};

Outcome run(const std::string& query, const core::GraphAccess& graph, bool optimize) {
  const auto hints = executor::collect_index_hints(graph);
  planner::LogicalPlan plan = testing::plan_of(query, hints);
  if (optimize) plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  Outcome out;
  out.plan = planner::render_plan_tree(plan);
  eval::QueryContext context;
  context.parameters.emplace("nan", CypherValue::floating(kNaN));
  context.parameters.emplace("zero", CypherValue::floating(-0.0));
  auto opened = executor::open_result_stream(
      graph, executor::CompiledQuery{ast::StatementMode::Run, std::move(plan)}, std::move(context));
  executor::QueryResult result;
  if (auto* complete = std::get_if<executor::QueryResult>(&opened)) {
    result = std::move(*complete);
  } else {
    result =
        executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)), graph);
  }
  for (const auto& record : result.records) {
    std::string row;
    for (const CypherValue& v : record) {
      if (!row.empty()) row += ",";
      row += v.is(ValueKind::String) ? v.as_string() : debug_value_text(v);
    }
    out.rows.push_back(row);
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct SeekCase {
  const char* query;
  std::vector<std::string> expected;
  // The operator the optimized (or planned) plan with indexes must use; none for a value that is
  // not a literal or parameter (-0.0 is a negation), which no seek takes.
  const char* seek;
};

const char* const kAtLeastZero[] = {"nz", "z", "pz", "h", "i53", "i53p1", "f53", "imax", "f63"};

const std::vector<SeekCase> kSeekCases = {
    // Equality seeks, through WHERE and through the pattern's inline map.
    {"MATCH (n:B) WHERE n.v = 0 RETURN n.tag", {"nz", "pz", "z"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = -0.0 RETURN n.tag", {"nz", "pz", "z"}, nullptr},
    {"MATCH (n:B) WHERE n.v = $zero RETURN n.tag", {"nz", "pz", "z"}, "NodeIndexScan"},
    {"MATCH (n:B {v: 0}) RETURN n.tag", {"nz", "pz", "z"}, "NodeIndexScan"},
    {"MATCH (n:B {v: $zero}) RETURN n.tag", {"nz", "pz", "z"}, "NodeIndexScan"},
    {"MATCH (n:B {v: -0.0}) RETURN n.tag", {"nz", "pz", "z"}, nullptr},
    {"MATCH (n:B {v: 0.0, v: 1.5}) RETURN n.tag", {}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = $nan RETURN n.tag", {}, "NodeIndexScan"},
    {"MATCH (n:B {v: $nan}) RETURN n.tag", {}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = 9007199254740992.0 RETURN n.tag", {"f53", "i53"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = 9007199254740992 RETURN n.tag", {"f53", "i53"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = 9007199254740993 RETURN n.tag", {"i53p1"}, "NodeIndexScan"},
    {"MATCH (n:B {v: 9007199254740993}) RETURN n.tag", {"i53p1"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = 9223372036854775807 RETURN n.tag", {"imax"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = 9223372036854775808.0 RETURN n.tag", {"f63"}, "NodeIndexScan"},
    {"MATCH (n:B) WHERE n.v = -9223372036854775808 RETURN n.tag",
     {"fmin", "imin"},
     "NodeIndexScan"},
    // Range seeks: -0.0 is 0, NaN is in no range, the ends compare exactly.
    {"MATCH (n:B) WHERE n.v >= 0 RETURN n.tag",
     std::vector<std::string>(std::begin(kAtLeastZero), std::end(kAtLeastZero)),
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v > $zero RETURN n.tag",
     {"f53", "f63", "h", "i53", "i53p1", "imax"},
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v <= $zero RETURN n.tag",
     {"fmin", "imin", "m1", "nz", "pz", "z"},
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v < 0 RETURN n.tag", {"fmin", "imin", "m1"}, "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v > 9007199254740992.0 RETURN n.tag",
     {"f63", "i53p1", "imax"},
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v >= 9007199254740993 RETURN n.tag",
     {"f63", "i53p1", "imax"},
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v > 9223372036854775807 RETURN n.tag", {"f63"}, "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v < 9223372036854775808.0 RETURN n.tag",
     {"f53", "fmin", "h", "i53", "i53p1", "imax", "imin", "m1", "nz", "pz", "z"},
     "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v < -9223372036854775808 RETURN n.tag", {}, "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v > $nan RETURN n.tag", {}, "NodeIndexRangeScan"},
    {"MATCH (n:B) WHERE n.v <= $nan RETURN n.tag", {}, "NodeIndexRangeScan"},
    // The lookup join: one index seek per row of the other side.
    {"MATCH (m:M), (n:B) WHERE n.v = m.x RETURN m.tag, n.tag",
     {"-0.0,nz", "-0.0,pz", "-0.0,z", "0,nz", "0,pz", "0,z", "2^53+1,i53p1", "2^53.0,f53",
      "2^53.0,i53", "2^63,f63", "max,imax"},
     "NodeIndexLookupJoin"},
    // The union of two index seeks over the ends of one relationship.
    {"MATCH (a:B)-[:R]->(b:Q) WHERE a.v = 0 OR b.y = 9007199254740993 RETURN a.tag, b.tag",
     {"i53p1,i53p1", "nz,nz", "pz,pz", "z,z"},
     "Union"},
    {"MATCH (a:B)-[:R]->(b:Q) WHERE a.v = $zero OR b.y = 9223372036854775808.0 RETURN a.tag",
     {"f63", "nz", "pz", "z"},
     "Union"},
    {"MATCH (a:B)-[:R]->(b:Q) WHERE a.v = $nan OR b.y = 9007199254740992.0 RETURN a.tag",
     {"f53", "i53"},
     "Union"},
    // The composite index.
    {"MATCH (n:C) WHERE n.v = 0 AND n.k = 'x' RETURN n.tag", {"nz", "pz", "z"}, "NodeIndexScan"},
    {"MATCH (n:C) WHERE n.v = $zero AND n.k = 'x' RETURN n.tag",
     {"nz", "pz", "z"},
     "NodeIndexScan"},
    {"MATCH (n:C) WHERE n.v = 9007199254740993 AND n.k = 'x' RETURN n.tag",
     {"i53p1"},
     "NodeIndexScan"},
    {"MATCH (n:C) WHERE n.v = 9007199254740992.0 AND n.k = 'x' RETURN n.tag",
     {"f53", "i53"},
     "NodeIndexScan"},
    {"MATCH (n:C) WHERE n.v = 9223372036854775808.0 AND n.k = 'x' RETURN n.tag",
     {"f63"},
     "NodeIndexScan"},
    {"MATCH (n:C) WHERE n.v = $nan AND n.k = 'x' RETURN n.tag", {}, "NodeIndexScan"},
};

TEST(NumberKeyEquivalence, EverySeekKindAnswersAsAScan) {
  const core::GraphStore indexed = fixture(true);
  const core::GraphStore plain = fixture(false);
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.query);
    const auto expected = sorted(c.expected);
    bool seek_used = false;
    for (const core::GraphStore* g : {&indexed, &plain}) {
      for (bool optimize : {false, true}) {
        const Outcome got = run(c.query, *g, optimize);
        EXPECT_EQ(got.rows, expected) << (g == &indexed ? "indexed" : "no index")
                                      << (optimize ? ", optimized" : ", planned") << "\n"
                                      << got.plan;
        if (g == &indexed && c.seek != nullptr && got.plan.find(c.seek) != std::string::npos) {
          seek_used = true;
        }
      }
    }
    // The row must exercise the seek it is about.
    if (c.seek != nullptr) {
      EXPECT_TRUE(seek_used) << "no " << c.seek << " in the indexed plans";
    }
  }
}

// The key stays as written: -0.0 reads back with its sign while the index files it under 0.
TEST(NumberKeyEquivalence, StoredNegativeZeroKeepsItsSign) {
  const core::GraphStore g = fixture(true);
  const Outcome got = run("MATCH (n:B {v: 0}) WHERE n.tag = 'nz' RETURN n.v", g, true);
  EXPECT_EQ(got.rows, std::vector<std::string>{"-0.0"});
}

struct ValueCase {
  const char* query;
  std::vector<std::string> expected;
};

// No graph needed: equality, DISTINCT, grouping, UNION and ORDER BY over the same numbers.
TEST(NumberKeyEquivalence, OneEqualityForEveryOperation) {
  const core::GraphStore g;
  const std::vector<ValueCase> cases = {
      {"RETURN 9007199254740993 = 9007199254740992.0 AS e", {"false"}},
      {"RETURN 9007199254740992.0 = 9007199254740993 AS e", {"false"}},
      {"RETURN 9007199254740992 = 9007199254740992.0 AS e", {"true"}},
      {"RETURN 9007199254740993 <> 9007199254740992.0 AS e", {"true"}},
      {"RETURN 9007199254740993 > 9007199254740992.0 AS e", {"true"}},
      {"RETURN 9223372036854775807 < 9223372036854775808.0 AS e", {"true"}},
      {"RETURN 9223372036854775807 = 9223372036854775808.0 AS e", {"false"}},
      {"WITH 9007199254740993 AS i, 9007199254740992.0 AS f RETURN i = f AS e", {"false"}},
      {"WITH [9007199254740993] AS i, [9007199254740992.0] AS f RETURN i = f AS e", {"false"}},
      {"WITH {a: 9007199254740993} AS i, {a: 9007199254740992.0} AS f RETURN i = f AS e",
       {"false"}},
      {"RETURN 0 = -0.0 AS e, [0] = [-0.0] AS l", {"true,true"}},
      {"RETURN 9007199254740993 IN [9007199254740992.0] AS e", {"false"}},
      // DISTINCT at the top and at every depth.
      {"UNWIND [1, 1.0] AS x RETURN DISTINCT x", {"1"}},
      {"UNWIND [[1], [1.0]] AS x RETURN DISTINCT x", {"[1]"}},
      {"UNWIND [[1], [1.0]] AS x WITH DISTINCT x RETURN count(*) AS c", {"1"}},
      {"UNWIND [[-0.0], [0.0], [0]] AS x WITH DISTINCT x RETURN count(*) AS c", {"1"}},
      {"UNWIND [{a: 1}, {a: 1.0}] AS x WITH DISTINCT x RETURN count(*) AS c", {"1"}},
      {"UNWIND [[[1, {b: [2]}]], [[1.0, {b: [2.0]}]]] AS x WITH DISTINCT x RETURN count(*) AS c",
       {"1"}},
      {"UNWIND [[1.5], [1.5], [2.5]] AS x WITH DISTINCT x RETURN count(*) AS c", {"2"}},
      {"UNWIND [9007199254740993, 9007199254740992.0] AS x WITH DISTINCT x RETURN count(*) AS c",
       {"2"}},
      {"UNWIND [[9007199254740993], [9007199254740992.0]] AS x WITH DISTINCT x "
       "RETURN count(*) AS c",
       {"2"}},
      {"UNWIND [9223372036854775807, 9223372036854775808.0] AS x WITH DISTINCT x "
       "RETURN count(*) AS c",
       {"2"}},
      {"UNWIND [[9223372036854775807], [9223372036854775808.0]] AS x WITH DISTINCT x "
       "RETURN count(*) AS c",
       {"2"}},
      {"UNWIND [[-9223372036854775808], [-9223372036854775808.0]] AS x WITH DISTINCT x "
       "RETURN count(*) AS c",
       {"1"}},
      {"UNWIND [0.0/0.0, -(0.0/0.0)] AS x WITH DISTINCT x RETURN count(*) AS c", {"1"}},
      {"UNWIND [[0.0/0.0], [-(0.0/0.0)]] AS x WITH DISTINCT x RETURN count(*) AS c", {"1"}},
      // Grouping keys and collect(DISTINCT ...).
      {"UNWIND [[1], [1.0], [-0.0], [0]] AS x RETURN x[0] > 0 AS pos, count(*) AS c",
       {"false,2", "true,2"}},
      {"UNWIND [[1], [1.0], [2]] AS x WITH x, count(*) AS c RETURN c", {"1", "2"}},
      {"UNWIND [{a: -0.0}, {a: 0}] AS x WITH x, count(*) AS c RETURN c", {"2"}},
      {"UNWIND [[1], [1.0]] AS x RETURN collect(DISTINCT x) AS s", {"[[1]]"}},
      {"UNWIND [9007199254740993, 9007199254740992.0] AS x RETURN count(DISTINCT x) AS c", {"2"}},
      // UNION's duplicate removal.
      {"RETURN [1] AS a UNION RETURN [1.0] AS a", {"[1]"}},
      {"RETURN [-0.0] AS a UNION RETURN [0.0] AS a", {"[-0.0]"}},
      {"RETURN {a: 1} AS a UNION RETURN {a: 1.0} AS a", {"{a: 1}"}},
      {"RETURN 9007199254740993 AS a UNION RETURN 9007199254740992.0 AS a",
       {"9007199254740992.0", "9007199254740993"}},
      // ORDER BY agrees: the integer above 2^53 sorts after the float it rounds to.
      {"UNWIND [9007199254740993, 9007199254740992.0] AS x WITH x ORDER BY x "
       "RETURN collect(x) AS l",
       {"[9007199254740992.0, 9007199254740993]"}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.query);
    for (bool optimize : {false, true}) {
      EXPECT_EQ(run(c.query, g, optimize).rows, sorted(c.expected))
          << (optimize ? "optimized" : "planned");
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
