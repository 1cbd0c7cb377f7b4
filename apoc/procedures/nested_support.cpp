#include "apoc/procedures/nested_support.h"

#include "cypher/executor/nested_query.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::apoc_procedures {

eval::ParameterMap parameters_from(std::optional<CypherValue> value) {
  eval::ParameterMap parameters;
  if (!value || !value->is(ValueKind::Map)) return parameters;
  for (auto& [key, v] : value->as_map()) parameters.emplace(key, std::move(v));
  return parameters;
}

CypherValue result_map(const std::vector<std::string>& columns, executor::Record record) {
  CypherValue::Map map;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    map.insert_or_assign(columns[i], i < record.size() ? std::move(record[i]) : CypherValue());
  }
  return CypherValue::map(std::move(map));
}

executor::QueryResult run_nested(const ApocCall& call, std::string_view text,
                                 eval::ParameterMap parameters) {
  const procedure::ApocNameRow* row = procedure::find_apoc_name(call.lowered);
  const procedure::ProcedureEffect allowed =
      row != nullptr ? row->effect : procedure::ProcedureEffect::Read;
  return executor::run_nested_query(call.call.graph, text, std::move(parameters), allowed,
                                    call.call.name);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace lumivale::cypher::apoc_procedures
