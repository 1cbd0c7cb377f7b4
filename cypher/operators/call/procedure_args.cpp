#include "cypher/operators/call/procedure_args.h"

#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {

const ast::Expr& procedure_arg(const std::optional<std::vector<ast::Expr>>& arguments,
                               std::string_view procedure, std::size_t index) {
  if (arguments && index < arguments->size()) return (*arguments)[index];
  throw CypherError::semantic(std::string(procedure) + " is missing argument " +
                              std::to_string(index + 1));
}

std::vector<frame::Row> clone_rows(std::span<const frame::Row> rows) {
  std::vector<frame::Row> copies;
  copies.reserve(rows.size());
  for (const frame::Row& row : rows) copies.push_back(frame::clone_row(row.slots()));
  return copies;
}

void stats_add_index_added() {
  if (eval::QueryStatistics* statistics = eval::query_statistics()) ++statistics->indexes_added;
}

std::size_t checked_row_count(std::size_t rows, std::size_t per_row) {
  if (per_row != 0 && rows > std::numeric_limits<std::size_t>::max() / per_row) {
    eval::throw_memory_limit_error();
  }
  return rows * per_row;
}

}  // namespace lumivale::cypher::operators
