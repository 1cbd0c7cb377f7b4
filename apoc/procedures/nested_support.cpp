#include "apoc/procedures/nested_support.h"

#include "cypher/executor/nested_query.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::trim_white_space;
using cypher::ValueKind;

cypher::eval::ParameterMap parameters_from(std::optional<CypherValue> value) {
  cypher::eval::ParameterMap parameters;
  if (!value || !value->is(ValueKind::Map)) return parameters;
  for (auto& [key, v] : value->as_map()) parameters.emplace(key, std::move(v));
  return parameters;
}

CypherValue result_map(const std::vector<std::string>& columns, cypher::executor::Record record) {
  CypherValue::Map map;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    map.insert_or_assign(columns[i], i < record.size() ? std::move(record[i]) : CypherValue());
  }
  return CypherValue::map(std::move(map));
}

cypher::executor::QueryResult run_nested(const ApocCall& call, std::string_view text,
                                         cypher::eval::ParameterMap parameters) {
  const cypher::procedure::ApocNameRow* row = cypher::procedure::find_apoc_name(call.lowered);
  const cypher::procedure::ProcedureEffect allowed =
      row != nullptr ? row->effect : cypher::procedure::ProcedureEffect::Read;
  return cypher::executor::run_nested_query(call.call.graph, text, std::move(parameters), allowed,
                                            call.call.name);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace lumivale::apoc
