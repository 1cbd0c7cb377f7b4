#include "cypher/procedure/procedure_catalog.h"

#include "cypher/eval/query_context.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/registry.h"

namespace lumivale::cypher::procedure {

namespace {

checks::ProcedureParameterType parameter_type(ProcedureType type) {
  using T = checks::ProcedureParameterType;
  switch (type) {
    case ProcedureType::String:
      return T::String;
    case ProcedureType::Integer:
      return T::Integer;
    case ProcedureType::Float:
      return T::Float;
    case ProcedureType::Number:
      return T::Number;
    case ProcedureType::Boolean:
      return T::Boolean;
    case ProcedureType::Any:
      return T::Any;
  }
  return T::Any;
}

// The two index queries stand outside the table (the CALL operator answers them before it is
// consulted); their columns are fixed all the same.
std::optional<std::vector<std::string>> index_query_columns(std::string_view name) {
  if (name == "db.index.vector.queryNodes" || name == "db.index.fulltext.queryNodes") {
    return std::vector<std::string>{"node", "score"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<checks::ProcedureDefinition> BuiltInProcedureCatalog::lookup_procedure(
    std::string_view name) const {
  std::optional<ProcedureEntry> entry = procedure::lookup_procedure(name);
  if (!entry) return std::nullopt;
  checks::ProcedureDefinition definition;
  definition.parameters.reserve(entry->parameters.size());
  for (auto& [parameter, type] : entry->parameters) {
    definition.parameters.push_back({std::move(parameter), parameter_type(type)});
  }
  definition.outputs.reserve(entry->outputs.size());
  for (auto& [output, type] : entry->outputs) {
    definition.outputs.push_back({std::move(output), std::string(procedure_type_name(type))});
  }
  return definition;
}

std::optional<std::vector<std::string>> BuiltInProcedureCatalog::procedure_output_columns(
    std::string_view name) const {
  if (auto fixed = index_query_columns(name)) return fixed;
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
    const eval::ParameterMap& parameters = *query->parameter_map();
    context.parameter_names.reserve(parameters.size());
    for (const auto& [name, value] : parameters) context.parameter_names.push_back(name);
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
  // A CALL of an index query without YIELD still shows what it found.
  if (auto fixed = index_query_columns(name)) return std::move(*fixed);
  auto columns = procedure::procedure_output_columns(name);
  // Any gds.<anything>.estimate answers the estimate row, whether or not the table lists the name.
  if (!columns && name.starts_with("gds.") && name.size() >= 13 && name.ends_with(".estimate")) {
    columns = procedure::procedure_output_columns("gds.pageRank.estimate");
  }
  if (!columns) return {};
  return std::vector<std::string>(columns->begin(), columns->end());
}

}  // namespace lumivale::cypher::procedure
