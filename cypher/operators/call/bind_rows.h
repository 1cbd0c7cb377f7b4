// Joins a CALL's input rows with a procedure's result rows through its YIELD items: input rows
// times result rows, input-major, each output row a copy of its input row with the result cells
// stored in the slots of their variables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/call/procedure_row.h"

namespace lumivale::cypher::operators {

// How the cells of a result row find their variables; the procedure families differ here.
enum class YieldMode : std::uint8_t {
  // Walk the cells: each goes to the variable of the first YIELD item naming its column, else to
  // the variable of the column's own name; a name without a slot drops the cell. The system
  // procedures.
  ByCell,
  // Walk the YIELD items: each takes the first cell of its column, null when the row has none.
  // Without YIELD items, every cell whose column names a variable of the layout is stored there
  // (a later cell of one name overwrites an earlier one). The ML and algorithm procedures.
  ByItem,
};

struct YieldBinding {
  // (column, variable) per YIELD item, in the order written; the planner gives a CALL without
  // YIELD one (column, column) item per column of the procedure.
  const std::vector<std::pair<std::string, std::string>>& items;
  const frame::FrameLayout& layout;
  YieldMode mode = YieldMode::ByCell;
};

// For each input row in order, for each result row in order, a copy of the input row with the
// row's cells bound. No result rows or no input rows give no output rows. Takes over `results`.
std::vector<frame::Row> bind_procedure_rows(const YieldBinding& binding,
                                            std::span<const frame::Row> input,
                                            std::vector<ProcedureRow> results);

}  // namespace lumivale::cypher::operators
