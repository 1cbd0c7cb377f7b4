#include "cypher/procedure/procedure_catalog.h"

#include "cypher/eval/query_context.h"
#include "cypher/procedure/output_columns.h"

namespace lumivale::cypher::procedure {

std::optional<checks::ProcedureDefinition> BuiltInProcedureCatalog::lookup_procedure(
    std::string_view name) const {
  (void)name;
  return std::nullopt;
}

std::optional<std::vector<std::string>> BuiltInProcedureCatalog::procedure_output_columns(
    std::string_view name) const {
  auto columns = procedure::procedure_output_columns(name);
  if (!columns) return std::nullopt;
  return std::vector<std::string>(columns->begin(), columns->end());
}

const checks::ProcedureCatalog& procedure_catalog() {
  static const BuiltInProcedureCatalog catalog;
  return catalog;
}

checks::CheckContext statement_check_context() {
  checks::CheckContext context;
  context.procedures = &procedure_catalog();
  if (const eval::QueryContext* query = eval::current_query_context()) {
    context.parameter_names.reserve(query->parameters.size());
    for (const auto& [name, value] : query->parameters) context.parameter_names.push_back(name);
  }
  return context;
}

std::vector<std::string> default_yield_columns(std::string_view name) {
  if (auto found = procedure_catalog().lookup_procedure(name)) {
    std::vector<std::string> names;
    names.reserve(found->outputs.size());
    for (const checks::ProcedureOutput& output : found->outputs) names.push_back(output.name);
    return names;
  }
  auto columns = procedure::procedure_output_columns(name);
  if (!columns) return {};
  return std::vector<std::string>(columns->begin(), columns->end());
}

}  // namespace lumivale::cypher::procedure
