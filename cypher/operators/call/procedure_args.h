// The small steps every procedure family shares: fetching argument N of a CALL, copying input
// rows, and counting an index a procedure created.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::operators {

// Argument `index` (from 0) of a CALL, unevaluated. Absent arguments (no list, or too short) throw
// the Semantic error "<procedure> is missing argument <index + 1>".
const ast::Expr& procedure_arg(const std::optional<std::vector<ast::Expr>>& arguments,
                               std::string_view procedure, std::size_t index);

// One independent copy per row, in order; the result holds exactly rows.size() rows.
std::vector<frame::Row> clone_rows(std::span<const frame::Row> rows);

// Adds one to the running statement's indexes-added count (none without an installed context).
void stats_add_index_added();

// rows × per_row, throwing the memory error when the product does not fit a size.
std::size_t checked_row_count(std::size_t rows, std::size_t per_row);

}  // namespace lumivale::cypher::operators
