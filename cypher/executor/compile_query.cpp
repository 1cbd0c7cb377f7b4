// The compilation chain.
#include "cypher/executor/compile_query.h"

#include "core/graph/graph_access.h"
#include "cypher/checks/check_union_columns.h"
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

CompiledQuery compile_query(std::string_view text, const core::GraphAccess& graph,
                            CompileTimes* times) {
  std::int64_t mark = platform::monotonic_ns();
  // The time since the previous step ended, into `step` when the caller asked for times.
  const auto lap = [&](std::chrono::nanoseconds CompileTimes::*step) {
    if (times == nullptr) return;
    const std::int64_t now = platform::monotonic_ns();
    times->*step = std::chrono::nanoseconds(now > mark ? now - mark : 0);
    mark = now;
  };
  ast::ParsedStatement parsed = parser::parse_query(text);
  const eval::PatternMode mode = prepare_path_patterns(parsed.statement);
  checks::check_union_columns(parsed.statement, procedure::statement_check_context());
  lap(&CompileTimes::parsing);
  const planner::LabelPropertySet hints = collect_index_hints(graph);
  lap(&CompileTimes::hints);
  planner::LogicalPlan plan = planner::plan_statement(parsed.statement, hints);
  lap(&CompileTimes::planner);
  const eval::QueryContext* context = eval::current_query_context();
  if (context == nullptr || context->optimize) {
    plan = optimizer::optimize_plan(std::move(plan), graph, hints);
  }
  lap(&CompileTimes::optimizer);
  return CompiledQuery{parsed.mode, std::move(plan), mode};
}

}  // namespace lumivale::cypher::executor
