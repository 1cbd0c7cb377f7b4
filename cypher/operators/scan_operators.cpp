// Node scan and the empty row.
#include "cypher/operators/scan_operators.h"

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::operators {

std::optional<frame::Row> AllNodesScan::next(const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) {
  if (!ids_) {
    slot_ = required_slot(layout, variable_);
    // Seeded ids are taken as they are: the chunk was already chosen with the label applied.
    ids_ = eval::take_seed_ids();
    if (!ids_) ids_ = label_ ? graph.nodes_with_label(*label_) : graph.all_node_ids();
  }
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
