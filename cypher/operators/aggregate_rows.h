// Grouped aggregation over rows held in memory: the reference behaviour of grouping, which every
// faster aggregation route must reproduce value for value and row for row.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// One row per group of equal grouping keys, in order of each group's first row, holding the
// first row's grouping values and the aggregates over the group's rows; values go to the slots of
// their column names (a column the layout lacks is computed, not stored). No rows and no grouping
// items give one row over an empty group; no rows with grouping items give none. Throws the first
// evaluation or aggregate error.
std::vector<frame::Row> aggregate_rows(std::span<const frame::Row> rows,
                                       const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates,
                                       const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
