// The general path of RETURN and WITH over a whole batch of rows: every item evaluated into its
// column slot, the WITH predicate tested over the input row with the projected columns laid over
// it, and duplicates removed for DISTINCT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/node_integer_memo.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// An expression `v.key` whose variable has a slot and whose key the graph already knows.
struct VariableProperty {
  std::size_t slot;
  std::uint32_t key_id;
};
std::optional<VariableProperty> variable_property(const ast::Expr& expr,
                                                  const core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout);

// The node ids held in `slot` of the rows, in row order; rows holding anything else add nothing.
std::vector<std::uint64_t> collect_node_ids_in_slot(std::span<const frame::Row> rows,
                                                    std::size_t slot);

// One output row per input row that passes `where` (all slots null but the items' columns),
// without duplicates when `distinct`; items whose column has no slot are not computed. The input
// is only read. Evaluation errors pass through. Integer columns go through `memo` when given.
// `reusable`, when given, holds the rows `rows` views and may be taken over as the output.
std::vector<frame::Row> project_rows(std::span<const frame::Row> rows,
                                     std::span<const ast::ProjectionItem> items, bool distinct,
                                     const ast::Expr* where, const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout,
                                     NodeIntegerMemo* memo = nullptr,
                                     std::vector<frame::Row>* reusable = nullptr);

}  // namespace lumivale::cypher::operators
