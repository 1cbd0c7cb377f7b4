// Rules of a procedure CALL: the procedure must be built in or registered, arguments must suit
// the declared parameters, and yielded names become variables for the clauses that follow.
#pragma once

#include "cypher/ast/query.h"
#include "cypher/checks/check_context.h"
#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

// Checks one CALL; `standalone` when the query is this CALL alone. Binds the yielded names;
// throws the first broken rule (messages start with a status word).
void check_call_clause(const ast::CallClause& call, VariableScope& scope, bool standalone,
                       const CheckContext& context);

}  // namespace lumivale::cypher::checks
