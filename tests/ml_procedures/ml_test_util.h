// Helpers shared by the learning-procedure tests: values built briefly, answers shown as text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"
#include "ml_procedures/procedure_output.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::ml_procedures::testing {

using cypher::CypherValue;

inline CypherValue s(std::string text) { return CypherValue::string(std::move(text)); }
inline CypherValue i(std::int64_t n) { return CypherValue::integer(n); }
inline CypherValue f(double d) { return CypherValue::floating(d); }
inline CypherValue null() { return CypherValue::null(); }
inline CypherValue list(std::initializer_list<CypherValue> items) {
  return CypherValue::list(CypherValue::List(items));
}
inline CypherValue map(std::initializer_list<std::pair<const std::string, CypherValue>> entries) {
  return CypherValue::map(CypherValue::Map(entries));
}
inline std::vector<CypherValue> args(std::initializer_list<CypherValue> values) {
  return std::vector<CypherValue>(values);
}

// "column=value, ..." in cell order.
inline std::string row_text(const cypher::operators::ProcedureRow& row) {
  std::string out;
  for (const cypher::operators::ProcedureCell& cell : row.cells) {
    if (!out.empty()) out += ", ";
    out.append(cell.column).append("=").append(cypher::values::fmt_value(cell.value));
  }
  return out;
}

// The column names joined by commas, then one line per row.
inline std::string output_text(const MlProcedureOutput& output) {
  std::string out;
  for (std::size_t c = 0; c < output.columns.size(); ++c) {
    if (c != 0) out += ",";
    out.append(output.columns[c]);
  }
  for (const cypher::operators::ProcedureRow& row : output.rows) out += "\n" + row_text(row);
  return out;
}

}  // namespace lumivale::ml_procedures::testing
