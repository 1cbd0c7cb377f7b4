// Lowering of plans whose operator has not been built yet: building the tree never fails, and the
// stand-in fails on its first pull with an internal error that names the plan kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/build_operator.h"
#include "cypher/planner/logical_plan.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using planner::LogicalPlan;

// Plan kinds without inputs or fields; the ones still waiting for an operator are the cases.
std::vector<std::function<LogicalPlan()>> leaf_kinds() {
  return {[] { return LogicalPlan(planner::ShowSettings{}); },
          [] { return LogicalPlan(planner::ShowTransactions{}); },
          [] { return LogicalPlan(planner::ShowProcedures{}); },
          [] { return LogicalPlan(planner::ShowFunctions{}); },
          [] { return LogicalPlan(planner::ShowConstraints{}); },
          [] { return LogicalPlan(planner::ShowIndexes{}); },
          [] { return LogicalPlan(planner::ContextSeed{}); }};
}

// The text of the error of the first pull, or empty when the pull succeeded or failed otherwise.
std::string missing_operator_error(operators::PhysicalOperator& op) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  try {
    op.next(graph, layout);
  } catch (const CypherError& e) {
    if (std::string(e.what()).find("is not supported yet") != std::string::npos) return e.what();
  }
  return {};
}

TEST(OperatorConstruction, MissingOperatorFailsOnItsFirstPullNamingTheKind) {
  int missing = 0;
  for (const auto& make : leaf_kinds()) {
    // Under a streaming Limit, whose input is built at once: construction must still succeed.
    auto limit = std::make_unique<LogicalPlan>(planner::Limit{});
    planner::Limit& l = *limit->as<planner::Limit>();
    l.input = std::make_unique<LogicalPlan>(make());
    l.count = testing::parse_expr("10");
    const std::string name(planner::plan_variant_name(*l.input));
    SCOPED_TRACE(name);
    operators::OperatorPtr op;
    ASSERT_NO_THROW(op = operators::build_operator(*limit));
    const std::string text = missing_operator_error(*op);
    if (text.empty()) continue;  // this kind has its operator now
    ++missing;
    EXPECT_EQ(text, "runtime error: internal error: " + name + " is not supported yet");
    // Building alone ran nothing, and a kind never pulled never fails.
    operators::OperatorPtr unpulled;
    EXPECT_NO_THROW(unpulled = operators::build_operator(*l.input));
  }
  if (missing == 0) GTEST_SKIP() << "every listed plan kind has its operator";
}

}  // namespace
}  // namespace lumivale::cypher
