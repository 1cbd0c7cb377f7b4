// The shared result form of the built-in procedures: rows of (column, value) cells, bound to the
// query's variables by column name, never by position.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::operators {

struct ProcedureCell {
  // Spelled as in the procedure's column list; points at static text, never owned.
  std::string_view column;
  CypherValue value;
};

// Cells in the order the procedure computed them; the order plays no part in binding.
struct ProcedureRow {
  std::vector<ProcedureCell> cells;

  ProcedureRow& add(std::string_view column, CypherValue value) {
    cells.push_back(ProcedureCell{column, std::move(value)});
    return *this;
  }
};

}  // namespace lumivale::cypher::operators
