// The compilation chain.
#include "cypher/executor/compile_query.h"

#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "cypher/executor/check_union_columns.h"
#include "cypher/executor/optimize_plan.h"
#include "cypher/executor/parse_query.h"
#include "cypher/executor/plan_statement.h"

namespace lumivale::cypher::executor {
planner::LabelPropertySet collect_index_hints(const core::GraphAccess& graph) {
  planner::LabelPropertySet hints;
  const auto registry = graph.indexes();
  if (!registry) return hints;
  const core::Interner& interner = graph.interner();
  for (const auto& [pair, index] : registry->by_key()) {
    auto label = interner.try_name(pair.first);
    auto key = interner.try_name(pair.second);
    if (!label || !key) continue;
    hints.emplace(std::string(*label), std::string(*key));
  }
  return hints;
}

PatternMode prepare_path_patterns(ast::Statement& statement) {
  apply_path_selector_limit(statement);
  const PatternMode mode = statement_path_mode(statement);
  if (mode != PatternMode::Trail) {
    if (QueryContext* context = current_query_context()) context->pattern_mode = mode;
  }
  return mode;
}

CompiledQuery compile_query(std::string_view text, const core::GraphAccess& graph) {
  ast::ParsedStatement parsed = parse_query(text);
  const PatternMode mode = prepare_path_patterns(parsed.statement);
  check_union_columns(parsed.statement);
  const planner::LabelPropertySet hints = collect_index_hints(graph);
  planner::LogicalPlan plan = plan_statement(parsed.statement, hints);
  return CompiledQuery{parsed.mode, optimize_plan(std::move(plan), graph, hints), mode};
}

}  // namespace lumivale::cypher::executor
