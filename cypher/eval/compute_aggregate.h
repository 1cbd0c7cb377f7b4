// One aggregate call over the complete rows of one group: count, sum, avg, min, max, collect,
// stDev, stDevP, percentileCont and percentileDisc. Stateless: the caller holds the group.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// The rows of one group, in input order, borrowed from their owner.
using GroupRows = std::span<const frame::Row* const>;

// The aggregate `name` (matched without regard to case) of the first argument over the group:
// DISTINCT by group key, nulls dropped. count(*) (no arguments) counts the rows. An all-INTEGER
// sum that leaves the 64-bit range throws Type "long overflow"; any FLOAT makes the sum FLOAT.
// Throws the argument's evaluation error, the Type and Semantic errors of the functions, or
// Semantic "unknown aggregate function: NAME".
CypherValue compute_aggregate(std::string_view name, bool distinct,
                              const std::vector<ast::Expr>& args, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The same for a parsed call.
CypherValue compute_aggregate(const ast::FunctionCall& call, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The 64-bit signed total of integers, or Type "long overflow" when it does not fit.
std::int64_t checked_integer_total(__int128 total);

}  // namespace lumivale::cypher::eval
