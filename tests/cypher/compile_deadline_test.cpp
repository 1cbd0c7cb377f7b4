// A statement's deadline also bounds its compilation: parsing, planning and both join searches
// stop with the time-out error once the deadline has passed, and run through without one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/optimizer/join_order/join_ordering.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/plan_statement.h"

namespace lumivale::cypher {
namespace {

using planner::LogicalPlan;

std::string long_list() {
  std::string text = "RETURN [0";
  for (int i = 1; i < 3000; ++i) text += ", " + std::to_string(i);
  return text + "] AS s";
}

// n labelled scans joined by cartesian products.
LogicalPlan product_of_scans(int n) {
  LogicalPlan plan = planner::AllNodesScan{"n0", std::string("L")};
  for (int i = 1; i < n; ++i) {
    plan = planner::CartesianProduct{
        planner::box(std::move(plan)),
        planner::box(planner::AllNodesScan{"n" + std::to_string(i), std::string("L")})};
  }
  return plan;
}

TEST(CompileDeadline, EveryCompileStepStopsOncePassed) {
  core::GraphStore graph;
  const ast::ParsedStatement many_clauses = parser::parse_query(
      "UNWIND [1] AS a UNWIND [1] AS b UNWIND [1] AS c UNWIND [1] AS d RETURN a");
  const struct {
    const char* step;
    std::function<void()> run;
  } steps[] = {
      {"parse", [] { parser::parse_query(long_list()); }},
      {"plan", [&] { planner::plan_statement(many_clauses.statement, {}); }},
      {"exhaustive join search", [&] { optimizer::order_joins(product_of_scans(4), graph); }},
      {"greedy join search", [&] { optimizer::order_joins(product_of_scans(40), graph); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    for (const bool passed : {false, true}) {
      eval::QueryContext context;
      if (passed) context.deadline_ns = 0;  // long passed
      eval::QueryContextGuard guard(context);
      std::string error;
      try {
        s.run();
      } catch (const CypherError& e) {
        error = e.what();
      }
      EXPECT_EQ(error,
                passed ? "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)" : "");
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
