// Aggregates that ignore nulls over an OPTIONAL MATCH are answered from the optional part matched
// as a plain one: the answers are those of the plan as written, with starts that reach nothing,
// ends with null properties and repeated ends, and aggregates that must keep the optional rows
// (count(*), a key, a value that is not null where nothing matched) keep the OPTIONAL MATCH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/planner/plan_render.h"
#include "plan_test_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;
using testing::RunOptions;

core::GraphStore chain_graph() {
  core::GraphStore g;
  (void)run_statement(g,
                      "CREATE (a:U {v: 1}), (b:U {v: 2}), (c:U), (d:U {v: 'x'}), (e:U {v: 5}), "
                      "(lonely:U {v: 9}), (a)-[:F]->(b), (b)-[:F]->(c), (b)-[:F]->(d), "
                      "(a)-[:F]->(e), (e)-[:F]->(b), (c)-[:F]->(a), (d)-[:F]->(d)");
  return g;
}

std::string plan_of(const core::GraphAccess& g, const std::string& query) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  return planner::render_plan_tree(executor::compile_query(query, g).plan);
}

TEST(OptionalAggregation, NullIgnoringAggregatesMatchTheOptionalPartPlainly) {
  const core::GraphStore g = chain_graph();
  struct Case {
    std::string returns;
    bool plain;  // the OPTIONAL MATCH goes
  };
  const std::vector<Case> cases = {
      {"count(m)", true},
      {"count(DISTINCT m), collect(DISTINCT m.v)", true},
      {"min(m.v), max(m.v), count(m.v)", true},
      {"sum(x.v), avg(x.v)", true},  // a text among the values fails alike
      {"COUNT(m), Collect(m.v)", true},
      {"count(*)", false},
      {"n.v, count(m)", false},
      {"count(coalesce(m.v, 0))", false},
      {"count(n)", false},
  };
  for (const Case& c : cases) {
    for (const std::string where : {"", " WHERE n.v > 1", " WHERE m.v <> 2"}) {
      const std::string query =
          "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m)" + where + " RETURN " + c.returns;
      SCOPED_TRACE(query);
      RunOptions planned;
      planned.optimize = false;
      EXPECT_EQ(run_statement(g, query), run_statement(g, query, planned));
      RunOptions general;
      general.shortcuts = false;
      EXPECT_EQ(run_statement(g, query, general), run_statement(g, query, planned));
      const std::string plan = plan_of(g, query);
      EXPECT_EQ(plan.find("OptionalExpand") == std::string::npos, c.plain) << plan;
    }
  }
}

// An OPTIONAL MATCH whose own names nothing above reads only repeats outer rows; under min, max,
// DISTINCT aggregates or a DISTINCT projection it is left out. Everything that could tell the
// difference keeps it: an aggregate that counts repeats, a key or argument reading the part's
// names, a test in the part that may raise, a start the outer rows compute.
TEST(OptionalAggregation, PartsOnlyRepeatingRowsLeaveOutUnderRepeatBlindAggregates) {
  const core::GraphStore g = chain_graph();
  struct Case {
    std::string query;
    bool dropped;  // the OPTIONAL MATCH goes
  };
  const std::string chain = "MATCH (n:U)-[:F]->(x) OPTIONAL MATCH (x)-[:F]->(m)";
  std::vector<Case> cases;
  for (const std::string where : {"", " WHERE m.v > 1", " WHERE m:U AND m.v IS NULL"}) {
    const std::string head = chain + where;
    const std::vector<Case> forms = {
        {head + " RETURN n.v AS k, max(x.v) AS a ORDER BY k", true},
        {head + " RETURN min(n.v) AS a, count(DISTINCT x) AS b", true},
        {head + " RETURN DISTINCT n.v AS k ORDER BY k", true},
        {head + " RETURN x.v AS k, collect(DISTINCT n.v) AS a, sum(DISTINCT n.v) AS b ORDER BY k",
         true},
        {head + " RETURN n.v AS k, sum(DISTINCT x.v) AS a", true},  // the text fails alike
        {head + " RETURN n.v AS k, count(x) AS a ORDER BY k", false},
        {head + " RETURN n.v AS k, max(m.v) AS a ORDER BY k", false},
        {head + " RETURN m.v AS k, count(DISTINCT n) AS a ORDER BY k", false},
        {head + " RETURN n.v AS k, max(x.v) + count(*) AS a ORDER BY k", false},
    };
    cases.insert(cases.end(), forms.begin(), forms.end());
  }
  cases.push_back({chain + " WHERE m.v / 0 > 1 RETURN max(n.v) AS a", false});
  cases.push_back({chain + " WHERE m.v IN n.v RETURN max(n.v) AS a", false});
  cases.push_back(
      {"MATCH (n:U) WITH n, [n, 3] AS l WITH n, l[1] AS x "
       "OPTIONAL MATCH (x)-[:F]->(m) RETURN max(n.v) AS a",
       false});
  cases.push_back({"MATCH (n:U) OPTIONAL MATCH (n)-[:F*1..2]->(m) RETURN max(n.v) AS a", false});
  cases.push_back(
      {chain + " OPTIONAL MATCH (x)<-[:F]-(y) RETURN n.v AS k, max(x.v) AS a ORDER BY k", true});
  cases.push_back(
      {chain + " OPTIONAL MATCH (m)-[:F]->(y) RETURN n.v AS k, max(m.v) AS a ORDER BY k", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    RunOptions planned;
    planned.optimize = false;
    planned.shortcuts = false;
    const std::string expected = run_statement(g, c.query, planned);
    for (const bool shortcuts : {true, false}) {
      RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(run_statement(g, c.query, engine), expected);
    }
    const std::string plan = plan_of(g, c.query);
    EXPECT_EQ(plan.find("OptionalExpand") == std::string::npos, c.dropped) << plan;
  }
}

}  // namespace
}  // namespace lumivale::cypher
