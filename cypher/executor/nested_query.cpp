#include "cypher/executor/nested_query.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"

namespace lumivale::cypher::executor {
namespace {

thread_local int t_depth = 0;

// Puts the caller's parameters and pattern mode back whatever way the nested run ends.
class SavedState {
 public:
  SavedState(eval::QueryContext& context, eval::ParameterMap parameters)
      : context_(context),
        parameters_(std::move(context.parameters)),
        borrowed_(std::exchange(context.borrowed_parameters, nullptr)),
        found_(std::move(context.found_parameters)),
        pattern_mode_(context.pattern_mode) {
    context_.parameters = std::move(parameters);
    ++t_depth;
  }
  ~SavedState() {
    --t_depth;
    context_.parameters = std::move(parameters_);
    context_.borrowed_parameters = borrowed_;
    context_.found_parameters = std::move(found_);
    context_.pattern_mode = pattern_mode_;
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  eval::QueryContext& context_;
  eval::ParameterMap parameters_;
  const eval::ParameterMap* borrowed_;
  eval::FoundParameters found_;
  eval::PatternMode pattern_mode_;
};

void check_effect(const planner::LogicalPlan& plan, procedure::ProcedureEffect allowed,
                  std::string_view procedure) {
  const QueryKind kind = query_kind(plan, {});
  if (kind == QueryKind::Schema && allowed != procedure::ProcedureEffect::Schema) {
    throw CypherError::semantic(std::string(procedure) +
                                " may not run a statement that changes the schema");
  }
  const bool writes = kind == QueryKind::Write || kind == QueryKind::ReadWrite;
  if (writes && allowed != procedure::ProcedureEffect::Write &&
      allowed != procedure::ProcedureEffect::Schema) {
    throw CypherError::semantic(std::string(procedure) + " may not run a statement that writes");
  }
}

QueryResult run_in(eval::QueryContext& context, const core::GraphAccess& graph,
                   std::string_view text, eval::ParameterMap parameters,
                   procedure::ProcedureEffect allowed, std::string_view procedure) {
  if (t_depth >= kMaxNestedQueryDepth) throw CypherError::runtime(kNestedTooDeepMessage);
  const SavedState saved(context, std::move(parameters));
  const CompiledQuery compiled = compile_query(text, graph);
  check_effect(compiled.plan, allowed, procedure);
  return run_plan(compiled.plan, graph);
}

}  // namespace

QueryResult run_nested_query(const core::GraphAccess& graph, std::string_view text,
                             eval::ParameterMap parameters, procedure::ProcedureEffect allowed,
                             std::string_view procedure) {
  if (eval::QueryContext* context = eval::current_query_context()) {
    return run_in(*context, graph, text, std::move(parameters), allowed, procedure);
  }
  eval::QueryContext own;
  const eval::QueryContextGuard guard(own);
  return run_in(own, graph, text, std::move(parameters), allowed, procedure);
}

}  // namespace lumivale::cypher::executor
