// The expression forms that bind a variable to each element of a list (comprehensions,
// quantifiers, reduce) and the map projection. Each binding form works on one scratch copy of the
// caller's row taken from the row pool, so the caller's row never changes.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

CypherValue eval_list_comprehension(const ast::ListComprehension& lc, const frame::Row& row,
                                    const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout);
CypherValue eval_quantifier(const ast::QuantifierExpr& q, const frame::Row& row,
                            const core::GraphAccess& graph, const frame::FrameLayout& layout);
CypherValue eval_reduce(const ast::Reduce& r, const frame::Row& row, const core::GraphAccess& graph,
                        const frame::FrameLayout& layout);
CypherValue eval_map_projection(const ast::MapProjection& m, const frame::Row& row,
                                const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The plain sums `acc + x` and `acc + coalesce(x, d)` over an integer start, added without a row
// or an expression per element. None when the reduction has another shape or meets an element
// the general loop must judge; otherwise exactly what the general loop returns (Integer, Float or
// Null), and the Type error "long overflow" where that loop would raise it.
std::optional<CypherValue> reduce_sum_shortcut(std::string_view accumulator,
                                               const CypherValue& initial,
                                               std::string_view variable, const ast::Expr& update,
                                               const CypherValue::List& elements);

}  // namespace lumivale::cypher::eval
