// Node scan and the empty row.
#include "cypher/operators/scan_operators.h"

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::operators {

void AllNodesScan::start(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  slot_ = required_slot(layout, variable_);
  // Seeded ids are taken as they are: the chunk was already chosen with the label applied.
  ids_ = eval::take_seed_ids();
  if (!ids_) ids_ = label_ ? graph.nodes_with_label(*label_) : graph.all_node_ids();
}

bool AllNodesScan::take_node_ids(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                 std::size_t slot, std::vector<std::uint64_t>& out) {
  if (required_slot(layout, variable_) != slot) return false;
  if (!ids_) start(graph, layout);
  if (out.empty() && position_ == 0) {
    out = std::move(*ids_);
  } else if (position_ < ids_->size()) {
    out.insert(out.end(), ids_->begin() + static_cast<std::ptrdiff_t>(position_), ids_->end());
  }
  ids_->clear();
  position_ = 0;
  return true;
}

std::optional<frame::Row> AllNodesScan::next(const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) {
  if (!ids_) start(graph, layout);
  if (position_ >= ids_->size()) return std::nullopt;
  frame::Row row = frame::acquire_row(layout.size());
  row[slot_] = frame::SlotValue::node_ref((*ids_)[position_++]);
  return row;
}

std::optional<frame::Row> ScanFilterProject::next(const core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout) {
  if (!cursor_) cursor_.emplace(spec_, graph, layout);
  if (position_ >= batch_.size()) {
    batch_.clear();
    position_ = 0;
    if (!cursor_->next_batch(graph, batch_)) return std::nullopt;
  }
  return std::move(batch_[position_++]);
}

std::size_t ScanFilterProject::expected_rows() const {
  const std::size_t buffered = batch_.size() - position_;
  return cursor_ ? buffered + cursor_->rows_left() : buffered;
}

std::optional<frame::Row> EmptyRow::next(const core::GraphAccess&,
                                         const frame::FrameLayout& layout) {
  if (done_) return std::nullopt;
  done_ = true;
  return frame::acquire_row(layout.size());
}

}  // namespace lumivale::cypher::operators
