// The text that names an expression when it becomes a column of an aggregating projection.
#pragma once

#include <string>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// The column text of an expression: count(*), sum(DISTINCT n.x), a.x + 1, "Jo" for a string;
// the debug rendering for the kinds without a short form.
std::string expr_display_name(const ast::Expr& expr);

}  // namespace lumivale::cypher::ast
