#include "cypher/algorithms/gds/row_assembly.h"

#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::algorithms::gds {

frame::Row assemble_row(const frame::Row& input, const Yields& yields,
                        const frame::FrameLayout& layout, std::vector<Cell> cells) {
  frame::Row out = frame::clone_row(input.slots());
  for (Cell& cell : cells) {
    std::string_view variable = cell.column;
    for (const auto& [column, name] : yields) {
      if (column == cell.column) {
        variable = name;
        break;
      }
    }
    const auto slot = layout.slot_of(variable);
    if (!slot || *slot >= out.size()) continue;
    out[*slot] = frame::slot_from_value(std::move(cell.value));
  }
  return out;
}

}  // namespace lumivale::cypher::algorithms::gds
