// The value of a projection item that holds aggregate calls inside a larger expression
// (count(x) + 1, {total: sum(x)}, CASE WHEN count(*) > 1 ...) for one group: each reachable call
// is computed once over the group, the rest is evaluated with the group's first row.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/eval_in_env.h"

namespace lumivale::cypher::eval {

// Throws the first failing aggregate's error or the final evaluation's error. An item whose
// aggregates are out of reach (inside reduce or a subquery) is evaluated against the first row;
// null for an empty group.
CypherValue eval_group_expr(const ast::Expr& expr, GroupRows rows, const core::GraphAccess& graph,
                            const frame::FrameLayout& layout);

// The generated name of the `n`th aggregate placeholder ("`agg_<n>").
std::string aggregate_placeholder(std::size_t n);

// A copy of `expr` with each reachable aggregate call replaced by the variable
// aggregate_placeholder(n) (n counting from `counter`, which is raised), its value stored in
// `values`.
ast::Expr substitute_aggregates(const ast::Expr& expr, GroupRows rows,
                                const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                std::size_t& counter, BindingMap& values);

// The value of one reachable aggregate call.
using AggregateValue = std::function<CypherValue(const ast::FunctionCall&)>;

// The same substitution with each call's value from `value_of`, called in the order the calls are
// reached (the order of their placeholder names).
ast::Expr substitute_aggregate_calls(const ast::Expr& expr, const AggregateValue& value_of,
                                     std::size_t& counter, BindingMap& values);

}  // namespace lumivale::cypher::eval
