// The compilation chain of one statement: parameters installed, text parsed, UNION columns
// checked, index hints collected, the statement planned and the plan optimized.
#pragma once

#include <string_view>

#include "cypher/ast/statement.h"
#include "cypher/executor/query_context.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

struct CompiledQuery {
  ast::StatementMode mode = ast::StatementMode::Run;
  planner::LogicalPlan plan;
};

// (label, property) of every single-property node index of the graph; entries whose ids the
// interner does not name are skipped.
planner::LabelPropertySet collect_index_hints(const core::GraphAccess& graph);

// Compiles `text` with the installed context's parameters (installed by the caller with
// set_query_parameters or by building the context). Throws the first step's CypherError.
CompiledQuery compile_query(std::string_view text, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::executor
