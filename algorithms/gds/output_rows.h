// Output rows of the gds algorithm procedures: a copy of the input row with each column stored in
// the slot of the variable the first YIELD item naming it binds (dropped when no item names it or
// the layout has no slot; without any items, under the column's own name). Result rows get the
// table's renames, the added columns and the three trailing columns.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "algorithms/catalog/row_assembly.h"
#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "algorithms/gds/algorithm_table.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::algorithms::gds {

using cypher::CypherValue;

class OutputBinder {
 public:
  OutputBinder(const Yields& yields, const cypher::frame::FrameLayout& layout)
      : yields_(yields), layout_(layout) {}

  // Stores `value` in `out` under `column`; `column` must outlive the binder (static text).
  void bind(cypher::frame::Row& out, std::string_view column, CypherValue value);
  // The slot `column` binds to within `out`, none when its value is dropped (so the caller need
  // not build it).
  std::optional<std::size_t> slot_in(const cypher::frame::Row& out, std::string_view column);
  static void store(cypher::frame::Row& out, std::size_t slot, CypherValue value);

 private:
  std::optional<std::size_t> slot_for(std::string_view column);

  struct Known {
    std::string_view column;
    std::optional<std::size_t> slot;
  };
  const Yields& yields_;
  const cypher::frame::FrameLayout& layout_;
  std::vector<Known> known_;
};

// One output row per result row, appended to `out` in order.
void emit_result_rows(std::vector<cypher::frame::Row>& out, const cypher::frame::Row& input,
                      std::vector<AlgorithmRow>& rows, const GdsAlgorithm& algorithm,
                      const ConfigMap& config, OutputBinder& binder);

// One output row of the given cells, in order, without renames or added columns.
void emit_cells(std::vector<cypher::frame::Row>& out, const cypher::frame::Row& input,
                std::vector<Cell> cells, OutputBinder& binder);

}  // namespace lumivale::algorithms::gds
