#include "algorithms/catalog/row_assembly.h"

#include <optional>

#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::algorithms::gds {

frame::Row assemble_row(const frame::Row& input, const Yields& yields,
                        const frame::FrameLayout& layout, std::vector<Cell> cells) {
  frame::Row out = frame::clone_row(input.slots());
  for (Cell& cell : cells) {
    // A column no YIELD item names would otherwise overwrite an input variable of its name that
    // the query never asked to replace.
    std::optional<std::string_view> variable;
    if (yields.empty()) variable = cell.column;
    for (const auto& [column, name] : yields) {
      if (column == cell.column) {
        variable = name;
        break;
      }
    }
    if (!variable) continue;
    const auto slot = layout.slot_of(*variable);
    if (!slot || *slot >= out.size()) continue;
    out[*slot] = frame::slot_from_value(std::move(cell.value));
  }
  return out;
}

}  // namespace lumivale::cypher::algorithms::gds
