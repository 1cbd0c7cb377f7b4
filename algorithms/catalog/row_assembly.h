// How one result row of a gds.* procedure becomes an executor row: a deep copy of the input row,
// each column stored in the slot of the variable that the first YIELD item naming it binds, and
// dropped when no item names it (the planner lists every column for a CALL without YIELD; with no
// items at all, a column goes under its own name) or the layout has no slot for that variable.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::algorithms::gds {

using cypher::CypherValue;

using Yields = std::vector<std::pair<std::string, std::string>>;  // (column, variable)

struct Cell {
  std::string_view column;
  CypherValue value;
};

cypher::frame::Row assemble_row(const cypher::frame::Row& input, const Yields& yields,
                                const cypher::frame::FrameLayout& layout, std::vector<Cell> cells);

}  // namespace lumivale::algorithms::gds
