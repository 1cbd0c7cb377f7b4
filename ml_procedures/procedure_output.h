// The answer of one learning procedure: its fixed column names and its rows, each row holding one
// cell per column in the order of the columns.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/operators/call/procedure_row.h"

namespace lumivale::ml_procedures {

struct MlProcedureOutput {
  std::vector<std::string_view> columns;  // static texts
  std::vector<cypher::operators::ProcedureRow> rows;
};

}  // namespace lumivale::ml_procedures
