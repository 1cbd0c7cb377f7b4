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

}  // namespace
}  // namespace lumivale::cypher
