// Buffered hand-out and draining.
#include "cypher/operators/physical_operator.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {

std::optional<frame::Row> BufferedOperator::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (!rows_) {
    rows_ = compute_rows(graph, layout);
    position_ = 0;
  }
  if (position_ >= rows_->size()) return std::nullopt;
  return std::move((*rows_)[position_++]);
}

std::size_t required_slot(const frame::FrameLayout& layout, std::string_view name) {
  auto slot = layout.slot_of(name);
  if (!slot) throw CypherError::runtime("variable without a slot: " + std::string(name));
  return *slot;
}

std::vector<frame::Row> drain_operator(PhysicalOperator& op, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  std::vector<frame::Row> rows;
  while (auto row = op.next(graph, layout)) {
    rows.push_back(std::move(*row));
    // An eager input stops at the time-out and at the memory limit like any long operator.
    if ((rows.size() & 4095) == 0) eval::check_query_limits();
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
