// The compilation chain.
#include "cypher/executor/compile_query.h"

#include "core/graph/graph_access.h"
#include "cypher/checks/check_union_columns.h"
#include "cypher/checks/validate_query.h"
#include "cypher/executor/describe_plan.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/index_hints.h"
#include "cypher/planner/plan_statement.h"
#include "cypher/procedure/procedure_catalog.h"
#include "platform/clock.h"

namespace lumivale::cypher::executor {
planner::LabelPropertySet collect_index_hints(const core::GraphAccess& graph) {
  return planner::index_hints(graph);
}

eval::PatternMode prepare_path_patterns(ast::Statement& statement) {
  eval::apply_path_selector_limit(statement);
  const eval::PatternMode mode = eval::statement_path_mode(statement);
  if (mode != eval::PatternMode::Trail) {
    if (eval::QueryContext* context = eval::current_query_context()) context->pattern_mode = mode;
  }
  return mode;
}

namespace {

// The SHOW node under the clauses planned over it.
const planner::LogicalPlan& listing_of(const planner::LogicalPlan& plan) {
  const planner::LogicalPlan* node = &plan;
  while (show_command_columns(*node).empty()) {
    const planner::PlanBox* children[2];
    if (node->children(children) == 0 || !*children[0]) break;
    node = children[0]->get();
  }
  return *node;
}

// The time since the previous step ended, into `step` when the caller asked for times.
class Laps {
 public:
  explicit Laps(CompileTimes* times) : times_(times) {}
  void lap(std::chrono::nanoseconds CompileTimes::*step) {
    if (times_ == nullptr) return;
    const std::int64_t now = platform::monotonic_ns();
    times_->*step += std::chrono::nanoseconds(now > mark_ ? now - mark_ : 0);
    mark_ = now;
  }

 private:
  CompileTimes* times_;
  std::int64_t mark_ = platform::monotonic_ns();
};

CompiledQuery compile_parsed(ast::ParsedStatement parsed, const core::GraphAccess& graph,
                             Laps& laps, std::optional<eval::PatternMode> given) {
  eval::PatternMode mode;
  if (given) {
    eval::apply_path_selector_limit(parsed.statement);
    mode = *given;
    if (mode != eval::PatternMode::Trail) {
      if (eval::QueryContext* context = eval::current_query_context()) {
        context->pattern_mode = mode;
      }
    }
  } else {
    mode = prepare_path_patterns(parsed.statement);
  }
  checks::check_union_columns(parsed.statement, procedure::statement_check_context());
  laps.lap(&CompileTimes::parsing);
  const planner::LabelPropertySet hints = collect_index_hints(graph);
  laps.lap(&CompileTimes::hints);
  planner::LogicalPlan plan = planner::plan_statement(parsed.statement, hints);
  if (const auto* show = parsed.statement.as<ast::ShowQuery>()) {
    checks::validate_show_query(*show, show_command_columns(listing_of(plan)));
  }
  laps.lap(&CompileTimes::planner);
  const eval::QueryContext* context = eval::current_query_context();
  if (context == nullptr || context->optimize) {
    plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  }
  laps.lap(&CompileTimes::optimizer);
  if (parsed.mode != ast::StatementMode::Run) check_plan_describable(plan);
  return CompiledQuery{parsed.mode, std::move(plan), mode};
}

}  // namespace

CompiledQuery compile_statement(ast::ParsedStatement parsed, const core::GraphAccess& graph,
                                CompileTimes* times, std::optional<eval::PatternMode> pattern_mode) {
  Laps laps(times);
  return compile_parsed(std::move(parsed), graph, laps, pattern_mode);
}

CompiledQuery compile_query(std::string_view text, const core::GraphAccess& graph,
                            CompileTimes* times) {
  Laps laps(times);
  ast::ParsedStatement parsed = parser::parse_query(text);
  return compile_parsed(std::move(parsed), graph, laps, std::nullopt);
}

}  // namespace lumivale::cypher::executor
