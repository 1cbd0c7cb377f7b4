// Evaluation for code that holds no operator row: an expression over named values (write
// operators, SET items, grouped expressions, subquery bodies) and the integer counts of SKIP and
// LIMIT, which may use no variables at all.
#pragma once

#include <cstdint>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// Variable name to value; an absent name is unbound.
using BindingMap = frame::NamedValueMap;

// The value of `expr` with its variables read from `env` (a name the map lacks reads as null).
// Throws the evaluator's CypherError unchanged.
CypherValue eval_expr_in_env(const ast::Expr& expr, const BindingMap& env,
                             const core::GraphAccess& graph);

// The integer value of an expression without variables. Throws Type "expected integer, got T"
// for any other result (null and 2.0 included), or the evaluator's error. The sign is the
// caller's to check.
std::int64_t eval_constant_expr(const ast::Expr& expr, const core::GraphAccess& graph);

// A layout holding each key of `env` once, in the map's iteration order.
frame::FrameLayout layout_from_value_map(const BindingMap& env);

}  // namespace lumivale::cypher::eval
