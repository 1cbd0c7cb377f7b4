#include "cypher/operators/call/registered_procedures.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/values_equal.h"
#include "cypher/operators/call/procedure_args.h"

namespace lumivale::cypher::operators {
namespace {

std::vector<CypherValue> argument_values(const procedure::ProcedureEntry& entry,
                                         const std::optional<std::vector<ast::Expr>>& arguments,
                                         const frame::Row& row, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  std::vector<CypherValue> values;
  values.reserve(entry.parameters.size());
  if (arguments) {
    for (const ast::Expr& arg : *arguments) {
      values.push_back(eval::eval_expr(arg, row, graph, layout));
    }
    return values;
  }
  for (const auto& [name, type] : entry.parameters) {
    const CypherValue* value = eval::find_query_parameter(name);
    if (value == nullptr) {
      throw CypherError::semantic("MissingParameter: missing query parameter `" + name + "`");
    }
    values.push_back(*value);
  }
  return values;
}

bool row_matches(const procedure::ProcedureEntry& entry, const CypherValue::Map& table_row,
                 const std::vector<CypherValue>& values) {
  for (std::size_t i = 0; i < entry.parameters.size(); ++i) {
    const auto cell = table_row.find(entry.parameters[i].first);
    const CypherValue given = i < values.size() ? values[i] : CypherValue::null();
    if (cell == table_row.end() ? !given.is_null() : !eval::values_equal(cell->second, given)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<frame::Row> run_registered_procedure(
    const procedure::ProcedureEntry& entry, const std::optional<std::vector<ast::Expr>>& arguments,
    const YieldBinding& binding, std::span<const frame::Row> input,
    const core::GraphAccess& graph) {
  if (entry.outputs.empty()) return clone_rows(input);
  std::vector<frame::Row> out;
  for (const frame::Row& row : input) {
    const std::vector<CypherValue> values =
        argument_values(entry, arguments, row, graph, binding.layout);
    std::vector<ProcedureRow> results;
    for (const CypherValue::Map& table_row : entry.rows) {
      if (!row_matches(entry, table_row, values)) continue;
      ProcedureRow result;  // its column names point into `entry`, which outlives the binding
      for (const auto& [column, type] : entry.outputs) {
        const auto cell = table_row.find(column);
        result.add(column, cell == table_row.end() ? CypherValue::null() : cell->second);
      }
      results.push_back(std::move(result));
    }
    for (frame::Row& bound : bind_procedure_rows(binding, std::span(&row, 1), std::move(results))) {
      out.push_back(std::move(bound));
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators
