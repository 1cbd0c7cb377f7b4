// Buffered hand-out and draining.
#include "cypher/operators/physical_operator.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

// The charge of the buffered operator whose compute_rows runs on this thread, innermost first.
thread_local eval::MemoryCharge* t_computing = nullptr;

}  // namespace

std::optional<frame::Row> BufferedOperator::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (rows_ && position_ >= rows_->size() && more_to_compute()) rows_.reset();
  while (!rows_) {
    struct Computing {
      eval::MemoryCharge* outer;
      ~Computing() { t_computing = outer; }
    } computing{std::exchange(t_computing, &held_)};
    try {
      rows_ = compute_rows(graph, layout);
    } catch (...) {
      held_.reset();
      throw;
    }
    position_ = 0;
    // What compute_rows drained and built is gone by now; the rows to hand out remain.
    held_.reset();
    // Each row's bytes are counted once: charged now, given back as the row is handed out.
    row_sizes_.resize(rows_->size());
    for (std::size_t i = 0; i < rows_->size(); ++i) {
      row_sizes_[i] = eval::row_bytes((*rows_)[i]);
      held_.add(row_sizes_[i]);
    }
    if (rows_->empty() && more_to_compute()) rows_.reset();
  }
  if (position_ >= rows_->size()) {
    held_.reset();
    return std::nullopt;
  }
  held_.sub(row_sizes_[position_]);
  return std::move((*rows_)[position_++]);
}

std::size_t required_slot(const frame::FrameLayout& layout, std::string_view name) {
  auto slot = layout.slot_of(name);
  if (!slot) throw CypherError::runtime("variable without a slot: " + std::string(name));
  return *slot;
}

std::vector<frame::Row> drain_operator(PhysicalOperator& op, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout, std::size_t max_rows) {
  std::vector<frame::Row> rows;
  eval::MemoryCharge local;
  eval::MemoryCharge& held = t_computing != nullptr ? *t_computing : local;
  while (rows.size() < max_rows) {
    auto row = op.next(graph, layout);
    if (!row) break;
    held.add(eval::row_bytes(*row));
    rows.push_back(std::move(*row));
    // An eager input stops at the time-out and at the memory limit like any long operator.
    if ((rows.size() & 4095) == 0) eval::check_query_limits();
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
