// db.index.vector.queryNodes and db.index.fulltext.queryNodes: a named index searched once per
// input row, one output row per hit (a copy of the input row with node and score bound), input
// rows in order and each row's hits in the index's order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

using YieldPairs = std::vector<std::pair<std::string, std::string>>;

// Arguments (indexName, numberOfNearestNeighbours, query). The argument count is checked even
// over no input rows. A query vector whose length is not the index's dimension is refused.
std::vector<frame::Row> vector_query_nodes(const std::optional<std::vector<ast::Expr>>& arguments,
                                           const YieldPairs& yields,
                                           std::span<const frame::Row> input,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout);

// Arguments (indexName, query [, limit]); the limit is 100 when it is left out.
std::vector<frame::Row> fulltext_query_nodes(const std::optional<std::vector<ast::Expr>>& arguments,
                                             const YieldPairs& yields,
                                             std::span<const frame::Row> input,
                                             const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
