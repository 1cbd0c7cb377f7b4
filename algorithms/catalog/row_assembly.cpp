#include "algorithms/catalog/row_assembly.h"

#include <optional>

#include "cypher/frame/slot_value.h"

namespace lumivale::algorithms::gds {

cypher::frame::Row assemble_row(const cypher::frame::Row& input, const Yields& yields,
                                const cypher::frame::FrameLayout& layout, std::vector<Cell> cells) {
  cypher::frame::Row out = cypher::frame::clone_row(input.slots());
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
    out[*slot] = cypher::frame::slot_from_value(std::move(cell.value));
  }
  return out;
}

}  // namespace lumivale::algorithms::gds
