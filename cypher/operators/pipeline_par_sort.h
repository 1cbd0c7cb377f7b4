// The ORDER BY pass over a pipeline's joined rows: the same stable order the Sort operator gives,
// so a pipeline and the ordinary path order every mix of values alike.
#pragma once

#include <span>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators::pipeline_par {

// Reorders the rows stably by the items (most significant first), each key evaluated once per
// row. A key that fails to evaluate throws its error and leaves `rows` empty (the rows go back to
// the pool).
void sort_rows(std::vector<frame::Row>& rows, std::span<const ast::SortItem> items,
               const core::GraphAccess& graph, const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators::pipeline_par
