// Cypher text run by a procedure inside the statement that called it: compiled anew on every
// call, run to completion on the caller's thread, graph view and transaction, with only the
// parameters the procedure passes. Its writes and counters go to the calling statement.
#pragma once

#include <string_view>

#include "cypher/eval/query_context.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/procedure/procedure_effects.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

// How deep nested runs may nest (a procedure running text that calls a procedure running text
// ...): past it, the Runtime error kNestedTooDeepMessage instead of exhausting the stack.
inline constexpr int kMaxNestedQueryDepth = 32;
inline constexpr char kNestedTooDeepMessage[] =
    "nested statements are nested too deeply (at most 32 levels)";

// Compiles `text` with `parameters` as the only parameters, refuses a plan that does more than
// `allowed` (a Read procedure: Semantic "<procedure> may not run a statement that writes"; a Read
// or Write procedure: "<procedure> may not run a statement that changes the schema"), then runs it
// on `graph`. Errors of every step propagate unchanged. The installed context's parameters and
// pattern mode are back as they were on every exit; its deadline and statistics are shared with
// the nested run (a passed deadline fails it). No plan cache. Without an installed context one is
// installed for the call.
QueryResult run_nested_query(const core::GraphAccess& graph, std::string_view text,
                             eval::ParameterMap parameters, procedure::ProcedureEffect allowed,
                             std::string_view procedure);

}  // namespace lumivale::cypher::executor
